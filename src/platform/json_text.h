#pragma once
// Bounds for JSON texts read from files, checked on the text itself before any JSON library sees
// it: a library parses nesting without bound, and copying, printing or freeing a deeply nested
// value recurses once per level.
#include <cstddef>
#include <optional>
#include <string>

namespace ostrel::platform {

// The byte offset of the first '[' or '{' that opens a level deeper than maxDepth (brackets
// inside strings do not count); nullopt when the text never nests that deep.
std::optional<size_t> JsonNestingBeyond(const std::string& text, size_t maxDepth);

// "line L, column C" of a byte offset (columns count bytes from 1).
std::string TextPosition(const std::string& text, size_t offset);

}  // namespace ostrel::platform
