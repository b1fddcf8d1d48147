/*
 * Keeps plate bed layouts in memory as nested vectors (database, layout, column, position) and
 * saves them to and loads them from a registry tree of the same shape. Under a base key, each
 * layout has a key with its own name holding Column0, Column1 and so on, each of which holds Row0,
 * Row1 and so on; a separate list key records the layout names and their total. A layout also
 * remembers the name it was last stored under, so that a renamed layout can remove its old key.
 * Saving a whole database checks everything, deletes the old keys and only then writes. Loading
 * tolerates single bad layouts, which stay nameless until Tidy drops them.
 */
#include "layouts/bed_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "platform/format.h"
#include "platform/registry.h"

namespace ostrel {

// These strings are the stored format. Changing one makes values already in the registry
// unreachable under the new name.
const char* const BedPosDesc::RVNPlateType = "Type";
const char* const BedPosDesc::RVNOrientation = "Orientation";
const char* const BedPosDesc::RVNTopLeftX = "TopLeftX";
const char* const BedPosDesc::RVNTopLeftY = "TopLeftY";
const char* const BedPosDesc::RVNTopLeftZ = "TopLeftZ";
const char* const BedPosDesc::RVNPlateLogin = "PlateLogin";
const char* const BedPosDesc::RVNPlateReserved = "PlateReserved";
const char* const BedPosDesc::RVNVolume = "Volume Of Vessels";
const char* const BedColumn::RKNRowPrefix = "Row";
const char* const BedColumn::RVNRows = "Rows";
const char* const BedLayout::RKNColumnPrefix = "Column";
const char* const BedLayout::RVNColumns = "Columns";
const char* const BedLayout::s_strPriorityKey = "HorizontalPriority";
const char* const BedLayoutDB::RKNBedLayoutsList = "Current Bed Layouts";
const char* const BedLayoutDB::RVNTotal = "Total";

namespace {

RegistryStore& Store() {
    return RegistryStore::Machine();
}

// An empty base key gives the sub key alone, without a leading backslash.
std::string Join(const std::string& key, const std::string& sub) {
    return key.empty() ? sub : key + "\\" + sub;
}

// The registry number is unsigned, so a negative value is stored as its 32-bit pattern: -1 goes in
// as 4294967295 and QuerySigned casts it back to -1.
void SetNumber(const std::string& key, const char* name, int32_t value) {
    Store().SetValue(key, name, RegValue(static_cast<uint32_t>(value)));
}

// An absent value leaves the variable as it was, so the caller's earlier value acts as the
// default.
void QuerySigned(const std::string& key, const char* name, int32_t& value) {
    if (auto n = Store().QueryNumber(key, name)) value = static_cast<int32_t>(*n);
}

// The lambda takes unsigned char because toupper is undefined for negative values, which a plain
// char above 127 can be.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}  // namespace

// ---- BedPosDesc ----

BedPosDesc::BedPosDesc(const std::string& type, int32_t orientation, int32_t plateLogin, int32_t x, int32_t y,
                       int32_t z, int32_t plateReserved, float volume) {
    (*this)(type, orientation, plateLogin, x, y, z, plateReserved, volume);
}

// Sets all fields at once; the constructor forwards here. Six of the arguments are int32_t, so the
// compiler won't catch a swapped pair: plateLogin comes before the coordinates and plateReserved
// after them.
BedPosDesc& BedPosDesc::operator()(const std::string& type, int32_t orientation, int32_t plateLogin,
                                   int32_t x, int32_t y, int32_t z, int32_t plateReserved, float volume) {
    m_plateType = type;
    m_orientation = orientation;
    m_plateLogin = plateLogin;
    m_topLeftX = x;
    m_topLeftY = y;
    m_topLeftZ = z;
    m_plateReserved = plateReserved;
    m_volume = volume;
    return *this;
}

// The volume is compared exactly. One with more than six decimals can therefore differ from its
// own stored copy, see Write.
bool BedPosDesc::operator==(const BedPosDesc& o) const {
    return m_plateType == o.m_plateType && m_orientation == o.m_orientation &&
           m_plateLogin == o.m_plateLogin && m_topLeftX == o.m_topLeftX && m_topLeftY == o.m_topLeftY &&
           m_topLeftZ == o.m_topLeftZ && m_plateReserved == o.m_plateReserved && m_volume == o.m_volume;
}

int BedPosDesc::Write(const std::string& key) const {
    Store().SetValue(key, RVNPlateType, RegValue(m_plateType));
    SetNumber(key, RVNOrientation, m_orientation);
    SetNumber(key, RVNPlateLogin, m_plateLogin);
    SetNumber(key, RVNTopLeftX, m_topLeftX);
    SetNumber(key, RVNTopLeftY, m_topLeftY);
    SetNumber(key, RVNTopLeftZ, m_topLeftZ);
    SetNumber(key, RVNPlateReserved, m_plateReserved);
    // The volume is stored as text with six decimals and a newline, so 1.5 becomes "1.500000" plus
    // the newline. Read's atof stops at the newline.
    Store().SetValue(key, RVNVolume, RegValue(Format("%f\n", static_cast<double>(m_volume))));
    return 1;
}

// Returns 1 even when values are missing; each missing one keeps the field's present content.
int BedPosDesc::Read(const std::string& key) {
    if (auto t = Store().QueryText(key, RVNPlateType)) m_plateType = t->c_str();  // up to any stored NUL
    QuerySigned(key, RVNOrientation, m_orientation);
    QuerySigned(key, RVNPlateLogin, m_plateLogin);
    QuerySigned(key, RVNTopLeftX, m_topLeftX);
    QuerySigned(key, RVNTopLeftY, m_topLeftY);
    QuerySigned(key, RVNTopLeftZ, m_topLeftZ);
    QuerySigned(key, RVNPlateReserved, m_plateReserved);
    if (auto v = Store().QueryText(key, RVNVolume)) m_volume = static_cast<float>(std::atof(v->c_str()));
    return 1;
}

// ---- BedColumn ----

bool BedColumn::operator==(const BedColumn& other) const {
    if (size() != other.size()) return false;
    for (size_t i = 0; i < size(); ++i)
        if ((*this)[i] != other[i]) return false;
    return true;
}

// Only a failure to store the row count is turned into 0 here. A RegistryError from a row passes
// to the caller, and BedLayout::WriteKeys catches it.
int BedColumn::Write(const std::string& key) const {
    try {
        SetNumber(key, RVNRows, static_cast<int32_t>(size()));
    } catch (const RegistryError&) {
        return 0;
    }
    for (size_t j = 0; j < size(); ++j) {
        std::string sub = Join(key, Format("%s%zu", RKNRowPrefix, j));
        Store().CreateKey(sub);
        (*this)[j].Write(sub);
    }
    return 1;
}

int BedColumn::Read(const std::string& key) {
    auto rows = Store().QueryNumber(key, RVNRows);
    // Without a row count the column ends up empty, whereas a count above the limit leaves the
    // rows untouched. Both return 0.
    if (!rows) {
        clear();
        return 0;
    }
    // Checked before resize, since a damaged count could otherwise ask for billions of rows.
    if (*rows > kMaxRows) return 0;
    resize(*rows);
    for (size_t j = 0; j < size(); ++j) {
        std::string sub = Join(key, Format("%s%zu", RKNRowPrefix, j));
        if (!Store().KeyExists(sub)) return 0;
        (*this)[j].Read(sub);
    }
    return 1;
}

// Removes positions without a plate type and returns how many remain. Going from the back keeps
// the indexes still to be visited valid after an erase. Later rows move down: if row 1 of three is
// dropped, the old row 2 becomes row 1.
int BedColumn::Tidy() {
    for (size_t j = size(); j-- > 0;)
        if ((*this)[j].PlateTypeGet().empty()) erase(begin() + static_cast<std::ptrdiff_t>(j));
    return static_cast<int>(size());
}

// ---- BedLayout ----

BedLayout::BedLayout(const std::string& key, const std::string& name) {
    Read(key, name);
}

// Copies the content but deliberately not m_storedUnder, which belongs to the target. If a layout
// read from key "A" is assigned a layout named "B", its next Write still deletes "A" before
// storing "B".
BedLayout& BedLayout::operator=(const BedLayout& other) {
    if (this != &other) {
        std::vector<BedColumn>::operator=(other);
        m_name = other.m_name;
        m_horizontalPriority = other.m_horizontalPriority;
    }
    return *this;
}

// Unlike copy assignment, a move takes the stored name along, so a layout shifted within the
// database's vector still knows its key. The source's stored name is cleared so that two objects
// don't lay claim to one key.
BedLayout::BedLayout(BedLayout&& other) noexcept
    : std::vector<BedColumn>(std::move(other)),
      m_name(std::move(other.m_name)),  // NOLINT(bugprone-use-after-move): the base moved only its own part
      m_storedUnder(std::move(other.m_storedUnder)),
      m_horizontalPriority(other.m_horizontalPriority) {
    other.m_storedUnder.clear();  // NOLINT(bugprone-use-after-move): the source keeps no stored name
}

BedLayout& BedLayout::operator=(BedLayout&& other) noexcept {
    if (this != &other) {
        std::vector<BedColumn>::operator=(std::move(other));
        // NOLINTNEXTLINE(bugprone-use-after-move): the base moved only its own part
        m_name = std::move(other.m_name);
        m_storedUnder = std::move(other.m_storedUnder);
        m_horizontalPriority = other.m_horizontalPriority;
        other.m_storedUnder.clear();
    }
    return *this;
}

// The stored name is left out: two layouts with equal content are equal wherever they were read
// from.
bool BedLayout::operator==(const BedLayout& other) const {
    if (size() != other.size() || m_name != other.m_name) return false;
    for (size_t i = 0; i < size(); ++i)
        if ((*this)[i] != other[i]) return false;
    return m_horizontalPriority == other.m_horizontalPriority;
}

// A name becomes one registry key component, so a backslash would create nested keys, and Read
// cuts names at a NUL. The list key's own name is refused in any letter case because layouts are
// stored beside it.
bool BedLayout::IsUsableName(const std::string& name) {
    if (name.empty() || name.find('\\') != std::string::npos) return false;
    if (name.find('\0') != std::string::npos) return false;
    return Upper(name) != Upper(BedLayoutDB::RKNBedLayoutsList);
}

// The same limits that Read enforces, so a layout that could not be loaded again is never written.
bool BedLayout::WithinLimits() const {
    if (size() > kMaxColumns) return false;
    for (const BedColumn& column : *this)
        if (column.size() > BedColumn::kMaxRows) return false;
    return true;
}

// Stores a single layout, replacing the key it was last stored under. A layout read as "A" and
// renamed "B" deletes "A" and writes "B"; one never stored deletes any key with its present name.
// The checks come first so that a refused layout loses nothing. The database's name list is not
// updated here.
int BedLayout::Write(const std::string& key) {
    if (!IsUsableName(m_name) || !WithinLimits()) return 0;
    const std::string& old = m_storedUnder.empty() ? m_name : m_storedUnder;
    try {
        if (IsUsableName(old)) Store().DeleteKey(Join(key, old));
    } catch (const RegistryError&) {
        return 0;
    }
    return WriteKeys(key);
}

// Writes without deleting anything, so the caller must have removed the old keys first, as Write
// and BedLayoutDB::Write do.
int BedLayout::WriteKeys(const std::string& key) {
    try {
        std::string mine = Join(key, m_name);
        if (!Store().CreateKey(mine)) return 0;
        SetNumber(mine, RVNColumns, static_cast<int32_t>(size()));
        SetNumber(mine, s_strPriorityKey, m_horizontalPriority);
        for (size_t i = 0; i < size(); ++i) {
            std::string sub = Join(mine, Format("%s%zu", RKNColumnPrefix, i));
            Store().CreateKey(sub);
            if (!(*this)[i].Write(sub)) return 0;
        }
    } catch (const RegistryError&) {
        return 0;
    }
    // The layout is now stored under its name: a later rename must remove this key.
    m_storedUnder = m_name;
    return 1;
}

int BedLayout::Read(const std::string& key, const std::string& name) {
    // The name is set again only after everything was read, so an empty name marks a failed load,
    // even if some columns were already filled.
    m_name.clear();
    if (!IsUsableName(name)) return 0;
    std::string mine = Join(key, name);
    try {
        if (!Store().KeyExists(mine)) return 0;
        auto columns = Store().QueryNumber(mine, RVNColumns);
        if (!columns) {
            clear();
            return 0;
        }
        if (*columns > kMaxColumns) return 0;
        resize(*columns);
        auto priority = Store().QueryNumber(mine, s_strPriorityKey);
        m_horizontalPriority = priority ? static_cast<int32_t>(*priority) : 0;
        for (size_t i = 0; i < size(); ++i) {
            std::string sub = Join(mine, Format("%s%zu", RKNColumnPrefix, i));
            if (!Store().KeyExists(sub) || !(*this)[i].Read(sub)) return 0;
        }
    } catch (const RegistryError&) {
        return 0;
    }
    m_name = name;
    m_storedUnder = name;
    return 1;
}

// Tidies each column and drops those left without rows. A result of 0 makes BedLayoutDB::Tidy drop
// the whole layout.
int BedLayout::Tidy() {
    for (size_t i = size(); i-- > 0;)
        if ((*this)[i].Tidy() == 0) erase(begin() + static_cast<std::ptrdiff_t>(i));
    return static_cast<int>(size());
}

// ---- BedLayoutDB ----

BedLayoutDB::BedLayoutDB(const std::string& key) {
    Read(key);
}

bool BedLayoutDB::operator==(const BedLayoutDB& other) const {
    if (size() != other.size()) return false;
    for (size_t i = 0; i < size(); ++i)
        if ((*this)[i] != other[i]) return false;
    return true;
}

int BedLayoutDB::Write(const std::string& key) {
    // Everything that would be refused half-way is refused before anything is deleted.
    if (size() > kMaxLayouts) return 0;
    std::vector<std::string> keys;  // upper-cased: key names ignore letter case
    for (const BedLayout& layout : *this) {
        if (!BedLayout::IsUsableName(layout.NameGet()) || !layout.WithinLimits()) return 0;
        std::string upper = Upper(layout.NameGet());
        if (std::find(keys.begin(), keys.end(), upper) != keys.end()) return 0;
        keys.push_back(upper);
    }
    std::string list = Join(key, RKNBedLayoutsList);
    try {
        // Every key that held a layout goes first: the listed ones and those the layouts were read
        // from. Deleting them one layout at a time instead would delete a key written moments
        // before whenever names move between layouts (a rename chain, a swap, an erase).
        std::vector<std::string> old;
        if (auto total = Store().QueryNumber(list, RVNTotal)) {
            // Capped so that a damaged total cannot cause a huge number of lookups.
            const uint32_t listed = std::min<uint32_t>(*total, kMaxLayouts);
            for (uint32_t i = 1; i <= listed; ++i)
                if (auto name = Store().QueryText(list, Format("%u", i))) old.push_back(name->c_str());
        }
        for (const BedLayout& layout : *this) old.push_back(layout.StoredUnderName());
        for (const std::string& name : old)
            if (BedLayout::IsUsableName(name)) Store().DeleteKey(Join(key, name));
        Store().DeleteKey(list);
        if (!Store().CreateKey(list)) return 0;
        for (size_t i = 0; i < size(); ++i) {
            BedLayout& layout = (*this)[i];
            // List entries count from 1, while column and row keys count from 0.
            Store().SetValue(list, Format("%zu", i + 1), RegValue(layout.NameGet()));
            if (!layout.WriteKeys(key)) return 0;
        }
        // The total goes in last: if writing stops earlier, the list has no total and Read yields
        // an empty database.
        SetNumber(list, RVNTotal, static_cast<int32_t>(size()));
    } catch (const RegistryError&) {
        return 0;
    }
    return 1;
}

// Returns 1 once the list itself was readable. A layout that fails to load keeps its place with an
// empty name, so call Tidy to remove it.
int BedLayoutDB::Read(const std::string& key) {
    std::string list = Join(key, RKNBedLayoutsList);
    try {
        if (!Store().KeyExists(list)) return 0;
        auto total = Store().QueryNumber(list, RVNTotal);
        if (total && *total > kMaxLayouts) return 0;
        resize(total ? *total : 0);
        for (size_t i = 0; i < size(); ++i) {
            std::string name;
            if (auto n = Store().QueryText(list, Format("%zu", i + 1))) name = n->c_str();
            (*this)[i].Read(key, name);
        }
    } catch (const RegistryError&) {
        return 0;
    }
    return 1;
}

int BedLayoutDB::Tidy(int ignoreCase) {
    for (size_t i = size(); i-- > 0;) {
        BedLayout& layout = (*this)[i];
        if (layout.Tidy() == 0 || layout.NameGet().empty()) erase(begin() + static_cast<std::ptrdiff_t>(i));
    }
    // The first layout of a name wins. With ignoreCase, "A", "b", "a" becomes "A", "b".
    for (size_t i = 0; i < size(); ++i) {
        const std::string name = ignoreCase ? Upper((*this)[i].NameGet()) : (*this)[i].NameGet();
        for (size_t j = size(); j-- > i + 1;) {
            const std::string other = ignoreCase ? Upper((*this)[j].NameGet()) : (*this)[j].NameGet();
            if (other == name) erase(begin() + static_cast<std::ptrdiff_t>(j));
        }
    }
    return static_cast<int>(size());
}

int BedLayoutDB::LayoutIndex(const std::string& name, int ignoreCase, int start) const {
    const int n = static_cast<int>(size());
    // A start outside the range means 0, and the search doesn't wrap. A caller stepping through
    // matches must stop at the end itself: with three layouts, start 3 begins again at the first.
    if (start < 0 || start >= n) start = 0;
    const std::string want = ignoreCase ? Upper(name) : name;
    for (int i = start; i < n; ++i) {
        const std::string have = ignoreCase ? Upper((*this)[i].NameGet()) : (*this)[i].NameGet();
        if (have == want) return i;
    }
    return -1;
}

}  // namespace ostrel
