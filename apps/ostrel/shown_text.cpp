/*
 * Rewrites a string byte by byte in one pass, copying printable ASCII and replacing the rest with
 * tags.
 */
#include "shown_text.h"

#include <cstdio>

namespace ostrel::app {

std::string Shown(const std::string& text) {
    std::string out;
    // Unsigned, so 0xFF is formatted as FF and not as a sign-extended negative.
    for (unsigned char c : text) {
        if (c == '\n')
            out += "<LF>";
        else if (c == '\r')
            out += "<CR>";
        else if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "<0x%02X>", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace ostrel::app
