// Several simultaneous samples on the eight-valve dilutor: before the air gap the valves of the
// columns the samples do not use are closed, counted round the eight columns, never naming a
// valve that does not exist.
#include <gtest/gtest.h>

#include <algorithm>

#include "autosampler/ahead_fixture.h"

namespace ostrel::test {
namespace {

using Lines_ = std::vector<std::string>;

class AheadDilutorValvesTest : public AheadTest {};

TEST_F(AheadDilutorValvesTest, UnusedColumnsAreClosedRoundTheEightValves) {
    UseMultiInjectSampler();
    const struct {
        const char* reference;  // row A is column 1, row B column 2
        int simultaneous;
        Lines_ closed;
    } cases[] = {
        {"1:A1", 2, {"VXXRXXXXX", "VXXXRXXXX", "VXXXXRXXX", "VXXXXXRXX", "VXXXXXXRX", "VXXXXXXXR"}},
        // Columns 2 and 3 hold the samples: 4 to 8, then round to 1.
        {"1:B1", 2, {"VXXXRXXXX", "VXXXXRXXX", "VXXXXXRXX", "VXXXXXXRX", "VXXXXXXXR", "VRXXXXXXX"}},
        {"1:B1", 7, {"VRXXXXXXX"}},
    };
    for (const auto& c : cases) {
        RunSettings settings;
        settings.multiInjectSampler = true;
        settings.simultaneousSamples = c.simultaneous;
        LoadList({{c.reference, 10.0f}}, {"ahead"}, settings);
        COstrelMethod method = AheadMethod();
        method.m_sampler.airGap1 = 10;
        WriteMethod("ahead", method);
        m_ms.SetAcquisitionTime(1000);
        RunBatch();
        EXPECT_EQ(RunResult(), kRunCompleted);
        Lines_ closed;
        for (const std::string& l : DilutorLines())
            if (l.size() == 9 && l[0] == 'V' && l.find('X') != std::string::npos) closed.push_back(l);
        EXPECT_EQ(closed, c.closed) << c.reference << " x" << c.simultaneous;
        EXPECT_EQ(std::count(closed.begin(), closed.end(), "VXXXXXXXX"), 0);
    }
}

// Without an air gap the dilutor valve still goes to the needle before the sample is drawn, so
// that the draw cannot come from the reservoir.
TEST_F(AheadDilutorValvesTest, WithoutAnAirGapTheValveGoesToTheNeedleBeforeTheDraw) {
    LoadList({{"1:A1", 10.0f}}, {"ahead"});
    COstrelMethod method = AheadMethod();
    method.m_sampler.airGap1 = 0;
    WriteMethod("ahead", method);
    m_ms.SetAcquisitionTime(1000);
    RunBatch();
    EXPECT_EQ(RunResult(), kRunCompleted);
    const Lines_ lines = DilutorLines();
    // "A": the valve to the needle; the draw is the last stroke ("...GF") before the dispenses.
    const auto needle = std::find(lines.begin(), lines.end(), "A");
    ASSERT_NE(needle, lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "A"), 1);
    const auto draw = std::find_if(needle, lines.end(), [](const std::string& l) {
        return l.size() > 2 && l.compare(l.size() - 2, 2, "GF") == 0;
    });
    EXPECT_NE(draw, lines.end());
}

}  // namespace
}  // namespace ostrel::test
