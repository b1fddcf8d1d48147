#pragma once
// printf-style formatting with exactly C's semantics (vsnprintf underneath).
#include <cstdarg>
#include <string>

namespace ostrel::platform {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);

}  // namespace ostrel::platform

namespace ostrel {
using platform::Format;
using platform::FormatV;
}  // namespace ostrel
