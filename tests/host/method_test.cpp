#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/exp_record.h"
#include "host/ostrel_method.h"
#include "host/security_access.h"
#include "platform/trace_sink.h"
#include "support/test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(OSTREL_SOURCE_DIR) / "examples" / "methods";

// Puts body behind the two fields that a method must have. The comma is added only for a body with
// content, since JSON does not allow one before the closing brace.
std::string Wrap(const std::string& body) {
    return "{\"format\": \"ostrel-method\", \"version\": 1" + (body.empty() ? "" : ", " + body) + "}";
}

// Uses EXPECT and not ASSERT because ASSERT cannot be used in a function that returns a value.
// After a failed load the caller still gets a method and goes on, so more failures may follow the
// first.
COstrelMethod LoadExample(const std::string& name) {
    COstrelMethod m;
    EXPECT_EQ(m.LoadFromFile((kExamples / name).string()), 1) << m.GetLoadError();
    return m;
}

TEST(MethodExamples, EveryExampleLoads) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(kExamples)) {
        if (entry.path().extension() != ".json") continue;
        COstrelMethod m;
        EXPECT_EQ(m.LoadFromFile(entry.path().string()), 1) << m.GetLoadError();
        ++count;
    }
    // Without this lower bound, a directory with no .json files would pass the test having loaded
    // nothing.
    EXPECT_GE(count, 3);
}

TEST(MethodExamples, PumpGradientMethodHoldsItsTables) {
    COstrelMethod m = LoadExample("pump_gradient.json");
    EXPECT_DOUBLE_EQ(m.GetRunLength(), 15.0);
    EXPECT_FLOAT_EQ(m.GetInitialFlow(), 1.0f);
    EXPECT_FLOAT_EQ(m.GetInitialPercent(0), 95.0f);
    EXPECT_FLOAT_EQ(m.GetInitialPercent(1), 5.0f);
    EXPECT_EQ(m.GetRefillTime(0), 100);
    EXPECT_EQ(m.GetCompressibility(1), 46);
    EXPECT_EQ(m.GetPressureMonitoring(), 1);
    EXPECT_EQ(m.GetLowerPressureLimit(), 5);
    EXPECT_EQ(m.GetUpperPressureLimit(), 350);

    CGradientTable gradient = m.GetGradientTable();
    // Stops the test here if the count is wrong, because the entry checks below depend on it.
    ASSERT_EQ(gradient.GetCount(), 4);
    CGradient point;
    ASSERT_EQ(gradient.GetTableEntry(1, point), 1);
    EXPECT_FLOAT_EQ(point.GetTime(), 10.0f);
    EXPECT_FLOAT_EQ(point.GetFlow(), 1.0f);
    EXPECT_FLOAT_EQ(point.GetPercentA(), 5.0f);
    EXPECT_FLOAT_EQ(point.GetPercentB(), 95.0f);
    // Entries count from 0, so 4 is one past the last of four and the call returns 0.
    EXPECT_EQ(gradient.GetTableEntry(4, point), 0);

    CEventTable events = m.GetEventTable();
    ASSERT_EQ(events.GetCount(), 3);
    // The search needs both time and event to match and returns the position, or -1. The file
    // switches contact 1 at 0.0 in entry 0 and contact 2 at 14.0 in entry 2, so contact 2 at 0.0
    // finds nothing.
    EXPECT_EQ(events.FindTableEntry(0.0f, CONTACT_OUTPUT_1), 0);
    EXPECT_EQ(events.FindTableEntry(0.0f, CONTACT_OUTPUT_2), -1);
    EXPECT_EQ(events.FindTableEntry(14.0f, CONTACT_OUTPUT_2), 2);
    CExternalEvent event;
    ASSERT_EQ(events.GetTableEntry(0, event), 1);
    EXPECT_EQ(event.Event(), CONTACT_OUTPUT_1);
    EXPECT_EQ(event.Action(), ACTION_PULSE);
    EXPECT_FLOAT_EQ(event.Time(), 0.0f);
}

TEST(MethodExamples, AutosamplerMethodHasEveryTaskKind) {
    COstrelMethod m = LoadExample("autosampler_all_tasks.json");
    std::set<std::string> kinds;
    for (int i = 0; i < m.GetTaskCount(); ++i) kinds.insert(m.TaskEntry(i)->GetTaskType());
    for (const auto& name : KnownTaskTypes()) EXPECT_EQ(kinds.count(name), 1u) << name;

    EXPECT_EQ(m.GetSyringeSize1(), 500);
    EXPECT_EQ(m.GetSyringeSize2(), 500);
    EXPECT_FLOAT_EQ(m.GetInjectionVolume(), 10.0f);
    EXPECT_EQ(m.GetAirGap1(), 2);
    EXPECT_EQ(m.GetUseLeftRinse(), 1);
    EXPECT_EQ(m.GetUseRightRinse(), 0);
    EXPECT_FLOAT_EQ(m.GetInjectionInterval(), 30.0f);

    const CSingleTask* nmr = m.TaskEntry(11);
    ASSERT_NE(nmr, nullptr);
    EXPECT_EQ(nmr->GetTaskType(), "NMR Injection");
    EXPECT_EQ(nmr->GetNmrVolume(), 150);
    EXPECT_EQ(nmr->GetDmsoVolume(), 100);
    EXPECT_EQ(nmr->GetProductDirectory(), "C:\\NMR\\DATA");
    const CSingleTask* rinse = m.TaskEntry(2);
    EXPECT_EQ(rinse->GetRinseVolume(), 250);
    EXPECT_EQ(rinse->GetNeedleDepth(), 3);
    EXPECT_EQ(m.TaskEntry(m.GetTaskCount()), nullptr);
    EXPECT_EQ(m.TaskEntry(-1), nullptr);
}

TEST(MethodExamples, UVMethodHoldsTheDetectorPage) {
    COstrelMethod m = LoadExample("uv_detector.json");
    EXPECT_EQ(m.GetUVWavelength(), 254);
    EXPECT_FLOAT_EQ(m.GetUVSettingP1(), 0.5f);
    EXPECT_FLOAT_EQ(m.GetUVSettingP3(), 2.0f);
}

TEST(MethodDefaults, OmittedFieldsTakeTheDocumentedDefaults) {
    COstrelMethod m;
    ASSERT_EQ(m.LoadFromText(Wrap("\"tasks\": [{\"type\": \"Wait for Time\"}]"), "d.json"), 1)
        << m.GetLoadError();
    EXPECT_FLOAT_EQ(m.GetInitialFlow(), 0.0f);
    EXPECT_DOUBLE_EQ(m.GetRunLength(), 0.0);
    EXPECT_FLOAT_EQ(m.GetInitialPercent(0), 100.0f);
    EXPECT_FLOAT_EQ(m.GetInitialPercent(3), 0.0f);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(m.GetRefillTime(p), 100);
        EXPECT_EQ(m.GetCompressibility(p), 46);
        EXPECT_FLOAT_EQ(m.GetHeadInletPressure(p), 0.0f);
        EXPECT_EQ(m.GetUsingMixer(p), 0);
        EXPECT_FLOAT_EQ(m.GetMixerVol(p), 0.0f);
        EXPECT_EQ(m.GetLowPress(p), 0);
    }
    EXPECT_EQ(m.GetGradientTable().GetCount(), 0);
    EXPECT_EQ(m.GetEventTable().GetCount(), 0);
    EXPECT_EQ(m.GetLowerPressureLimit(), 0);
    EXPECT_EQ(m.GetUpperPressureLimit(), 100);
    EXPECT_EQ(m.GetPressureMonitoring(), 0);
    EXPECT_EQ(m.GetUVWavelength(), 190);
    EXPECT_FLOAT_EQ(m.GetUVSettingP1(), 0.001f);
    EXPECT_FLOAT_EQ(m.GetUVSettingP3(), 4.0f);
    EXPECT_EQ(m.GetSyringeSize1(), 500);
    EXPECT_EQ(m.GetSyringeSize2(), 500);
    EXPECT_FLOAT_EQ(m.GetPrimeDispenseFlow(), 5.0f);
    EXPECT_EQ(m.GetVialReference(), "");
    const CSingleTask* t = m.TaskEntry(0);
    ASSERT_NE(t, nullptr);
    EXPECT_FLOAT_EQ(t->GetWaitTime(), 0.0f);
    EXPECT_EQ(t->GetRinseStation(), 1);
    EXPECT_EQ(t->GetContactNumber(), 1);
    EXPECT_FLOAT_EQ(t->GetAspirateFlow(), 1.0f);
    EXPECT_EQ(m.GetStatus().GetRunning(), 0);
    // Out-of-range pump positions read as 0.
    EXPECT_EQ(m.GetUsingMixer(4), 0);
    EXPECT_FLOAT_EQ(m.GetInitialPercent(-1), 0.0f);
}

TEST(MethodDefaults, GivenSharesMakeTheOmittedOnesZeroAndPointFlowDefaultsToInitialFlow) {
    COstrelMethod m;
    ASSERT_EQ(m.LoadFromText(Wrap("\"initial\": {\"flow\": 0.8, \"percentB\": 60, \"percentC\": 40},"
                                  "\"gradient\": [{\"time\": 0, \"percentD\": 100}]"),
                             "s.json"),
              1)
        << m.GetLoadError();
    // One given share is enough to switch off the default of 100 for A. With B at 60 and C at 40
    // the omitted A counts as 0; left at 100 it would bring the sum to 200.
    EXPECT_FLOAT_EQ(m.GetInitialPercent(0), 0.0f);
    EXPECT_FLOAT_EQ(m.GetInitialPercent(1), 60.0f);
    CGradient g;
    m.GetGradientTable().GetTableEntry(0, g);
    // The point names no flow, so it takes the 0.8 of the initial conditions, not the 0.0 a method
    // starts with.
    EXPECT_FLOAT_EQ(g.GetFlow(), 0.8f);
    EXPECT_FLOAT_EQ(g.GetPercentD(), 100.0f);
    EXPECT_FLOAT_EQ(g.GetPercentA(), 0.0f);
}

struct BadMethod {
    const char* body;   // inside the top-level object (after format and version)
    const char* error;  // expected error text after "bad.json: "
};

// One test body serves two tables: general faults, and values outside an instrument's range. A new
// bad value needs only a new row in one of them.
class MethodRejects : public ::testing::TestWithParam<BadMethod> {};

TEST_P(MethodRejects, NamesFileFieldAndReason) {
    const BadMethod& c = GetParam();
    COstrelMethod m;
    EXPECT_EQ(m.LoadFromText(Wrap(c.body), "bad.json"), 0);
    // Compares the whole message, so a change of wording in the loader has to be followed in the
    // tables.
    EXPECT_EQ(m.GetLoadError(), std::string("bad.json: ") + c.error);
    // Called without an object, this returns the text of the latest failed load.
    EXPECT_EQ(COstrelMethod::GetLastError(), m.GetLoadError());
}

// Paths in the messages count list entries from 0, so the third gradient point is gradient[2]. A
// field's own range is checked before the sum of the shares: -1 and 101 add up to 100, yet the
// error names percentA as below 0. The sum has little slack, since 100.02 and 99.9 are both
// refused. Times may not go back from one entry to the next, and task type names must match in
// case as well.
INSTANTIATE_TEST_SUITE_P(
    Table, MethodRejects,
    ::testing::Values(
        BadMethod{"\"gradient\": [{\"time\": 0, \"flow\": 1, \"percentA\": 100}, "
                  "{\"time\": 1, \"flow\": 1, \"percentA\": 100}, "
                  "{\"time\": 2, \"flow\": 1, \"percentA\": 140}]",
                  "gradient[2].percentA: 140 is above 100"},
        BadMethod{"\"gradient\": [{\"time\": 0, \"percentA\": 50, \"percentB\": 40}]",
                  "gradient[0]: percentA to percentD add up to 90, not 100"},
        BadMethod{"\"gradient\": [{\"time\": 0, \"percentA\": 50, \"percentB\": 50.02}]",
                  "gradient[0]: percentA to percentD add up to 100.02, not 100"},
        BadMethod{"\"gradient\": [{\"time\": 0, \"percentA\": -1, \"percentB\": 101}]",
                  "gradient[0].percentA: -1 is below 0"},
        BadMethod{"\"gradient\": [{\"time\": 2, \"percentA\": 100}, {\"time\": 1, \"percentA\": 100}]",
                  "gradient[1].time: 1 is before the time of gradient[0] (2)"},
        BadMethod{"\"gradient\": [{\"percentA\": 100}]", "gradient[0].time: is required"},
        BadMethod{"\"gradient\": [{\"time\": 0}]", "gradient[0]: needs the shares percentA to percentD"},
        BadMethod{"\"gradient\": [{\"time\": 0, \"flow\": -0.5, \"percentA\": 100}]",
                  "gradient[0].flow: -0.5 is below 0"},
        BadMethod{"\"gradient\": {\"time\": 0}", "gradient: must be a list, not {\"time\":0}"},
        BadMethod{"\"initial\": {\"flow\": -1}", "initial.flow: -1 is below 0"},
        BadMethod{"\"initial\": {\"stopTime\": -2}", "initial.stopTime: -2 is below 0"},
        BadMethod{"\"initial\": {\"percentA\": 99.9}",
                  "initial: percentA to percentD add up to 99.9, not 100"},
        BadMethod{"\"events\": [{\"time\": 0, \"event\": 4, \"action\": 0}]",
                  "events[0].event: 4 is above 3"},
        BadMethod{"\"events\": [{\"time\": 0, \"event\": 0, \"action\": 3}]",
                  "events[0].action: 3 is above 2"},
        BadMethod{"\"events\": [{\"time\": 0, \"event\": 0}]", "events[0].action: is required"},
        BadMethod{"\"events\": [{\"time\": 5, \"event\": 0, \"action\": 0}, "
                  "{\"time\": 4.5, \"event\": 1, \"action\": 0}]",
                  "events[1].time: 4.5 is before the time of events[0] (5)"},
        BadMethod{"\"tasks\": [{\"type\": \"Inject Everything\"}]",
                  "tasks[0].type: \"Inject Everything\" is not a known task type"},
        BadMethod{"\"tasks\": [{\"type\": \"inject total loop\"}]",
                  "tasks[0].type: \"inject total loop\" is not a known task type"},
        BadMethod{"\"tasks\": [{\"rinseVolume\": 5}]", "tasks[0].type: is required"},
        BadMethod{"\"tasks\": [{\"type\": \"Rinse Inside Needle\", \"rinseVolume\": 2.5}]",
                  "tasks[0].rinseVolume: 2.5 is not a whole number"},
        BadMethod{"\"tasks\": [{\"type\": \"Wait for Time\", \"waitTime\": -1}]",
                  "tasks[0].waitTime: -1 is below 0"},
        BadMethod{"\"tasks\": [{\"type\": \"Wait for Contact\", \"contactNumber\": 9}]",
                  "tasks[0].contactNumber: 9 is above 8"},
        BadMethod{"\"tasks\": [{\"type\": \"Set Electrical Contact\", \"contactAction\": 3}]",
                  "tasks[0].contactAction: 3 is above 2"},
        BadMethod{"\"tasks\": [{\"type\": \"Go to Vial\", \"flow\": 1}]", "tasks[0].flow: unknown field"},
        BadMethod{"\"sampler\": {\"syringeSize1\": 0}", "sampler.syringeSize1: 0 is below 1"},
        BadMethod{"\"sampler\": {\"syringeSize\": 100}", "sampler.syringeSize: unknown field"},
        BadMethod{"\"sampler\": {\"injectionVolume\": \"ten\"}",
                  "sampler.injectionVolume: must be a number, not \"ten\""},
        BadMethod{"\"uv\": {\"wavelength\": \"254\"}", "uv.wavelength: must be a whole number, not \"254\""},
        BadMethod{"\"uv\": {\"wavelength\": 100}", "uv.wavelength: 100 is below 190"},
        BadMethod{"\"pressure\": {\"lowerLimit\": 50, \"upperLimit\": 40}",
                  "pressure.lowerLimit: 50 is above the upper limit 40"},
        BadMethod{"\"pressure\": {\"monitoring\": 2}",
                  "pressure.monitoring: must be true, false, 0 or 1, not 2"},
        BadMethod{"\"pumps\": {\"E\": {}}", "pumps.E: unknown field"},
        BadMethod{"\"pumps\": {\"B\": {\"refillTime\": -5}}", "pumps.B.refillTime: -5 is below 0"},
        BadMethod{"\"pumps\": {\"C\": {\"mixerVolume\": -0.1}}", "pumps.C.mixerVolume: -0.1 is below 0"},
        BadMethod{"\"config\": {\"injectionInterval\": -3}", "config.injectionInterval: -3 is below 0"},
        BadMethod{"\"status\": {\"gridReference\": 5}", "status.gridReference: must be text, not 5"}));

// Holds a complete document, so the header itself can be faulty, and an error that includes the
// file name. The members are std::string because some cases are put together at run time.
struct BadTop {
    std::string text;
    std::string error;
};

// Values a driver could not put on the wire are refused where they stand in the file.
INSTANTIATE_TEST_SUITE_P(
    InstrumentRanges, MethodRejects,
    ::testing::Values(
        BadMethod{"\"initial\": {\"flow\": 1e12}", "initial.flow: 1000000000000 is above 200"},
        BadMethod{"\"initial\": {\"stopTime\": 20000}", "initial.stopTime: 20000 is above 10000"},
        BadMethod{"\"gradient\": [{\"time\": 0, \"flow\": 250, \"percentA\": 100}]",
                  "gradient[0].flow: 250 is above 200"},
        BadMethod{"\"gradient\": [{\"time\": 1e9, \"percentA\": 100}]",
                  "gradient[0].time: 1000000000 is above 10000"},
        BadMethod{"\"events\": [{\"time\": 3e38, \"event\": 0, \"action\": 0}]",
                  "events[0].time: 3e+38 is above 10000"},
        BadMethod{"\"pressure\": {\"upperLimit\": 2147483647}",
                  "pressure.upperLimit: 2147483647 is above 1000"},
        BadMethod{"\"pressure\": {\"lowerLimit\": 1001}", "pressure.lowerLimit: 1001 is above 1000"},
        BadMethod{"\"pumps\": {\"A\": {\"compressibility\": 0}}", "pumps.A.compressibility: 0 is below 1"},
        BadMethod{"\"pumps\": {\"A\": {\"compressibility\": 5000}}",
                  "pumps.A.compressibility: 5000 is above 1000"},
        BadMethod{"\"pumps\": {\"B\": {\"mixerVolume\": 3e7}}", "pumps.B.mixerVolume: 30000000 is above 100"},
        BadMethod{"\"pumps\": {\"C\": {\"headInletPressure\": 1e6}}",
                  "pumps.C.headInletPressure: 1000000 is above 100"},
        BadMethod{"\"sampler\": {\"injectionVolume\": 1e10}",
                  "sampler.injectionVolume: 10000000000 is above 25000"},
        BadMethod{"\"sampler\": {\"syringeSize2\": 100001}", "sampler.syringeSize2: 100001 is above 25000"},
        BadMethod{"\"sampler\": {\"airGap1\": 2147483647}", "sampler.airGap1: 2147483647 is above 25000"},
        BadMethod{"\"sampler\": {\"aspirateFlow\": 500}", "sampler.aspirateFlow: 500 is above 240"},
        BadMethod{"\"tasks\": [{\"type\": \"Rinse Inside Needle\", \"rinseVolume\": 2147483647}]",
                  "tasks[0].rinseVolume: 2147483647 is above 100000"},
        BadMethod{"\"tasks\": [{\"type\": \"Inject Total Loop\", \"dispenseFlow\": 1e30}]",
                  "tasks[0].dispenseFlow: 1e+30 is above 240"},
        BadMethod{"\"uv\": {\"p1\": 1e20}", "uv.p1: 1e+20 is above 1000"},
        BadMethod{"\"config\": {\"injectionInterval\": 1e9}",
                  "config.injectionInterval: 1000000000 is above 604800"}));

// What the JSON library cannot hold, and what would make the loader or its messages walk a
// value without end, is refused with the file named.
TEST(MethodRejects, NumbersBeyondADoubleAndDeepOrHugeValues) {
    // A parser or checker that calls itself for each level would exhaust the stack on 100000 of
    // them. The refusal comes at the first level too many: the outer object is level 1, the first
    // bracket stands in column 58 as level 2, so level 33 is in column 89.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // About a million characters, to show that a message quotes only the start of a value.
    const std::string longText(1 << 20, 'x');
    // The numbers overflow a double and fail in the parser itself. The last case has 20 brackets,
    // fewer than the limit of 32, so it passes the depth check and fails for its type.
    const BadTop cases[] = {
        {"{\"format\": \"ostrel-method\", \"version\": 1, \"initial\": {\"flow\": 1e400}}",
         "big.json: not valid JSON (number overflow parsing '1e400')"},
        {"{\"format\": \"ostrel-method\", \"version\": 1, \"initial\": {\"flow\": -1e400}}",
         "big.json: not valid JSON (number overflow parsing '-1e400')"},
        {"{\"format\": \"ostrel-method\", \"version\": 1, \"description\": " + deep + "}",
         "big.json: nested more than 32 levels deep at line 1, column 89"},
        {"{\"format\": \"ostrel-method\", \"version\": 1, \"uv\": " + std::string(20, '[') + "\"x" +
             longText + "\"" + std::string(20, ']') + "}",
         "big.json: uv: must be an object, not [[[[[[[[[[[[[[[[[[[[\"xxxxxxxxxxxxxxxx..."},
    };
    // The second character takes two bytes in UTF-8, so lengths in bytes and in characters differ
    // from there on.
    const std::string longKey = "k\xc3\xa9" + std::string(1 << 20, 'k');
    // Keys and values are cut by slightly different rules. The key keeps 40 bytes, here 3 and then
    // 37 times k, with the dots added after them. The quoted value is 40 bytes long with its dots:
    // 3 for the opening signs, 34 times a, and 3 dots.
    const BadTop more[] = {
        {"{\"format\": \"ostrel-method\", \"version\": 1, \"" + longKey + "\": 1}",
         "big.json: k\xc3\xa9" + std::string(37, 'k') + "...: unknown field"},
        {"{\"format\": \"ostrel-method\", \"version\": 1, \"uv\": [{\"" + std::string(39, 'a') +
             "\xc3\xa9\": 1}]}",
         "big.json: uv: must be an object, not [{\"" + std::string(34, 'a') + "..."},
    };
    for (const auto& c : more) {
        COstrelMethod m;
        EXPECT_EQ(m.LoadFromText(c.text, "big.json"), 0);
        EXPECT_EQ(m.GetLoadError(), c.error);
    }
    for (const auto& c : cases) {
        COstrelMethod m;
        EXPECT_EQ(m.LoadFromText(c.text, "big.json"), 0) << c.error;
        EXPECT_EQ(m.GetLoadError(), c.error);
    }
}

// An empty list is accepted and means the same as leaving the table out; it is not a missing
// value.
TEST(MethodDefaults, EmptyTablesAreFine) {
    COstrelMethod m;
    EXPECT_EQ(m.LoadFromText(Wrap("\"gradient\": [], \"events\": [], \"tasks\": []"), "e.json"), 1);
}

TEST(MethodRejects, TopLevelFaults) {
    // The kind of the document is checked first, then format, then version. A document of another
    // kind is thus reported as such, before its fields are judged by the rules of this format.
    const BadTop cases[] = {
        {"[]", "top.json: a method must be a JSON object"},
        {"{\"version\": 1}", "top.json: format: is required"},
        {"{\"format\": \"other\", \"version\": 1}", "top.json: format: \"other\" is not \"ostrel-method\""},
        {"{\"format\": \"ostrel-method\"}", "top.json: version: is required"},
        {"{\"format\": \"ostrel-method\", \"version\": 2}",
         "top.json: version: version 2 is not supported (this program reads version 1)"},
        {"{\"format\": \"ostrel-method\", \"version\": 1, \"extra\": 1}", "top.json: extra: unknown field"},
    };
    for (const auto& c : cases) {
        COstrelMethod m;
        EXPECT_EQ(m.LoadFromText(c.text, "top.json"), 0) << c.text;
        EXPECT_EQ(m.GetLoadError(), c.error);
    }
}

TEST(MethodRejects, MalformedJsonSaysWhere) {
    COstrelMethod m;
    EXPECT_EQ(m.LoadFromText("{\n  \"format\": \"ostrel-method\",\n  \"version\": 1,,\n}", "j.json"), 0);
    EXPECT_NE(m.GetLoadError().find("j.json: not valid JSON at line 3"), std::string::npos)
        << m.GetLoadError();
}

TEST(MethodLoading, FailedLoadKeepsThePreviousContent) {
    COstrelMethod m = LoadExample("pump_gradient.json");
    // A full copy taken before the failing load, to compare the tables against.
    COstrelMethod before = m;
    // The flow of 3 is valid and comes before the bad event. A loader that wrote fields as it read
    // them would leave the method with the new flow and the old tables.
    EXPECT_EQ(
        m.LoadFromText(
            Wrap("\"initial\": {\"flow\": 3}, \"events\": [{\"time\": 0, \"event\": 9, \"action\": 0}]"),
            "half.json"),
        0);
    EXPECT_FLOAT_EQ(m.GetInitialFlow(), 1.0f);
    EXPECT_EQ(m.GetGradientTable(), before.GetGradientTable());
    EXPECT_EQ(m.GetEventTable(), before.GetEventTable());
    EXPECT_EQ(m.GetLoadError(), "half.json: events[0].event: 9 is above 3");
}

TEST(MethodLoading, FailureIsTraced) {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The sink holds references to the mutex and the list above, so it has to be removed before
    // they go out of scope.
    platform::SetTraceSink([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });
    COstrelMethod m;
    m.LoadFromText(Wrap("\"uv\": {\"p1\": -1}"), "traced.json");
    // Removed before the list is read, so nothing can be added to it during the checks.
    platform::SetTraceSink(nullptr);
    // One failed load gives exactly one trace line, with the same text that GetLoadError returns
    // inside it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("traced.json: uv.p1: -1 is below 0"), std::string::npos);
}

TEST(MethodLoading, MissingFileFailsWithItsName) {
    test::TempHome home;
    const std::string path = (home.Path() / "absent.json").string();
    COstrelMethod m;
    EXPECT_EQ(m.LoadFromFile(path), 0);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the reason after it open.
    EXPECT_EQ(m.GetLoadError().rfind(path + ": cannot be opened", 0), 0u) << m.GetLoadError();
}

TEST(MethodLoading, ArchiveThroughTheFileClassesLoadsAndStores) {
    test::TempHome home;
    COstrelMethod original = LoadExample("autosampler_all_tasks.json");
    original.SetVialReference("A:1:3");
    // GetStatus returns a reference, so this changes the method's own status. The grid reference
    // must survive the trip through the file, which means the status block is stored with the
    // settings.
    original.GetStatus().SetGridReference("A:1:3");

    const std::string path = (home.Path() / "stored.json").string();
    {
        CFileS out;
        ASSERT_TRUE(out.Open(path, CFile::modeCreate | CFile::modeWrite));
        EXPECT_EQ(original.Archive(out, OOASObject::store), 1);
        // Closing comes before the file is opened again for reading, so the second half sees the
        // complete text.
        out.Close();
    }
    CFileS in;
    ASSERT_TRUE(in.Open(path, CFile::modeRead | CFile::shareDenyWrite));
    // The archive carries the direction itself, so the Archive overload below needs no load or
    // store argument. The file must stay open for as long as the archive reads from it.
    CArchiveS archive(&in, CArchiveS::load, 4096, nullptr);
    COstrelMethod loaded;
    // Success is tested as above 0 here, while the store call above is held to exactly 1.
    EXPECT_GT(loaded.Archive(archive), 0) << loaded.GetLoadError();
    EXPECT_EQ(loaded.m_tasks, original.m_tasks);
    EXPECT_EQ(loaded.m_sampler, original.m_sampler);
    EXPECT_EQ(loaded.m_config, original.m_config);
    EXPECT_EQ(loaded.GetStatus().GetGridReference(), "A:1:3");
}

TEST(MethodLoading, JsonRoundTripKeepsEveryPart) {
    COstrelMethod original = LoadExample("pump_gradient.json");
    // These three values differ from the defaults of 0, 0 and 190, so a field lost on the way out
    // or in could not pass by falling back to its default.
    original.m_mixer.usingMixer[2] = 1;
    original.m_mixer.mixerVolume[2] = 0.35f;
    original.m_uv.wavelength = 280;
    COstrelMethod copy;
    ASSERT_EQ(copy.LoadFromText(original.ToJsonText(), "round.json"), 1) << copy.GetLoadError();
    EXPECT_EQ(copy.m_initial, original.m_initial);
    EXPECT_EQ(copy.m_gradient, original.m_gradient);
    EXPECT_EQ(copy.m_events, original.m_events);
    EXPECT_EQ(copy.m_pressure, original.m_pressure);
    EXPECT_EQ(copy.m_mixer, original.m_mixer);
    EXPECT_EQ(copy.m_uv, original.m_uv);
    // A float of 0.35 widened to double prints as 0.3499999940395355. The writer has to give the
    // short form, so that a stored method stays readable and loads the same float again.
    EXPECT_NE(original.ToJsonText().find("\"mixerVolume\": 0.35,"), std::string::npos);
}

TEST(MethodObject, CopiesAreIndependentAndTableGettersReturnCopies) {
    COstrelMethod a = LoadExample("autosampler_all_tasks.json");
    COstrelMethod b = a;
    // TaskEntry points into the method's own list, so this write changes b. A copy that shared its
    // tasks with a would change both.
    b.TaskEntry(0)->m_rinseVolume = 1;
    // The status inside a method must be copied as well, not shared.
    b.GetStatus().SetBusy(1);
    EXPECT_EQ(a.TaskEntry(0)->GetRinseVolume(), 500);
    EXPECT_EQ(a.GetStatus().GetBusy(), 0);

    COstrelMethod c;
    c = a;
    EXPECT_EQ(c.m_tasks, a.m_tasks);

    COstrelMethod p = LoadExample("pump_gradient.json");
    CGradientTable table = p.GetGradientTable();
    // Empties the returned copy only; the method still has its four points. Changing a table
    // therefore takes more than editing what the getter returns.
    table.RemoveAll();
    EXPECT_EQ(p.GetGradientTable().GetCount(), 4);
}

TEST(MethodReport, PumpAndAutosamplerSectionsAreReadable) {
    CGenericExpRecord record;
    COstrelMethod pump = LoadExample("pump_gradient.json");
    EXPECT_EQ(pump.Print(&record, "PUMP"), 1);
    const std::string text = record.GetText();
    EXPECT_NE(text.find("Initial Flow (ml/min)   -   1.000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Pressure Limits (bar)   -   5 to 350\n"), std::string::npos);
    EXPECT_NE(text.find("Gradient Table\n"), std::string::npos);
    EXPECT_NE(text.find("       10.00          1.000     5.0    95.0     0.0     0.0\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("       12.00       2  Close\n"), std::string::npos) << text;

    CGenericExpRecord sampler;
    COstrelMethod as = LoadExample("autosampler_all_tasks.json");
    EXPECT_EQ(as.Print(&sampler, "AUTOSAMPLER"), 1);
    const std::string s = sampler.GetText();
    EXPECT_NE(s.find("Syringe Size 1 (ul)   -   500\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Task List (13 tasks)\n"), std::string::npos);
    EXPECT_NE(s.find("   8  Wait for Time: 0.5 min\n"), std::string::npos) << s;

    EXPECT_EQ(as.Print(&sampler, "OVEN"), 0);
    EXPECT_EQ(as.Print(nullptr, "PUMP"), 0);
}

TEST(OstrelStatus, GridReferenceIsCutAndSnapshotIsTheWireBlock) {
    COstrelStatus status;
    status.SetGridReference(std::string(2000, 'g'));
    // The field has 1024 bytes and the last is kept for the terminator, so 1023 of the 2000
    // characters remain.
    EXPECT_EQ(status.GetGridReference(), std::string(1023, 'g'));
    status.SetErrorCode(10010);
    status.SetErrorDetail(3);
    status.SetError(1);
    OstrelStatusRecord block = status.Snapshot();
    // The block goes to the host as raw bytes, so its size is part of the agreement. A new member
    // or other padding changes it and fails here.
    EXPECT_EQ(sizeof block, 1052u);
    EXPECT_EQ(block.errorCode, 10010);
    EXPECT_EQ(block.errorDetail, 3);
    EXPECT_EQ(block.error, 1);
    EXPECT_EQ(block.gridReference[1023], '\0');
    // Rebuilding a status from the block and comparing it shows that a snapshot leaves out nothing
    // that equality looks at.
    COstrelStatus back(block);
    EXPECT_TRUE(back == status);
}

TEST(OstrelStatus, WriterAndReaderThreadsDoNotRace) {
    COstrelMethod method;
    // Atomic because each of the two flags is written by one thread and read by the other.
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    // The thread works on locals by reference, so it must be joined before method and the flags go
    // out of scope.
    std::thread writer([&] {
        while (reads.load() == 0) std::this_thread::yield();  // overlap the reader for certain
        // Alternates between two states, so the value and the text keep changing under the reader.
        for (int i = 0; i < 2000; ++i) {
            method.GetStatus().SetBusy(i & 1);
            method.GetStatus().SetGridReference(i & 1 ? "A:1:1" : "");
        }
        done = true;
    });
    // The body runs before done is tested, so reads reaches 1 and releases the writer from its
    // wait.
    do {
        // A snapshot copies the whole block in one call, while the writer changes one field at a
        // time. It may therefore show the new busy with the old grid reference, and the check
        // below looks at busy alone.
        OstrelStatusRecord r = method.GetStatus().Snapshot();
        EXPECT_TRUE(r.busy == 0 || r.busy == 1);
        // Copying a method copies its status too, so the copy constructor has to be protected
        // against the writer just as Snapshot is.
        COstrelMethod copy = method;
        (void)copy;
        ++reads;
    } while (!done);
    writer.join();
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The complete example of the format documentation must stay a valid method.
TEST(MethodExamples, DocumentationExampleLoads) {
    const fs::path doc = fs::path(OSTREL_SOURCE_DIR) / "docs" / "method-format.md";
    std::ifstream in(doc);
    ASSERT_TRUE(in) << doc;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string heading = "## A complete example";
    size_t at = text.find(heading);
    ASSERT_NE(at, std::string::npos);
    size_t begin = text.find("```json\n", at);
    ASSERT_NE(begin, std::string::npos);
    begin += 8;
    size_t end = text.find("```", begin);
    ASSERT_NE(end, std::string::npos);
    COstrelMethod m;
    ASSERT_EQ(m.LoadFromText(text.substr(begin, end - begin), "method-format.md"), 1) << m.GetLoadError();
    EXPECT_EQ(m.GetGradientTable().GetCount(), 3);
    EXPECT_EQ(m.GetTaskCount(), 2);
    EXPECT_EQ(m.GetUVWavelength(), 254);
}

}  // namespace
}  // namespace ostrel
