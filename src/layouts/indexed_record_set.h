#pragma once
// What the bed and rack record sets share: a profile index file whose section (the set's
// m_indexSection) holds "Total" and "1".."Total", each naming one record file. The set walks that
// index (the current entry is m_position, from 1; 0 before the first move), adds its record to it
// and removes it again.
//
// The set itself (`Set`) provides the members m_indexSection, m_position and m_name, and:
//   std::filesystem::path IndexFilePath() const   where the index file is
//   int DoIniFileExchange(int write)               reads (0) or writes the record file of m_name
//   void DeleteRecordFile() const                  removes the record file of m_name
#include <filesystem>
#include <string>

#include "platform/object.h"

namespace ostrel {

template <class Set>
class CIndexedRecordSet : public CObject {
  public:
    // Each move loads the record its entry names (an empty entry keeps m_name) and sets
    // m_position; on an empty index nothing changes. Next past the end and Prev before the first
    // (or from outside the index) wrap round.
    void MoveFirst();
    void MoveNext();
    void MovePrev();
    void MoveLast();
    // 1 at the first (or last) entry and on an empty index.
    int IsBOF() const;
    int IsEOF() const;
    // Adds the record's name to the index when missing and writes the record; 0 (nothing
    // written) when the name cannot be a file name.
    int Update();
    // Removes the record from the index (renumbering the later entries) and deletes its file.
    int Delete();

  protected:
    CIndexedRecordSet() = default;
    CIndexedRecordSet(const CIndexedRecordSet&) = default;
    CIndexedRecordSet& operator=(const CIndexedRecordSet&) = default;
    ~CIndexedRecordSet() override = default;

    // The index's "Total" (0 when there is no index).
    int IndexTotal() const;
    std::string IndexEntry(int n) const;
    void LoadAt(int position);

  private:
    Set& Self() { return static_cast<Set&>(*this); }
    const Set& Self() const { return static_cast<const Set&>(*this); }
};

// The members are defined, and instantiated for the two sets, in indexed_record_set.cpp; each
// set's header declares its instantiation.

}  // namespace ostrel
