#pragma once
// The file-based store of rack (plate) definitions: one profile file per rack in the plate
// directory (section "Parameters", 21 numbers), an index file (section "Current Plates":
// "Total", "1".."Total").
#include <filesystem>
#include <string>

#include "layouts/indexed_record_set.h"

namespace ostrel {

class CRackRecordSet : public CIndexedRecordSet<CRackRecordSet> {
  public:
    CRackRecordSet() = default;
    CRackRecordSet(const CRackRecordSet&) = default;
    CRackRecordSet& operator=(const CRackRecordSet&) = default;
    ~CRackRecordSet() override = default;

    // Writes (non-zero) or reads (0) the 21 numbers of the rack file named m_name. 0 when the
    // name cannot be a file name (or, reading, the rack has no file): nothing changes then.
    int DoIniFileExchange(int write);

    // Navigation over the index (MoveFirst ... IsEOF, Update, Delete): CIndexedRecordSet.
    int GetTotalRacks() const { return IndexTotal(); }
    int GetCurrentPosition() const { return m_position; }

    bool operator==(const CRackRecordSet& other) const;
    bool operator!=(const CRackRecordSet& other) const { return !(*this == other); }

    void AddNew() {}
    void CancelUpdate() {}
    void Edit() {}
    int CanUpdate() const { return 1; }
    void SetFieldDirty(void*, int = 1) {}
    void SetFieldNull(void*, int = 1) {}

    int GetDirtyName() const { return m_dirtyName; }
    int GetNew() const { return m_new; }
    void SetNew(int value) { m_new = value; }
    void SetDefaults(const std::string& a, const std::string& b, const std::string& c);

    // ---- built-in racks ----
    void Microtiter_96_Well();
    void Code600Plate();
    void Code612Plate();
    void Code619Plate();
    void Code616Plate();
    void Code618Plate();
    void HP_54VialPlate();
    void Code736Plate();
    static constexpr int kBuiltInRacks = 8;
    void BuiltInRack(int index);

    // The number stored under a key of the rack file ("Vial Depth", ...); nullptr for another key.
    double* Field(const std::string& key);
    const double* Field(const std::string& key) const;
    // The 21 keys, in exchange order.
    static const char* const* Keys();
    static constexpr int kFields = 21;

    // ---- the record ----
    double m_columnOffsetOddEven = 0;
    double m_columnOffset = 0;
    double m_columns = 12;
    double m_vialSpacingColumns = 70;
    double m_horizontalReference = 0;
    double m_origin = 0;
    double m_rowOffset = 0;
    double m_rowOffsetOddEven = 0;
    double m_rows = 8;
    double m_vialSpacingRows = 80;
    double m_verticalReference = 0;
    double m_vialDepth = 200;
    double m_vialDiameter = 90;
    double m_topLeftXOffset = 0;
    double m_topLeftYOffset = 0;
    double m_xyPriority = 0;
    double m_gridSeqDiscontinuous = 0;
    double m_gridSeqContinuous = 0;
    double m_xDimension = 1265;
    double m_yDimension = 845;
    double m_zDimension = 0;

    std::string m_indexSection = "Current Plates";
    int m_rackKind = 17;
    int m_position = 0;
    int m_dirtyName = 0;
    int m_new = 0;
    std::string m_default1, m_default2, m_default3;
    std::string m_name;

  private:
    friend class CIndexedRecordSet<CRackRecordSet>;
    std::filesystem::path IndexFilePath() const;
    void DeleteRecordFile() const;
    void SetBuiltIn(const char* name, double columns, double rows, double spacingColumns, double spacingRows,
                    double depth, double diameter, double topLeftX, double topLeftY, double xDimension,
                    double yDimension);
};

extern template class CIndexedRecordSet<CRackRecordSet>;

}  // namespace ostrel
