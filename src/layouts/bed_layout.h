#pragma once
// Bed layouts in memory and in the registry: which rack stands where on the sampler's bed.
//
// Under the key K a caller passes:
//   K\Current Bed Layouts   "Total" = n, "1".."n" = layout names in array order
//   K\<name>                "Columns", "HorizontalPriority", subkeys "Column0".."Column<c-1>"
//   K\<name>\Column<i>      "Rows", subkeys "Row0".."Row<r-1>"
//   K\<name>\Column<i>\Row<j>  the eight values of a BedPosDesc
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

class BedPosDesc {
  public:
    static const char* const RVNPlateType;
    static const char* const RVNOrientation;
    static const char* const RVNTopLeftX;
    static const char* const RVNTopLeftY;
    static const char* const RVNTopLeftZ;
    static const char* const RVNPlateLogin;
    static const char* const RVNPlateReserved;
    static const char* const RVNVolume;

    BedPosDesc() = default;
    BedPosDesc(const std::string& type, int32_t orientation, int32_t plateLogin, int32_t x, int32_t y,
               int32_t z, int32_t plateReserved, float volume);
    BedPosDesc& operator()(const std::string& type, int32_t orientation, int32_t plateLogin, int32_t x,
                           int32_t y, int32_t z, int32_t plateReserved, float volume);

    const std::string& PlateTypeGet() const { return m_plateType; }
    void PlateTypeSet(const std::string& type) { m_plateType = type; }
    int32_t Orientation() const { return m_orientation; }
    int32_t Orientation(int32_t value) { return m_orientation = value; }
    int32_t TopLeftX() const { return m_topLeftX; }
    int32_t TopLeftX(int32_t value) { return m_topLeftX = value; }
    int32_t TopLeftY() const { return m_topLeftY; }
    int32_t TopLeftY(int32_t value) { return m_topLeftY = value; }
    int32_t TopLeftZ() const { return m_topLeftZ; }
    int32_t TopLeftZ(int32_t value) { return m_topLeftZ = value; }
    int32_t PlateLogin() const { return m_plateLogin; }
    int32_t PlateLogin(int32_t value) { return m_plateLogin = value; }
    int32_t IsPlateReserved() const { return m_plateReserved; }
    void SetPlateReserved(int32_t value) { m_plateReserved = value; }
    float Volume() const { return m_volume; }
    float Volume(float value) { return m_volume = value; }

    bool operator==(const BedPosDesc& other) const;
    bool operator!=(const BedPosDesc& other) const { return !(*this == other); }

    int Read(const std::string& key);
    int Write(const std::string& key) const;
    void Trace() const {}

  private:
    std::string m_plateType;
    int32_t m_orientation = 0;
    int32_t m_topLeftX = 0;
    int32_t m_topLeftY = 0;
    int32_t m_topLeftZ = 0;
    int32_t m_plateLogin = 0;
    int32_t m_plateReserved = 0;
    float m_volume = 0.0f;
};

// One column of rack positions, row 0 first.
class BedColumn : public std::vector<BedPosDesc> {
  public:
    static const char* const RKNRowPrefix;
    static const char* const RVNRows;
    // More rack positions than any bed holds (the most a plate reference can name): a stored
    // count beyond this is damage.
    static constexpr uint32_t kMaxRows = 99;

    using std::vector<BedPosDesc>::vector;

    bool operator==(const BedColumn& other) const;
    bool operator!=(const BedColumn& other) const { return !(*this == other); }

    int Read(const std::string& key);
    int Write(const std::string& key) const;
    // Drops the positions without a plate type; answers how many remain.
    int Tidy();
    void Trace() const {}
};

// A named layout, column 0 first.
class BedLayout : public std::vector<BedColumn> {
  public:
    static const char* const RKNColumnPrefix;
    static const char* const RVNColumns;
    static const char* const s_strPriorityKey;
    // More columns than any bed holds: a stored count beyond this is damage.
    static constexpr uint32_t kMaxColumns = 64;

    BedLayout() = default;
    BedLayout(const std::string& key, const std::string& name);
    BedLayout(const BedLayout& other) = default;
    // Copies columns, name and priority, not the stored-under name.
    BedLayout& operator=(const BedLayout& other);
    // A move is the same layout in another place (erase, insert, swap, sort): it carries the
    // stored-under name with it, so that a later Write replaces the right key.
    BedLayout(BedLayout&& other) noexcept;
    BedLayout& operator=(BedLayout&& other) noexcept;

    const std::string& NameGet() const { return m_name; }
    void NameSet(const std::string& name) { m_name = name; }
    const std::string& StoredUnderName() const { return m_storedUnder; }
    int32_t GetHorizontalPriority() const { return m_horizontalPriority; }
    void SetHorizontalPriority(int32_t value) { m_horizontalPriority = value; }

    bool operator==(const BedLayout& other) const;
    bool operator!=(const BedLayout& other) const { return !(*this == other); }

    int Read(const std::string& key, const std::string& name);
    // Replaces the stored layout (the key of the stored-under name, or of the name, is deleted
    // first). Refused (0, nothing deleted) for a name that is not a usable key name, or a layout
    // with more columns or rows than a read accepts.
    int Write(const std::string& key);
    int Tidy();
    void Trace() const {}

    // A name that may become a key beside "Current Bed Layouts": not empty, no backslash, and not
    // that index key itself (writing it would delete the index or every layout).
    static bool IsUsableName(const std::string& name);
    // True when a read could take this layout back: at most kMaxColumns columns of at most
    // BedColumn::kMaxRows positions.
    bool WithinLimits() const;

  private:
    friend class BedLayoutDB;
    // Writes K\name and below without deleting anything first.
    int WriteKeys(const std::string& key);

    std::string m_name;
    std::string m_storedUnder;
    int32_t m_horizontalPriority = 0;
};

class BedLayoutDB : public std::vector<BedLayout> {
  public:
    static const char* const RKNBedLayoutsList;
    static const char* const RVNTotal;
    static const int RVNFirstLayout = 1;
    // More layouts than anyone keeps: a stored total beyond this is damage.
    static constexpr uint32_t kMaxLayouts = 1000;

    BedLayoutDB() = default;
    explicit BedLayoutDB(const std::string& key);

    bool operator==(const BedLayoutDB& other) const;
    bool operator!=(const BedLayoutDB& other) const { return !(*this == other); }

    int Read(const std::string& key);
    // Replaces every stored layout by these. Refused (0, nothing changed) when a name is not a
    // usable key name, two names would share one key (key names ignore letter case), or a layout
    // is beyond what a read accepts.
    int Write(const std::string& key);
    int Tidy(int ignoreCase);
    int LayoutIndex(const std::string& name, int ignoreCase, int start) const;
    void Trace() const {}
};

}  // namespace ostrel
