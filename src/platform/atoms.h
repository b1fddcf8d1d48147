#pragma once
// The process-wide atom table: short texts handed between windows as 16-bit numbers, as the
// host's global atoms are. A text atom counts its references: adding a text that is in the table
// already gives the same atom and one more reference, deleting takes one away, and the last
// delete frees the atom. Texts compare without regard to letter case and keep the case they were
// first added with. "#<n>" with n from 1 to 0xBFFF is the integer atom n, which is never stored.
//
// Every function may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrel::platform {

using ATOM = uint16_t;

// Text atoms run from kFirstTextAtom; integer atoms lie below it.
constexpr ATOM kFirstTextAtom = 0xC000;
// The longest text an atom holds.
constexpr size_t kMaxAtomLength = 255;

// The atom of text, added or with one more reference. 0 for an empty text, a text longer than
// kMaxAtomLength, "#0" or an integer above 0xBFFF, or a full table.
ATOM GlobalAddAtom(const std::string& text);
// The atom of text when it is in the table (or an integer atom), else 0. No reference is added.
ATOM GlobalFindAtom(const std::string& text);
// Copies the atom's text into buffer (at most size - 1 characters and a NUL) and returns the
// number of characters copied; 0 for an unknown atom, a null buffer or size 0.
unsigned GlobalGetAtomName(ATOM atom, char* buffer, int size);
// The atom's whole text; empty for an unknown atom.
std::string GlobalGetAtomName(ATOM atom);
// Takes one reference away (an integer atom has none). 0 on success, the atom itself when it is
// not in the table.
ATOM GlobalDeleteAtom(ATOM atom);
// The references an atom holds (0 when it is not in the table; 1 for an integer atom).
int GlobalAtomReferences(ATOM atom);

}  // namespace ostrel::platform

namespace ostrel {
using platform::ATOM;
using platform::GlobalAddAtom;
using platform::GlobalDeleteAtom;
using platform::GlobalFindAtom;
using platform::GlobalGetAtomName;
}  // namespace ostrel
