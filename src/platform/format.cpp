/*
 * Formats into a 256-byte stack buffer and, when the text is longer, uses the length measured
 * there to format again into a string of fitting size.
 */
#include "platform/format.h"

#include <cstdio>
#include <vector>

namespace ostrel::platform {

std::string FormatV(const char* fmt, va_list args) {
    if (!fmt) return {};
    char small[256];
    va_list copy;
    // A long text is formatted twice, so the first pass consumes a copy.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = FormatV(fmt, args);
    va_end(args);
    return out;
}

}  // namespace ostrel::platform
