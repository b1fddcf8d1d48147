// Names and paths of a sample list that hold bytes that are not UTF-8 are refused with the line,
// like every other bad field; UTF-8 text of any length passes.
#include <gtest/gtest.h>

#include <fstream>

#include "host/sample_list.h"
#include "support/test_support.h"

namespace ostrel::test {
namespace {

// Each test gets its own fixture, and with it its own m_home to hold the list file.
class SampleListBytesTest : public ::testing::Test {
  protected:
    std::filesystem::path Write(const std::string& row) {
        auto path = m_home.Path() / "list.csv";
        std::ofstream(path) << SampleList::kHeader << "\n" << row << "\n";
        return path;
    }
    TempHome m_home;
};

TEST_F(SampleListBytesTest, BytesThatAreNotUtf8AreRefusedNamingTheFieldAndTheLine) {
    struct Case {
        std::string row;
        const char* says;
    } cases[] = {
        {"1,C:\\D\\\xff\xfe,m,1:A1,5", "the data file name holds a byte that is not UTF-8 (0xFF at byte 6)"},
        {"1,d\xc3,m,1:A1,5",
         "the data file name holds a byte that is not UTF-8 (0xC3 at byte 2)"},  // cut short
        {"1,d\xc0\xaf,m,1:A1,5",
         "the data file name holds a byte that is not UTF-8 (0xC0 at byte 2)"},  // overlong
        {"1,d\xed\xa0\x80,m,1:A1,5",
         "the data file name holds a byte that is not UTF-8 (0xED at byte 2)"},  // surrogate
        {"1,d,m\x80,1:A1,5", "the inlet method holds a byte that is not UTF-8 (0x80 at byte 2)"},
        {"1,d,m,1:A\xf5,5", "the plate reference holds a byte that is not UTF-8 (0xF5 at byte 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const auto path = Write(c.row);
        try {
            SampleList::Load(path);
            // Reached only if Load did not throw; the failure is not fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << "accepted";
        } catch (const SampleListError& e) {
            EXPECT_EQ(e.Line(), 2);
            EXPECT_EQ(std::string(e.what()), path.string() + ":2: " + c.says);
        }
    }
}

TEST_F(SampleListBytesTest, Utf8NamesPass) {
    // The literal is split after \xbc because a hex escape would otherwise take in the f of
    // "fung".
    const auto path = Write(
        "1,C:\\Daten\\Pr\xc3\xbc"
        "fung \xe2\x82\xac \xf0\x9f\xa7\xaa,M\xc3\xa9thode,1:A1,5");
    const SampleList list = SampleList::Load(path);
    ASSERT_EQ(list.m_samples.size(), 1u);
    EXPECT_EQ(list.m_samples[0].method, "M\xc3\xa9thode");
}

}  // namespace
}  // namespace ostrel::test
