/*
 * Maps strings to small numbers and back, with a reference count per string, in one table for the
 * whole process. Text atoms live in two maps, by number and by lower-case text, which change
 * together under one mutex. Strings such as "#12" are integer atoms: their number is computed from
 * the text, and they never enter the table or take the lock.
 */
#include "platform/atoms.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

namespace ostrel::platform {
namespace {

constexpr int kLastIntegerAtom = 0xBFFF;
// How many numbers there are from kFirstTextAtom up to and including 0xFFFF.
constexpr int kTableSize = 0x10000 - kFirstTextAtom;

struct Entry {
    // The spelling of the first add; later adds in other case do not change it.
    std::string text;
    int references = 0;
};

// Each entry has exactly one counterpart in byKey, and all access to the maps and to next needs
// the mutex.
struct Table {
    std::mutex mutex;
    std::map<ATOM, Entry> entries;
    std::map<std::string, ATOM> byKey;  // lower-case text -> atom
    ATOM next = kFirstTextAtom;         // where the search for a free atom starts
};

Table& TheTable() {
    // Built on first use; the language makes this initialisation safe across threads.
    static Table table;
    return table;
}

std::string Key(const std::string& text) {
    std::string key = text;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

// For "#<digits>": the integer atom (1..0xBFFF) or -1 when out of range; 0 when text is no
// integer atom at all.
int IntegerAtom(const std::string& text) {
    // "#12" gives 12, "#0" gives -1, and "#12a" gives 0 and is treated as ordinary text.
    if (text.size() < 2 || text[0] != '#') return 0;
    long value = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
        value = value * 10 + (text[i] - '0');
        // Leaving as soon as the limit of 49151 is passed also keeps a long row of digits from
        // overflowing value.
        if (value > kLastIntegerAtom) return -1;
    }
    return value == 0 ? -1 : static_cast<int>(value);
}

bool IsIntegerAtom(ATOM atom) {
    return atom >= 1 && atom <= kLastIntegerAtom;
}

}  // namespace

// Returns 0 for empty or overlong text, an integer out of range or a full table. Text already
// present, in whatever case, gains a reference and keeps its number, so each successful add of
// text needs its own delete.
ATOM GlobalAddAtom(const std::string& text) {
    if (text.empty() || text.size() > kMaxAtomLength) return 0;
    if (const int integer = IntegerAtom(text)) return integer < 0 ? 0 : static_cast<ATOM>(integer);
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    const std::string key = Key(text);
    if (auto found = table.byKey.find(key); found != table.byKey.end()) {
        ++table.entries[found->second].references;
        return found->second;
    }
    // Must come before the search below, which would never end without a free number.
    if (static_cast<int>(table.entries.size()) >= kTableSize) return 0;
    ATOM atom = table.next;
    while (table.entries.count(atom)) atom = atom == 0xFFFF ? kFirstTextAtom : static_cast<ATOM>(atom + 1);
    // The next search starts after this number, so a freed atom is not reused until the search has
    // come round to it.
    table.next = atom == 0xFFFF ? kFirstTextAtom : static_cast<ATOM>(atom + 1);
    table.entries[atom] = Entry{text, 1};
    table.byKey[key] = atom;
    return atom;
}

// A pure lookup: it adds no reference, so the atom may vanish once its holders delete it.
ATOM GlobalFindAtom(const std::string& text) {
    if (text.empty() || text.size() > kMaxAtomLength) return 0;
    if (const int integer = IntegerAtom(text)) return integer < 0 ? 0 : static_cast<ATOM>(integer);
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.byKey.find(Key(text));
    return found == table.byKey.end() ? 0 : found->second;
}

std::string GlobalGetAtomName(ATOM atom) {
    // Rebuilt from the number, so leading zeros are lost: "#007" comes back as "#7".
    if (IsIntegerAtom(atom)) return "#" + std::to_string(atom);
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.entries.find(atom);
    return found == table.entries.end() ? std::string() : found->second.text;
}

unsigned GlobalGetAtomName(ATOM atom, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // The other overload takes the mutex itself, so it must not be held here.
    const std::string text = GlobalGetAtomName(atom);
    // One byte is kept for the terminator: with size 4, "Hello" becomes "Hel" and the result is 3.
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<unsigned>(n);
}

// Returns 0 on success and the atom itself when it is unknown. The number becomes free only when
// the last reference goes.
ATOM GlobalDeleteAtom(ATOM atom) {
    if (IsIntegerAtom(atom)) return 0;
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.entries.find(atom);
    if (found == table.entries.end()) return atom;
    if (--found->second.references == 0) {
        // Comes first because the key is derived from the entry's text, which the next line
        // destroys.
        table.byKey.erase(Key(found->second.text));
        table.entries.erase(found);
    }
    return 0;
}

int GlobalAtomReferences(ATOM atom) {
    // Integer atoms are not counted, so they report a constant 1.
    if (IsIntegerAtom(atom)) return 1;
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.entries.find(atom);
    return found == table.entries.end() ? 0 : found->second.references;
}

}  // namespace ostrel::platform
