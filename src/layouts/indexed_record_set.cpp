/*
 * Walks and edits a numbered index in a profile file on behalf of the record sets built on it.
 * "Total" and the entries are read from the file again on each call; between calls the object
 * keeps just m_position and m_name. The moves work out a position and hand it to LoadAt, which has
 * the set read the record. Update and Delete look the record up by m_name, not by m_position, and
 * number the entries without gaps.
 */
#include "layouts/indexed_record_set.h"

#include "layouts/bed_record_set.h"
#include "layouts/rack_record_set.h"
#include "platform/format.h"
#include "platform/profile.h"

namespace ostrel {

template <class Set>
int CIndexedRecordSet<Set>::IndexTotal() const {
    return platform::GetPrivateProfileInt(Self().m_indexSection, "Total", 0, Self().IndexFilePath());
}

template <class Set>
std::string CIndexedRecordSet<Set>::IndexEntry(int n) const {
    return platform::GetPrivateProfileString(Self().m_indexSection, Format("%d", n), "",
                                             Self().IndexFilePath());
}

template <class Set>
void CIndexedRecordSet<Set>::LoadAt(int position) {
    Set& set = Self();
    set.m_position = position;
    std::string name = IndexEntry(position);
    // The name is set before the read because DoIniFileExchange picks the file by it.
    if (!name.empty()) set.m_name = name;
    set.DoIniFileExchange(0);
}

template <class Set>
void CIndexedRecordSet<Set>::MoveFirst() {
    if (IndexTotal() >= 1) LoadAt(1);
}

template <class Set>
void CIndexedRecordSet<Set>::MoveNext() {
    const int position = Self().m_position;
    int total = IndexTotal();
    // With Total 3, position 2 gives 3, position 3 wraps to 1, and position 0 also gives 1.
    if (total >= 1) LoadAt(position + 1 > total || position < 1 ? 1 : position + 1);
}

template <class Set>
void CIndexedRecordSet<Set>::MovePrev() {
    const int position = Self().m_position;
    int total = IndexTotal();
    if (total >= 1) LoadAt(position - 1 < 1 || position > total ? total : position - 1);
}

template <class Set>
void CIndexedRecordSet<Set>::MoveLast() {
    int total = IndexTotal();
    if (total >= 1) LoadAt(total);
}

template <class Set>
int CIndexedRecordSet<Set>::IsBOF() const {
    return IndexTotal() < 1 || Self().m_position == 1 ? 1 : 0;
}

template <class Set>
int CIndexedRecordSet<Set>::IsEOF() const {
    int total = IndexTotal();
    return total < 1 || Self().m_position == total ? 1 : 0;
}

template <class Set>
int CIndexedRecordSet<Set>::Update() {
    Set& set = Self();
    if (!IsSafeFileName(set.m_name)) return 0;
    const auto index = set.IndexFilePath();
    int total = IndexTotal();
    bool listed = false;
    for (int i = 1; i <= total && !listed; ++i) listed = IndexEntry(i) == set.m_name;
    if (!listed) {
        // The entry is written before "Total" counts it, so a failure between the two leaves no
        // counted number without a name.
        ++total;
        // A record the index does not list is not found again: an index that cannot be written
        // fails the update before the record file is written.
        if (!platform::WritePrivateProfileString(set.m_indexSection, Format("%d", total), set.m_name,
                                                 index) ||
            !platform::WritePrivateProfileString(set.m_indexSection, "Total", Format("%d", total), index))
            return 0;
        set.m_position = total;
    }
    return set.DoIniFileExchange(1);
}

template <class Set>
int CIndexedRecordSet<Set>::Delete() {
    Set& set = Self();
    if (!IsSafeFileName(set.m_name)) return 0;
    const auto index = set.IndexFilePath();
    int total = IndexTotal();
    int found = 0;
    for (int i = 1; i <= total && !found; ++i)
        if (IndexEntry(i) == set.m_name) found = i;
    if (found) {
        // Each later name moves down one, lowest first so that none is overwritten before it is
        // read: with Total 4 and found 2, entry 3 goes to 2 and entry 4 to 3, then key 4 is
        // removed.
        for (int i = found; i < total; ++i)
            platform::WritePrivateProfileString(set.m_indexSection, Format("%d", i), IndexEntry(i + 1),
                                                index);
        platform::DeleteProfileKey(set.m_indexSection, Format("%d", total), index);
        --total;
        platform::WritePrivateProfileString(set.m_indexSection, "Total", Format("%d", total), index);
        if (set.m_position > total) set.m_position = total;
    }
    // The file is deleted even when the index did not list the name.
    set.DeleteRecordFile();
    return 1;
}

template class CIndexedRecordSet<CBedRecordSet>;
template class CIndexedRecordSet<CRackRecordSet>;

}  // namespace ostrel
