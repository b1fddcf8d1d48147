// A pump method checked against itself and against the installation's pump positions: each
// fault is named by the method field it is about; a method the installation can run passes.
#include "run/method_checks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/inlet_utilities.h"
#include "host/ostrel_method.h"
#include "host/pump_connect.h"
#include "support/test_support.h"

namespace ostrel::test {
namespace {

// Wraps the given members in the format header, so a case spells out just the parts it is about.
// An empty body adds no comma, which keeps the JSON valid. The load is checked with EXPECT because
// the ASSERT macros cannot be used in a function that returns a value.
COstrelMethod Method(const std::string& body) {
    COstrelMethod method;
    const std::string text =
        R"({"format": "ostrel-method", "version": 1)" + (body.empty() ? "" : ", " + body) + "}";
    EXPECT_EQ(method.LoadFromText(text, "m.json"), 1) << method.GetLoadError();
    return method;
}

// Types and heads of A to D.
PumpInstallation Pumps(std::initializer_list<std::pair<const char*, const char*>> positions) {
    PumpDriverConfig config;
    // The order of the list gives the position: entry 0 is pump A, entry 1 is pump B. Positions
    // left out keep the defaults of PumpDriverConfig, and an empty list is therefore an
    // installation without pumps.
    int i = 0;
    for (const auto& [type, head] : positions) {
        config.types[i] = type;
        config.heads[i] = head;
        ++i;
    }
    return PumpInstallation::FromConfig(config);
}

// Joins the fields with single spaces in the order found, so that one comparison checks which
// findings there are, how many and in what order. Repeats are kept, and no findings give an empty
// string.
std::string Fields(const std::vector<MethodFinding>& findings) {
    std::string fields;
    for (const MethodFinding& f : findings) fields += (fields.empty() ? "" : " ") + f.field;
    return fields;
}

// A has a 10 ml/min head, and C and D are left unset. Cases that need a missing pump ask for C or
// D.
const PumpInstallation kTwoPumps = Pumps({{"OstrelP71", "10M1"}, {"OstrelP84", "T1"}});

// Uses A and B alone, and both already in the initial conditions, so a fault of either pump is
// expected at an initial field. The last event lies exactly on the stop time of 15 min, which is
// allowed.
constexpr const char* kTwoSolvents =
    R"("initial": {"flow": 1, "stopTime": 15, "percentA": 95, "percentB": 5},
       "gradient": [{"time": 0, "percentA": 95, "percentB": 5}, {"time": 10, "percentA": 5, "percentB": 95}],
       "events": [{"time": 0, "event": 0, "action": 2}, {"time": 15, "event": 0, "action": 2}])";

TEST(MethodChecksTest, EachFaultIsNamedByItsField) {
    struct Case {
        const char* name;
        std::string method;
        PumpInstallation pumps;
        std::string fields;  // of the findings, in order
        std::string why;     // part of the first finding's text
    };
    // Limits apply to each pump's share of the flow. 25 ml/min at 40/60 gives A exactly its 10
    // ml/min and passes; 30 ml/min at 40/60 gives 12 for A and 18 for B, so gradient[2].flow is
    // expected twice. A missing pump is named at its first use alone, and of several points after
    // the stop time the first is named and the others are mentioned in its text. Findings about
    // times come before those about pumps, as the last case shows.
    const Case cases[] = {
        {"a method the installation can run", kTwoSolvents, kTwoPumps, "", ""},
        {"no pump at C",
         R"("initial": {"stopTime": 5}, "gradient": [{"time": 0, "flow": 1, "percentA": 50, "percentC": 50}])",
         kTwoPumps, "gradient[0].percentC", "50 % C needs a pump at position C"},
        {"no pump at C, said once",
         R"("initial": {"stopTime": 5}, "gradient": [{"time": 0, "flow": 1, "percentC": 100},
          {"time": 1, "flow": 1, "percentA": 20, "percentC": 80}])",
         kTwoPumps, "gradient[0].percentC", "PumpCType not set"},
        {"the initial conditions use D",
         R"("initial": {"flow": 0.5, "stopTime": 5, "percentA": 90, "percentD": 10})",
         Pumps({{"OstrelP71", "10M1"},
                {"OstrelP71", "10M1"},
                {"UNKNOWNPUMP", "UNKNOWNPISTON"},
                {"UNKNOWNPUMP", "UNKNOWNPISTON"}}),
         "initial.percentD", "PumpDType \"UNKNOWNPUMP\""},
        {"initial shares without flow ask for nothing", R"("initial": {"stopTime": 5})",
         Pumps({{"UNKNOWNPUMP", ""}}), "", ""},
        {"a P84 with a single-head piston", kTwoSolvents,
         Pumps({{"OstrelP71", "10M1"}, {"OstrelP84", "10M1"}}), "initial.percentB",
         "an OstrelP84, which cannot take the head 10M1"},
        {"a P84 given the head of the pump before", kTwoSolvents,
         Pumps({{"OstrelP71", "10M1"}, {"OstrelP85", "UNKNOWNPISTON"}}), "initial.percentB",
         "so it takes pump A's head"},
        {"a P71 with a two-head pump's head", kTwoSolvents, Pumps({{"OstrelP71", "T2"}, {"OstrelP84", "T1"}}),
         "initial.percentA", "it takes 5M1, 10M1"},
        {"a pump without a head", kTwoSolvents, Pumps({{"OstrelP72", "UNKNOWNPISTON"}, {"OstrelP84", "T1"}}),
         "initial.percentA", "it has none (PumpAPiston \"UNKNOWNPISTON\" is not a head name)"},
        {"30 ml/min on a 10 ml/min head",
         R"("initial": {"stopTime": 5}, "gradient": [{"time": 0, "flow": 1, "percentA": 100},
          {"time": 2, "flow": 30, "percentA": 100}, {"time": 3, "flow": 30, "percentA": 40, "percentB": 60}])",
         kTwoPumps, "gradient[1].flow gradient[2].flow gradient[2].flow",
         "30 ml/min is above the 10 ml/min of pump A's head 10M1"},
        {"the head's maximum itself passes",
         R"("initial": {"flow": 10, "stopTime": 5}, "gradient": [{"time": 0, "flow": 25, "percentA": 40, "percentB": 60}])",
         kTwoPumps, "", ""},
        {"a share above the head's maximum",
         R"("initial": {"flow": 20, "stopTime": 5, "percentA": 60, "percentB": 40})", kTwoPumps,
         "initial.flow", "20 ml/min at 60 % A is 12 ml/min for pump A"},
        {"a gradient without a stop time",
         R"("gradient": [{"time": 0, "flow": 1, "percentA": 100}, {"time": 15, "flow": 1, "percentA": 100}])",
         kTwoPumps, "initial.stopTime", "the gradient runs to 15 min (gradient[1].time)"},
        {"gradient points after the stop time",
         R"("initial": {"stopTime": 10}, "gradient": [{"time": 0, "flow": 1, "percentA": 100},
          {"time": 10, "flow": 1, "percentA": 100}, {"time": 12, "flow": 1, "percentA": 100},
          {"time": 14, "flow": 1, "percentA": 100}])",
         kTwoPumps, "gradient[2].time",
         "12 min is after the stop time (initial.stopTime 10 min): the run would end before it (and so would "
         "the point after it)"},
        {"an event after the stop time",
         R"("initial": {"stopTime": 10}, "events": [{"time": 10, "event": 1, "action": 0}, {"time": 10.5, "event": 1, "action": 1}])",
         kTwoPumps, "events[1].time", "the event would never fire"},
        {"faults of both kinds together", R"("gradient": [{"time": 0, "flow": 1, "percentD": 100}])",
         kTwoPumps, "initial.stopTime gradient[0].percentD", "not set (0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COstrelMethod method = Method(c.method);
        std::vector<MethodFinding> findings = CheckPumpMethod(method, &c.pumps);
        EXPECT_EQ(Fields(findings), c.fields);
        // Guards the index below: a case that passes has no first finding. If findings were
        // expected and none came, the comparison of fields has already failed.
        if (!findings.empty()) {
            EXPECT_NE(findings[0].Text().find(c.why), std::string::npos) << findings[0].Text();
            // With a start position of 0, rfind can match at the beginning alone, so this tests
            // that the text starts with the field name and a colon.
            EXPECT_EQ(findings[0].Text().rfind(findings[0].field + ": ", 0), 0u);
        }
    }
}

TEST(MethodChecksTest, WithoutAnInstallationOnlyTheTimesAreChecked) {
    // 200 ml/min of D would be a matter for the pump checks, but a null installation leaves those
    // out. What remains is the missing stop time.
    COstrelMethod method = Method(R"("gradient": [{"time": 0, "flow": 200, "percentD": 100}])");
    EXPECT_EQ(Fields(CheckPumpMethod(method, nullptr)), "initial.stopTime");
    // Methods without a pump part pass as they are.
    EXPECT_TRUE(CheckPumpMethod(Method(""), nullptr).empty());
    // A method with just a detector part has nothing to ask of the pumps, so it passes with an
    // installation too.
    EXPECT_TRUE(CheckPumpMethod(Method(R"("uv": {"wavelength": 254})"), &kTwoPumps).empty());
}

TEST(MethodChecksTest, TheInstallationIsReadAsTheControllerReadsIt) {
    TempHome home;
    // Without a stored configuration the result is an empty optional, which differs from an
    // installation with no pumps.
    EXPECT_FALSE(ReadPumpInstallation()) << "no pump configuration yet";

    const std::string key = std::string(kPumpConfigurationKey) + "\\";
    WriteRegistryPath(key + "PumpAType", "OstrelP84");
    WriteRegistryPath(key + "PumpAPiston", "T2");
    // B gets no piston on purpose: it must take over T2 from pump A, and headFrom below then holds
    // 0, the index of A.
    WriteRegistryPath(key + "PumpBType", "OstrelP84");
    WriteRegistryPath(key + "PumpCType", "OstrelP73");
    WriteRegistryPath(key + "PumpCPiston", "25M1");
    // A position of type Dummy counts as having no pump, so D is listed with the missing ones.
    WriteRegistryPath(key + "PumpDType", "Dummy");
    // The count of 1 does not cut the list short: A, B and C are all expected in the description.
    WriteRegistryPath(key + "Configured Pumps", 1);
    std::optional<PumpInstallation> pumps = ReadPumpInstallation();
    ASSERT_TRUE(pumps);
    EXPECT_EQ(pumps->Describe(), "A OstrelP84 (T2), B OstrelP84 (T2), C OstrelP73 (25M1); no pump at D");
    EXPECT_EQ(pumps->positions[1].headFrom, 0);
    EXPECT_EQ(Pumps({}).Describe(), "no pump at A, B, C, D");
}

TEST(MethodChecksTest, ABatchIsCheckedFromTheSampleItStartsAt) {
    TempHome home;
    // The comma is part of the fixed text here, so the body must not be empty. The temporary
    // stream is destroyed at the end of its statement, which closes the file before the path is
    // returned.
    auto write = [&](const std::string& name, const std::string& body) {
        const std::string path = (home.Path() / name).string();
        std::ofstream(path) << R"({"format": "ostrel-method", "version": 1, )" + body + "}";
        return path;
    };
    BatchPlan plan;
    // The list itself is not written; its path is needed for the error text.
    plan.listFile = home.Path() / "list.csv";
    BatchSample first, second, third;
    first.entry.number = 1;
    first.entry.method = "on_d";
    first.methodFile = write("on_d.json", R"("initial": {"flow": 1, "stopTime": 1, "percentD": 100})");
    second.entry.number = 2;
    second.entry.method = "on_a";
    second.methodFile = write("on_a.json", R"("initial": {"flow": 1, "stopTime": 1})");
    // Sample 3 shares the method of sample 1, so it would fail the same check. The error is
    // nevertheless expected to name sample 1, the first one to be run.
    third = first;
    third.entry.number = 3;
    plan.samples = {first, second, third};

    // Caught by hand instead of with EXPECT_THROW, so that the whole message can be compared: list
    // file, sample number, method name, method file and then the finding's own text.
    try {
        CheckBatchMethods(plan, &kTwoPumps);
        ADD_FAILURE() << "sample 1 asks for D";
    } catch (const BatchError& e) {
        EXPECT_EQ(std::string(e.what()),
                  plan.listFile.string() + ": sample 1: method \"on_d\": " + first.methodFile +
                      ": initial.percentD: 100 % D needs a pump at "
                      "position D, and the pump configuration has none there (PumpDType "
                      "not set)");
    }
    // Sample 3 also asks for D and lies after the new start, so it has to go before the second
    // check can pass.
    plan.samples.pop_back();
    // The index counts from 0, so 1 means the second sample.
    plan.firstIndex = 1;  // resumed at sample 2: sample 1 is not run
    EXPECT_NO_THROW(CheckBatchMethods(plan, &kTwoPumps));
}

}  // namespace
}  // namespace ostrel::test
