#pragma once
// The file-based store of bed layouts the autosampler uses: one profile file per layout in the
// rack directory (section "Parameters"), an index file (section "Current Bed Layouts": "Total",
// "1".."Total", "Current Bed"). The current layout is held as a flat record of comma-separated
// text lists and can be converted to and from a BedLayout.
#include <filesystem>
#include <string>

#include "layouts/bed_layout.h"
#include "layouts/indexed_record_set.h"

namespace ostrel {

class CBedRecordSet : public CIndexedRecordSet<CBedRecordSet> {
  public:
    static constexpr int kMaxColumns = 5;

    CBedRecordSet() = default;
    CBedRecordSet(const CBedRecordSet&) = default;
    CBedRecordSet& operator=(const CBedRecordSet&) = default;
    ~CBedRecordSet() override = default;

    // ---- record access (columns and rows from 1; -1, or the text "\xff", outside the layout) ----
    int GetRowsInColumn(int c) const;
    int GetSpacingForColumn(int c) const;
    int GetRowSpacingForColumn(int c, int r) const;
    std::string GetRackName(int c, int r) const;
    std::string GetRotatedString(int c, int r) const;
    int IsRotated(int c, int r) const;
    // The answer of the text accessors outside the layout.
    static const std::string& NoText();

    static int ReturnPosition(int n, const std::string& list);
    static std::string ReturnString(int n, const std::string& list);

    // Reads (0) or writes (non-zero) the record from or to the layout file named by the name
    // member. Answers 0 when the name cannot be a file name (nothing read or written).
    int DoIniFileExchange(int write);

    // ---- navigation over the index (MoveFirst ... IsEOF, Update, Delete: CIndexedRecordSet) ----
    int GetTotalLayouts() const { return IndexTotal(); }
    int GetCurrentPosition() const { return m_position; }
    // Rebuilds the index from the layout files present.
    void LoadAllBedLayouts();

    // ---- conversions ----
    int LoadToBedLayout();
    int LoadFromBedLayout();
    int LoadToBedColumn(int c);
    int LoadFromBedColumn(int c);
    int BedLayoutGet(BedLayout& layout, int refresh);
    int BedColumnGet(int index, BedColumn& column, int refresh);
    int BedPosDescGet(int columnIndex, int rowIndex, BedPosDesc& position, int refresh);
    int BedLayoutSet(const BedLayout& layout, int sync);
    int BedColumnSet(int index, const BedColumn& column, int grow, int sync);
    int BedPosDescSet(int columnIndex, int rowIndex, const BedPosDesc& position, int grow, int sync);

    // 1 + the rack positions of the layout file (its "Columns" and "Rows In Columns").
    int PlateCount() const;

    // ---- built-in layouts ----
    void SixPositionMicroTiter(const std::string& machineType);
    void SingleCode600Bed(const std::string& machineType);
    void Code618Layout(const std::string& machineType);
    void Code619Layout(const std::string& machineType);
    void Code616Layout(const std::string& machineType);
    void Code612Layout(const std::string& machineType);
    void SixPosition_HP54VialLayout(const std::string& machineType);
    void Code736HLayout(const std::string& machineType);
    // Every built-in layout in turn, for tools that install them all.
    static constexpr int kBuiltInLayouts = 8;
    void BuiltInLayout(int index, const std::string& machineType);

    std::string GetDefaultDBName() const;
    std::string GetDefaultSQL() const { return {}; }

    // ---- the record ----
    std::string m_rowsInColumns = "1,1,1,1,1";
    std::string m_racks[kMaxColumns] = {"Quintaris Default Rack,,", "Quintaris Default Rack,,",
                                        "Quintaris Default Rack,,", "Quintaris Default Rack,,",
                                        "Quintaris Default Rack,,"};
    std::string m_columnSpacing = "0,,";
    std::string m_rowSpacing[kMaxColumns] = {"0,,", "0,,", "0,,", "0,,", "0,,"};
    std::string m_machineType = "Ostrel S48";
    std::string m_orientation[kMaxColumns] = {",,", ",,", ",,", ",,", ",,"};
    int m_columns = 5;
    int m_horizontalPriority = 0;
    std::string m_plateLogin[kMaxColumns];
    std::string m_plateReserved[kMaxColumns];
    std::string m_volume[kMaxColumns];
    std::string m_indexSection = "Current Bed Layouts";
    BedLayout m_layout;
    std::string m_name = "Quintaris Default Layout";
    int m_position = 0;

  private:
    friend class CIndexedRecordSet<CBedRecordSet>;
    std::filesystem::path IndexFilePath() const;
    void DeleteRecordFile() const;
    // DoIniFileExchange's reading, from one reading of the file.
    int ReadLayoutFile();
    bool ValidColumn(int c) const { return c >= 1 && c <= m_columns && c <= kMaxColumns; }
    bool ValidPosition(int c, int r) const { return ValidColumn(c) && r >= 1 && r <= GetRowsInColumn(c); }
    void SetLists(const char* name, int columns, const char* rows, const char* const racks[kMaxColumns],
                  const char* spacing, const char* const rowSpacing[kMaxColumns],
                  const char* const orientation[kMaxColumns], const std::string& machineType);
};

extern template class CIndexedRecordSet<CBedRecordSet>;

}  // namespace ostrel
