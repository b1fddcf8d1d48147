#pragma once
// Bus traffic as the commands print it.
#include <string>

namespace ostrel::app {

// Control characters made visible: <CR>, <LF>, and any other byte outside printable ASCII as
// <0xHH> (two upper-case hex digits).
std::string Shown(const std::string& text);

}  // namespace ostrel::app
