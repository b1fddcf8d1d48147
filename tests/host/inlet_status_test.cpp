/*
 * Pins down the inlet status record: its starting values, its length-limited texts, copying,
 * comparison, and merging with the |= operator. Equality takes in numbers and texts, and the copy
 * tests rely on it to find a member that was not copied. Merging is much narrower: it combines the
 * error code and the yes/no states, and the readings and texts checked here stay those of the left
 * record. The tests keep no shared state, so each builds the records it needs.
 */
#include "host/inlet_status.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

TEST(InletStatus, FreshRecordHasPercentAAt100AndEverythingElseEmpty) {
    CInletSystemStatus s;
    // Percent A starts at 100 and B at 0, so an untouched record already describes a full mixture.
    EXPECT_EQ(s.GetPercentA(), 100.0f);
    EXPECT_EQ(s.GetPercentB(), 0.0f);
    EXPECT_EQ(s.GetFlow(), 0.0f);
    EXPECT_EQ(s.GetRunning(), 0);
    EXPECT_EQ(s.GetError(), 0);
    EXPECT_EQ(s.GetErrorInfo(), "");
    EXPECT_EQ(s.GetStopText(), "");
}

TEST(InletStatus, TextSettersKeepAtMost511Characters) {
    const std::string long600(600, 'x');
    using Setter = void (CInletSystemStatus::*)(const std::string&);
    using Getter = std::string (CInletSystemStatus::*)() const;
    // Pairs each setter with its getter through member pointers, so one loop puts the four texts
    // through the same checks.
    const std::pair<Setter, Getter> texts[] = {
        {&CInletSystemStatus::SetNotReadyInfo, &CInletSystemStatus::GetNotReadyInfo},
        {&CInletSystemStatus::SetErrorInfo, &CInletSystemStatus::GetErrorInfo},
        {&CInletSystemStatus::SetStatusInfo, &CInletSystemStatus::GetStatusInfo},
        {&CInletSystemStatus::SetStopText, &CInletSystemStatus::GetStopText},
    };
    for (auto [set, get] : texts) {
        CInletSystemStatus s;
        (s.*set)(long600);
        // The text is cut without an error: of 600 characters the first 511 remain.
        EXPECT_EQ((s.*get)(), long600.substr(0, 511));
        // A shorter text afterwards leaves nothing of the longer one behind.
        (s.*set)("short");
        EXPECT_EQ((s.*get)(), "short");
    }
}

TEST(InletStatus, ReferenceAccessorsWriteTheRecord) {
    CInletSystemStatus s;
    s.GetFlow() = 1.5f;
    s.GetLamp() = 1;
    s.DADAcquiring() = 1;
    s.SampleTemperature() = 4.0f;
    // Reads the members directly to show that the accessors return references into the record and
    // not copies.
    EXPECT_EQ(s.m_flow, 1.5f);
    EXPECT_EQ(s.m_lamp, 1);
    EXPECT_EQ(s.m_dadAcquiring, 1);
    EXPECT_EQ(s.m_sampleTemperature, 4.0f);
}

TEST(InletStatus, CopyAndAssignmentCopyEveryMemberAndAllTexts) {
    CInletSystemStatus a;
    a.GetRunning() = 1;
    a.GetError() = -1;
    a.GetTime() = 3.25f;
    a.GetPercentC() = 12.5f;
    a.GetTemperatureRight() = 30.0f;
    a.SetNotReadyInfo("not ready");
    // 511 characters is the longest text the record keeps, so a copy that lost the end of the
    // buffer would show here.
    a.SetErrorInfo(std::string(511, 'e'));
    a.SetStatusInfo("status");
    a.SetStopText("stopped");
    CInletSystemStatus b(a);
    EXPECT_TRUE(b == a);
    CInletSystemStatus c;
    c = a;
    EXPECT_TRUE(c == a);
    EXPECT_EQ(c.GetErrorInfo(), std::string(511, 'e'));
}

// Two fresh records can be equal only if their whole content is set on construction; leftover
// bytes in a text buffer must not count.
TEST(InletStatus, FreshRecordsAreEqualAndDifferOnlyByStopText) {
    CInletSystemStatus a, b;
    EXPECT_TRUE(a == b);
    b.SetStopText("x");
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
}

TEST(InletStatus, EqualityLooksAtEveryNumber) {
    CInletSystemStatus base;
    // Applies one change to a fresh record and tells whether it then compares unequal to base. A
    // member left out of the comparison makes this return false.
    auto differs = [&](auto change) {
        CInletSystemStatus other;
        change(other);
        return !(base == other);
    };
    EXPECT_TRUE(differs([](CInletSystemStatus& s) { s.GetTemperatureLeft() = 1; }));
    EXPECT_TRUE(differs([](CInletSystemStatus& s) { s.GetDadScan() = 1; }));
    EXPECT_TRUE(differs([](CInletSystemStatus& s) { s.GetLowPressure() = 1; }));
    EXPECT_TRUE(differs([](CInletSystemStatus& s) { s.GetPercentD() = 1; }));
    EXPECT_TRUE(differs([](CInletSystemStatus& s) { s.SetNotReadyInfo("n"); }));
}

struct ErrorMerge {
    int left, right, expected;
};

// The codes rank by precedence and not by size. A 0 on either side wins, then a 1, then a -1;
// otherwise the left value stays. So 1 with 0 gives 0, 3 with 1 gives 1, 5 with -1 gives -1, and 5
// with 7 gives 5. The pairs are tried in both orders because only the last rule depends on the
// side.
TEST(InletStatusMerge, ErrorFollowsZeroThenOneThenMinusOneThenOwnValue) {
    const ErrorMerge cases[] = {
        {1, 0, 0},   {0, 1, 0}, {0, 0, 0}, {1, -1, 1}, {-1, 1, 1},   {-1, 5, -1},
        {5, -1, -1}, {5, 7, 5}, {7, 5, 7}, {1, 1, 1},  {-1, -1, -1}, {3, 1, 1},
    };
    for (const auto& c : cases) {
        CInletSystemStatus a, b;
        a.GetError() = c.left;
        b.GetError() = c.right;
        a |= b;
        EXPECT_EQ(a.GetError(), c.expected) << c.left << " |= " << c.right;
    }
}

TEST(InletStatusMerge, YesNoStatesBecomeOneWhenEitherIsSet) {
    using Field = int& (CInletSystemStatus::*)();
    // These accessors return int references, so the loop can set and read the states through one
    // pointer type.
    const Field fields[] = {&CInletSystemStatus::GetRunning,   &CInletSystemStatus::GetPostRunning,
                            &CInletSystemStatus::GetNotReady,  &CInletSystemStatus::GetWashOn,
                            &CInletSystemStatus::GetInjecting, &CInletSystemStatus::GetPumpOn,
                            &CInletSystemStatus::GetLamp,      &CInletSystemStatus::DADAcquiring};
    // A nonzero value on either side becomes exactly 1, so 7 and -2 are both normalised and not
    // copied; two zeros stay 0. This is the reverse of the error code, where 0 wins.
    for (Field f : fields) {
        CInletSystemStatus a, b;
        (b.*f)() = 7;
        a |= b;
        EXPECT_EQ((a.*f)(), 1);
        CInletSystemStatus c, d;
        (c.*f)() = -2;
        c |= d;
        EXPECT_EQ((c.*f)(), 1);
        CInletSystemStatus e, g;
        e |= g;
        EXPECT_EQ((e.*f)(), 0);
    }
}

TEST(InletStatusMerge, LeavesValuesAndTextsOfTheLeftRecordUntouched) {
    CInletSystemStatus left;  // freshly constructed
    CInletSystemStatus right;
    // Each value set here differs from a fresh record's, so one that leaked into left would be
    // noticed.
    right.GetFlow() = 2.0f;
    right.GetPercentA() = 10.0f;
    right.GetPercentB() = 90.0f;
    right.GetTime() = 5.0f;
    right.GetHighPressure() = 120.0f;
    right.GetDadScan() = 1;
    right.SetErrorInfo("right error");
    right.SetStopText("right stop");
    left |= right;
    EXPECT_EQ(left.GetFlow(), 0.0f);
    EXPECT_EQ(left.GetPercentA(), 100.0f);
    EXPECT_EQ(left.GetPercentB(), 0.0f);
    EXPECT_EQ(left.GetTime(), 0.0f);
    EXPECT_EQ(left.GetHighPressure(), 0.0f);
    EXPECT_EQ(left.GetDadScan(), 0);
    EXPECT_EQ(left.GetErrorInfo(), "");
    EXPECT_EQ(left.GetStopText(), "");
}

}  // namespace
}  // namespace ostrel
