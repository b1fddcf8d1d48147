/*
 * Checks that Format and FormatV give what C's printf gives, but as a std::string of any length.
 * The cases cover odd precisions, outputs too long for a small fixed buffer, and a NUL inside the
 * result.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::platform {
namespace {

struct FormatCase {
    std::string got;
    std::string expected;
};

TEST(Format, FollowsCPrintfSemantics) {
    // In "%03d" the sign counts towards the width, so -4 becomes "-04" and not "-004".
    const FormatCase cases[] = {
        {Format("%.i", 0), ""},  // zero precision prints nothing for zero
        {Format("%.i", 7), "7"},          {Format("%.i=%.i", 0, 5), "=5"},
        {Format("%f", 1.5), "1.500000"},  {Format("%.2f", 2.345), "2.35"},
        {Format("%c%d", 'A', 12), "A12"}, {Format("%.2X", 10), "0A"},
        {Format("%.2X", 0x1FF), "1FF"},   {Format("%5s|%-5s|", "ab", "cd"), "   ab|cd   |"},
        {Format("%03d", -4), "-04"},      {Format("%%"), "%"},
        {Format("%s", ""), ""},           {Format("no arguments"), "no arguments"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Format, HandlesAnyLength) {
    std::string longText(10000, 'x');
    std::string out = Format("<%s>", longText.c_str());
    ASSERT_EQ(out.size(), longText.size() + 2);
    EXPECT_EQ(out, "<" + longText + ">");
    // The length here comes from the field width, so it cannot be estimated from the arguments.
    EXPECT_EQ(Format("%300d", 1).size(), 300u);
}

TEST(Format, KeepsEmbeddedNul) {
    std::string out = Format("a%cb", '\0');
    // The size must come from the formatter's count; strlen would stop at 1.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], '\0');
}

std::string ViaV(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = FormatV(fmt, args);
    va_end(args);
    return s;
}

TEST(Format, FormatVTakesAVaList) {
    EXPECT_EQ(ViaV("%d-%s", 3, "x"), "3-x");
    // Formatting uses up a va_list, so a second pass over long text needs its own copy.
    std::string longText(1000, 'y');
    EXPECT_EQ(ViaV("%s%d", longText.c_str(), 9), longText + "9");
}

}  // namespace
}  // namespace ostrel::platform
