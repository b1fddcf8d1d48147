// The timetable arithmetic of a pump run: segments between gradient points, chained points,
// holding after the last point, runs without points, events, whole-second steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pumps/ostrel_control_events.h"

namespace ostrel {
namespace {

// Builds methods in memory from short lists of points and events, takes a timetable through them
// at chosen times and compares the flows and contact actions with hand-worked values. MakeMethod
// supplies the method, TimetableRun prepares it and makes the steps, and the tests then read the
// per-output results from the status and the current segment from the timetable's own fields.
// Preparation has to come before the first step, because it sets the starting values and the
// counts. Times are in minutes throughout.
struct Point {
    float time, flow, a, b;
};
struct Event {
    float time;
    int type, action;
};

// The initial conditions are set apart from the points, so a test without points can still choose
// its flow and A share. B gets the rest up to 100 %, and the points give the third and fourth
// outputs a share of 0.
COstrelMethod MakeMethod(const std::vector<Point>& points, const std::vector<Event>& events = {},
                         float initialFlow = 1.0f, float initialA = 100.0f) {
    COstrelMethod method;
    method.m_initial.initialFlow = initialFlow;
    method.m_initial.stopTime = 30.0f;
    method.m_initial.initialPercent[0] = initialA;
    method.m_initial.initialPercent[1] = 100.0f - initialA;
    for (const Point& p : points) method.m_gradient.Add(CGradient(p.time, p.flow, p.a, p.b, 0, 0));
    for (const Event& e : events)
        method.m_events.Add(
            CExternalEvent(e.time, static_cast<EventType>(e.type), static_cast<ActionType>(e.action)));
    return method;
}

// The state of one run: prepared, then advanced step by step as the gradient thread does.
struct TimetableRun {
    COstrelControlEvents events;
    COstrelPumpStatus status;
    int gradientCount = 0, eventCount = 0;
    // Both start at -1, before the first entry. While entries remain, an index names the last one
    // passed; once all are passed it equals the count.
    int gradientIndex = -1, eventIndex = -1;

    explicit TimetableRun(const COstrelMethod& method) {
        // A non-fatal check, because gtest's ASSERT macros return from the function and so cannot
        // be used in a constructor.
        EXPECT_EQ(events.PrepareRun(method, status, gradientCount, eventCount), 1);
    }
    void Step(float t) {
        // Advance must come first: it selects the segment that t falls in, and Interpolate then
        // works out the flows on that segment.
        events.Advance(t, gradientIndex, eventIndex, status);
        // Without points there is no line to follow, so the flows set by PrepareRun stay as they
        // are.
        if (gradientCount > 0) events.Interpolate(t, status);
    }
};

// The factor is 1/60 rounded slightly up, so whole steps reach the timetable's times instead of
// stopping just short: 30 s gives 0.5, which an event at 0.5 min needs in order to fire on that
// step.
float Minutes(int seconds) {
    return static_cast<float>(seconds) * 0.016666668f;
}

// ---- the two-point example, at several times ----

struct TwoPointCase {
    float t;
    // Here a and b are flows and not percentages: the share at time t multiplied by the total at
    // time t.
    float total, a, b;
};

class TwoPointGradient : public ::testing::TestWithParam<TwoPointCase> {};

TEST_P(TwoPointGradient, FlowAndSharesFollowTheLineBetweenThePoints) {
    const TwoPointCase& c = GetParam();
    TimetableRun run(MakeMethod({{0, 1.0f, 100, 0}, {10, 2.0f, 50, 50}}));
    run.Step(c.t);
    EXPECT_NEAR(run.events.m_currentFlow, c.total, 1e-5);
    EXPECT_NEAR(run.status.m_flow[0], c.a, 1e-5);
    EXPECT_NEAR(run.status.m_flow[1], c.b, 1e-5);
    EXPECT_EQ(run.status.m_flow[2], 0.0f);
    EXPECT_EQ(run.status.m_flow[3], 0.0f);
}

// At 2.5 min a quarter of the segment has passed: the total is 1.25 and A's share 87.5 %, so A
// delivers 1.09375. The case at 25 min lies beyond the last point and expects the values of 10
// min.
INSTANTIATE_TEST_SUITE_P(Times, TwoPointGradient,
                         ::testing::Values(TwoPointCase{0.0f, 1.0f, 1.0f, 0.0f},
                                           TwoPointCase{5.0f, 1.5f, 0.75f * 1.5f, 0.25f * 1.5f},
                                           TwoPointCase{2.5f, 1.25f, 0.875f * 1.25f, 0.125f * 1.25f},
                                           TwoPointCase{10.0f, 2.0f, 1.0f, 1.0f},
                                           TwoPointCase{25.0f, 2.0f, 1.0f, 1.0f}));

TEST(ControlEvents, PrepareRunTakesTheFirstPointAndClearsTheSlopes) {
    TimetableRun run(MakeMethod({{0, 1.5f, 80, 20}, {10, 2.0f, 50, 50}}));
    EXPECT_EQ(run.gradientCount, 2);
    // 80 % of 1.5 is 1.2. The share slopes and intercepts checked below stay 0 until a step
    // selects the first segment.
    EXPECT_FLOAT_EQ(run.status.m_flow[0], 1.2f);
    EXPECT_FLOAT_EQ(run.status.m_flow[1], 0.3f);
    EXPECT_EQ(run.events.m_pointTime, 0.0f);
    EXPECT_EQ(run.events.m_pointFlow, 1.5f);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(run.events.m_shareSlope[i], 0.0f);
        EXPECT_EQ(run.events.m_shareIntercept[i], 0.0f);
    }
}

TEST(ControlEvents, AFirstPointLaterThanZeroHoldsFromTimeZero) {
    TimetableRun run(MakeMethod({{2, 1.5f, 80, 20}, {10, 2.0f, 50, 50}}));
    run.Step(Minutes(1));
    EXPECT_EQ(run.gradientIndex, 0);
    // On the line from the first point, taken at time 0, to the second.
    const float t = Minutes(1);
    // The divisor is 10 and not 8, since the segment starts at time 0 although the point says 2
    // min.
    const float total = 1.5f + 0.5f * t / 10.0f;
    EXPECT_NEAR(run.events.m_currentFlow, total, 1e-5);
    EXPECT_NEAR(run.status.m_flow[0], (80.0f - 30.0f * t / 10.0f) * 0.01f * total, 1e-5);
    EXPECT_GT(run.status.m_flow[0] + run.status.m_flow[1], 1.4f);
}

// ---- several points within one step ----

TEST(ControlEvents, PointsPassedWithinOneStepAreChainedAndTheSegmentEndsAtTheNextPoint) {
    TimetableRun run(
        MakeMethod({{0, 1.0f, 100, 0}, {0.005f, 1.2f, 90, 10}, {0.01f, 2.0f, 50, 50}, {10, 3.0f, 0, 100}}));
    // One second is about 0.0167 min, so this single step passes the points at 0, 0.005 and 0.01.
    // The index ends at 2, and m_pointTime holds the end of the segment, not its start.
    run.Step(Minutes(1));
    EXPECT_EQ(run.gradientIndex, 2);
    EXPECT_FLOAT_EQ(run.events.m_pointTime, 10.0f);
    EXPECT_FLOAT_EQ(run.events.m_segmentStartTime, 0.01f);
    EXPECT_FLOAT_EQ(run.events.m_segmentStartFlow, 2.0f);
    // On the line from (0.01 min, 2.0, 50 %) to (10 min, 3.0, 0 %).
    const float t = Minutes(1);
    const float total = 2.0f + (t - 0.01f) / (10.0f - 0.01f);
    const float shareA = 50.0f - 50.0f * (t - 0.01f) / (10.0f - 0.01f);
    EXPECT_NEAR(run.events.m_currentFlow, total, 1e-4);
    EXPECT_NEAR(run.status.m_flow[0], shareA * 0.01f * total, 1e-4);
}

TEST(ControlEvents, AStepChangeAtOneTimeTakesTheLaterPointsValues) {
    TimetableRun run(
        MakeMethod({{0, 1.0f, 100, 0}, {5, 1.0f, 100, 0}, {5, 3.0f, 0, 100}, {10, 3.0f, 0, 100}}));
    run.Step(4.0f);
    EXPECT_FLOAT_EQ(run.status.m_flow[0], 1.0f);
    // The two points at 5 min form a segment of no length, over which no slope can be divided out.
    // The step has to go on to the segment from 5 to 10 min, whose start already has 3.0 and all
    // B.
    run.Step(5.0f);
    EXPECT_FLOAT_EQ(run.events.m_currentFlow, 3.0f);
    EXPECT_FLOAT_EQ(run.status.m_flow[0], 0.0f);
    EXPECT_FLOAT_EQ(run.status.m_flow[1], 3.0f);
}

// ---- after the last point ----

TEST(ControlEvents, AfterTheLastPointFlowAndSharesHold) {
    TimetableRun run(MakeMethod({{0, 1.0f, 100, 0}, {1, 2.0f, 40, 60}}));
    for (int s = 1; s <= 60; ++s) run.Step(Minutes(s));
    EXPECT_EQ(run.gradientIndex, 2);  // the count: past the last point
    // With slopes of 0 the time no longer matters, which is why the later steps can be compared
    // for exact equality.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run.events.m_shareSlope[i], 0.0f);
    EXPECT_EQ(run.events.m_flowSlope, 0.0f);
    const float a = run.status.m_flow[0], b = run.status.m_flow[1];
    EXPECT_NEAR(a, 0.8f, 1e-5);
    EXPECT_NEAR(b, 1.2f, 1e-5);
    for (int s = 61; s <= 600; s += 37) {
        run.Step(Minutes(s));
        EXPECT_EQ(run.status.m_flow[0], a);
        EXPECT_EQ(run.status.m_flow[1], b);
    }
}

TEST(ControlEvents, NextSegmentWithTheLastPointRepeatedCollapsesToIt) {
    COstrelControlEvents events;
    COstrelPumpStatus status;
    int g = 0, e = 0;
    events.PrepareRun(MakeMethod({{0, 1.0f, 100, 0}, {1, 2.0f, 40, 60}}), status, g, e);
    events.NextSegment(0);
    EXPECT_NE(events.m_flowSlope, 0.0f);
    // The first call ended at the last point, so this one starts and ends there. The slopes become
    // 0 and the intercepts take the point's own values.
    events.NextSegment(0);
    EXPECT_EQ(events.m_flowSlope, 0.0f);
    EXPECT_EQ(events.m_flowIntercept, 2.0f);
    EXPECT_EQ(events.m_shareIntercept[0], 40.0f);
    EXPECT_EQ(events.m_shareIntercept[1], 60.0f);
}

// ---- without points ----

TEST(ControlEvents, WithoutPointsTheInitialConditionsHold) {
    TimetableRun run(MakeMethod({}, {}, 1.5f, 70.0f));
    EXPECT_EQ(run.gradientCount, 0);
    EXPECT_FLOAT_EQ(run.events.m_currentFlow, 1.5f);
    EXPECT_FLOAT_EQ(run.status.m_flow[0], 1.05f);
    EXPECT_FLOAT_EQ(run.status.m_flow[1], 0.45f);
    // The whole status is kept for comparison, so a change in anything its equality covers fails
    // the test, not just one in the flows.
    COstrelPumpStatus before = run.status;
    for (int s = 1; s < 300; s += 17) run.Step(Minutes(s));
    EXPECT_EQ(run.status, before);
}

// ---- events ----

TEST(ControlEvents, WithoutEventsEveryActionIsCleared) {
    COstrelControlEvents events;
    COstrelPumpStatus status;
    // Filled with another value first, so the check shows that PrepareRun does the clearing.
    for (int& a : status.m_action) a = 1;
    int g = 0, e = 0;
    events.PrepareRun(MakeMethod({}), status, g, e);
    EXPECT_EQ(e, 0);
    for (int a : status.m_action) EXPECT_EQ(a, COstrelPumpStatus::kNoAction);
}

TEST(ControlEvents, EventsAtTimeZeroAreAppliedByPrepareRun) {
    TimetableRun run(MakeMethod({}, {{0, 0, ACTION_PULSE}, {0, 2, ACTION_CLOSE}, {1, 1, ACTION_OPEN}}));
    // The count covers the whole list, including the two events already applied; the one at 1 min
    // must not show yet.
    EXPECT_EQ(run.eventCount, 3);
    EXPECT_EQ(run.status.m_action[0], ACTION_PULSE);
    EXPECT_EQ(run.status.m_action[1], COstrelPumpStatus::kNoAction);
    EXPECT_EQ(run.status.m_action[2], ACTION_CLOSE);
    EXPECT_EQ(run.status.m_action[3], COstrelPumpStatus::kNoAction);
}

struct EventStepCase {
    float t;
    int expectedIndex;
    // Expected after the step, for outputs 1 to 4. Nothing is sent here, so an action stays
    // pending in the later rows until another event on the same output replaces it.
    int actions[4];
};

TEST(ControlEvents, EventsFireWhenTheirTimeHasCome) {
    const COstrelMethod method = MakeMethod(
        {}, {{0, 0, ACTION_CLOSE}, {0.5f, 1, ACTION_PULSE}, {0.5f, 3, ACTION_CLOSE}, {2, 0, ACTION_OPEN}});
    // The event at time 0 was applied by PrepareRun and went out with the first send: the steps
    // pass it without setting it again.
    const EventStepCase steps[] = {
        {Minutes(1), 0, {3, 3, 3, 3}},
        {Minutes(29), 0, {3, 3, 3, 3}},
        {Minutes(30), 2, {3, ACTION_PULSE, 3, ACTION_CLOSE}},
        {Minutes(119), 2, {3, ACTION_PULSE, 3, ACTION_CLOSE}},
        {Minutes(120), 4, {ACTION_OPEN, ACTION_PULSE, 3, ACTION_CLOSE}},
        {Minutes(500), 4, {ACTION_OPEN, ACTION_PULSE, 3, ACTION_CLOSE}},
    };
    TimetableRun run(method);
    // Output 1 would show ACTION_CLOSE again if a step repeated the event at time 0.
    for (int& a : run.status.m_action) a = COstrelPumpStatus::kNoAction;  // as after the first send
    for (const EventStepCase& c : steps) {
        run.Step(c.t);
        EXPECT_EQ(run.eventIndex, c.expectedIndex) << "t = " << c.t;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(run.status.m_action[i], c.actions[i]) << "t = " << c.t << " output " << i + 1;
    }
}

TEST(ControlEvents, AnEventSetsThePendingActionOfItsOwnOutputOnly) {
    for (int type = CONTACT_OUTPUT_1; type <= CONTACT_OUTPUT_4; ++type) {
        // A fresh status for each type keeps an earlier action from hiding a wrong output. The
        // comparison with i relies on the contact types counting from 0 in output order.
        COstrelControlEvents events;
        COstrelPumpStatus status;
        events.ApplyEvent(status, CExternalEvent(0, static_cast<EventType>(type), ACTION_PULSE));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(status.m_action[i], i == type ? ACTION_PULSE : COstrelPumpStatus::kNoAction) << type;
    }
}

// ---- whole-second steps ----

TEST(ControlEvents, StepsInWholeSecondsMoveTheMinuteInSixtieths) {
    TimetableRun run(MakeMethod({{0, 1.0f, 100, 0}, {1, 2.0f, 50, 50}}));
    // Lower than any flow, so the first comparison passes.
    float previousB = -1;
    for (int s = 1; s <= 60; ++s) {
        const float t = Minutes(s);
        EXPECT_NEAR(t, s / 60.0, 1e-6);
        run.Step(t);
        // B's flow is the product of two rising lines, so it must grow at each step: at 30 s, 25 %
        // of 1.5 gives 0.375.
        const double total = 1.0 + t, shareB = 50.0 * t;
        EXPECT_NEAR(run.status.m_flow[1], shareB * 0.01 * total, 1e-4) << s << " s";
        EXPECT_GT(run.status.m_flow[1], previousB);
        previousB = run.status.m_flow[1];
    }
}

TEST(ControlEvents, PrepareRunFromAMissingFileFails) {
    COstrelControlEvents events;
    COstrelPumpStatus status;
    // Neither count would be 7 by chance, so the checks below show that a failed load leaves the
    // caller's values alone.
    int g = 7, e = 7;
    EXPECT_EQ(events.PrepareRun("/nonexistent/method.json", status, g, e), 0);
    EXPECT_EQ(g, 7);
    EXPECT_EQ(e, 7);
}

}  // namespace
}  // namespace ostrel
