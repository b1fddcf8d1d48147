// A method checked against itself, against the installation's pump positions and against its
// dilutor: each fault is named by the method field it is about; a method the installation can run
// passes.
#include "run/method_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "autosampler/autosampler_config.h"
#include "autosampler/ostrel_l61.h"
#include "autosampler/ostrel_l62.h"
#include "host/inlet_utilities.h"
#include "host/ostrel_method.h"
#include "host/pump_connect.h"
#include "support/test_support.h"

namespace ostrel::test {
namespace {

// Wraps a method body in the format and version envelope and loads it through LoadFromText. The
// comma goes in only before a body that is not empty, so "" gives a method without any part. A
// load error is an EXPECT, so the test goes on with whatever was loaded and the error text stands
// in the output.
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
    // The place in the list is the position: the first pair is A, the second B. Positions beyond
    // the list keep the defaults of PumpDriverConfig, which count as no pump. Give four pairs at
    // most, since the index is not checked here.
    int i = 0;
    for (const auto& [type, head] : positions) {
        config.types[i] = type;
        config.heads[i] = head;
        ++i;
    }
    return PumpInstallation::FromConfig(config);
}

// Joins the fields with spaces in the order of the findings and keeps repeats, so one comparison
// covers number, order and place. No findings give "".
std::string Fields(const std::vector<MethodFinding>& findings) {
    std::string fields;
    for (const MethodFinding& f : findings) fields += (fields.empty() ? "" : " ") + f.field;
    return fields;
}

// A takes up to 10 ml/min on its 10M1 head, B is a two-head pump, and C and D are empty. The cases
// below that need a missing position or a flow limit count on exactly this.
const PumpInstallation kTwoPumps = Pumps({{"OstrelP71", "10M1"}, {"OstrelP84", "T1"}});

// A method that fits kTwoPumps, for cases where just the installation differs. The last gradient
// point (10 min) lies before the stop time and the last event exactly on it (15 min), which still
// passes. A and B are both used from the initial conditions on, so a fault of either pump is
// expected at initial.percentA or initial.percentB.
constexpr const char* kTwoSolvents =
    R"("initial": {"flow": 1, "stopTime": 15, "percentA": 95, "percentB": 5},
       "gradient": [{"time": 0, "percentA": 95, "percentB": 5}, {"time": 10, "percentA": 5, "percentB": 95}],
       "events": [{"time": 0, "event": 0, "action": 2}, {"time": 15, "event": 0, "action": 2}])";

// Each case gives the full list of expected fields, so an extra finding fails as much as a missing
// one. The text is compared for the first finding alone.
TEST(MethodChecksTest, EachFaultIsNamedByItsField) {
    struct Case {
        const char* name;
        std::string method;
        PumpInstallation pumps;
        std::string fields;  // of the findings, in order
        std::string why;     // part of the first finding's text
    };
    // The flow limit applies to a pump's share, not to the total: 20 ml/min at 60 % A is 12 for A
    // and fails on a 10 ml/min head, while 25 ml/min at 40 % is exactly 10 and passes. At 30
    // ml/min with 40 % A and 60 % B the shares are 12 and 18, both too high, hence
    // gradient[2].flow twice. A missing pump or a point after the stop time is reported at its
    // first place, not again at later ones. Findings about times come before those about pumps.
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
        // The installation goes in by pointer because null is a valid argument, meaning that no
        // installation is known.
        std::vector<MethodFinding> findings = CheckPumpMethod(method, &c.pumps);
        EXPECT_EQ(Fields(findings), c.fields);
        // Guards findings[0] in the cases that expect none. A list that is empty by mistake has
        // already failed the comparison of the fields.
        if (!findings.empty()) {
            EXPECT_NE(findings[0].Text().find(c.why), std::string::npos) << findings[0].Text();
            // rfind with position 0 can match at the start alone, so this checks that the text
            // begins with the field and a colon.
            EXPECT_EQ(findings[0].Text().rfind(findings[0].field + ": ", 0), 0u);
        }
    }
}

// The method has a flow of 200 ml/min, a share for D and a gradient without a stop time. With a
// null installation just the last can be judged, as it needs nothing but the method itself.
TEST(MethodChecksTest, WithoutAnInstallationOnlyTheTimesAreChecked) {
    COstrelMethod method = Method(R"("gradient": [{"time": 0, "flow": 200, "percentD": 100}])");
    EXPECT_EQ(Fields(CheckPumpMethod(method, nullptr)), "initial.stopTime");
    // Methods without a pump part pass as they are.
    EXPECT_TRUE(CheckPumpMethod(Method(""), nullptr).empty());
    // A method with a detector part but no pump part has nothing to check, even when the
    // installation is known.
    EXPECT_TRUE(CheckPumpMethod(Method(R"("uv": {"wavelength": 254})"), &kTwoPumps).empty());
}

TEST(MethodChecksTest, TheInstallationIsReadAsTheControllerReadsIt) {
    // Must come before the first read: the expectation below needs a home in which no pump
    // configuration has been written.
    TempHome home;
    EXPECT_FALSE(ReadPumpInstallation()) << "no pump configuration yet";

    const std::string key = std::string(kPumpConfigurationKey) + "\\";
    WriteRegistryPath(key + "PumpAType", "OstrelP84");
    WriteRegistryPath(key + "PumpAPiston", "T2");
    // PumpBPiston is left out on purpose: B then takes the head of the pump before it, A's T2, as
    // the description below shows.
    WriteRegistryPath(key + "PumpBType", "OstrelP84");
    WriteRegistryPath(key + "PumpCType", "OstrelP73");
    WriteRegistryPath(key + "PumpCPiston", "25M1");
    // The type Dummy counts as no pump, so D is described like a position that was not configured.
    WriteRegistryPath(key + "PumpDType", "Dummy");
    // The value 1 does not cut the list short: A, B and C are still expected below.
    WriteRegistryPath(key + "Configured Pumps", 1);
    std::optional<PumpInstallation> pumps = ReadPumpInstallation();
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(pumps);
    EXPECT_EQ(pumps->Describe(), "A OstrelP84 (T2), B OstrelP84 (T2), C OstrelP73 (25M1); no pump at D");
    // Index 1 is B and headFrom 0 is A: the installation keeps where a head was taken from, which
    // lets a finding say that B has A's head.
    EXPECT_EQ(pumps->positions[1].headFrom, 0);
    EXPECT_EQ(Pumps({}).Describe(), "no pump at A, B, C, D");
}

// Two samples that cannot run stand around one that can. The full plan must fail at sample 1, and
// the same plan started at sample 2 must pass.
TEST(MethodChecksTest, ABatchIsCheckedFromTheSampleItStartsAt) {
    TempHome home;
    // Writes a method file into the temporary home and returns its full path. The stream is a
    // temporary that closes at the end of its statement, so the file is complete before the path
    // is used. The envelope ends in a comma here, so the body must not be empty.
    auto write = [&](const std::string& name, const std::string& body) {
        const std::string path = (home.Path() / name).string();
        std::ofstream(path) << R"({"format": "ostrel-method", "version": 1, )" + body + "}";
        return path;
    };
    BatchPlan plan;
    // The list itself is not written to disk here; its path is needed for the start of the error
    // text.
    plan.listFile = home.Path() / "list.csv";
    BatchSample first, second, third;
    first.entry.number = 1;
    first.entry.method = "on_d";
    first.methodFile = write("on_d.json", R"("initial": {"flow": 1, "stopTime": 1, "percentD": 100})");
    second.entry.number = 2;
    second.entry.method = "on_a";
    // A flow without any share passes on kTwoPumps, so this sample is the one without a fault.
    second.methodFile = write("on_a.json", R"("initial": {"flow": 1, "stopTime": 1})");
    // The copy shares the method file of the first sample and with it the fault; only the number
    // differs.
    third = first;
    third.entry.number = 3;
    plan.samples = {first, second, third};

    // A try block instead of EXPECT_THROW, because the whole text is compared: list, sample
    // number, method name, method file, then the finding with its field.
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
    // The third sample goes as well, since it lies after the new start and would fail for D like
    // the first.
    plan.samples.pop_back();
    // firstIndex counts from 0 while sample numbers count from 1, so 1 is sample 2. The faulty
    // first sample stays in the plan and must be passed over.
    plan.firstIndex = 1;  // resumed at sample 2: sample 1 is not run
    EXPECT_NO_THROW(CheckBatchMethods(plan, &kTwoPumps));
}

// ---- the dilutor ----

DilutorInstallation Dilutor(int model, int twin = 0, int sampler = S48) {
    // Fills in what the checks below vary and leaves the other members at their defaults. The
    // sampler is an S48 unless a case needs another.
    DilutorInstallation d;
    d.model = model;
    d.sampler = sampler;
    d.twin = twin;
    // Only twin 1 turns the twin driver on; the default 0 leaves a single syringe, for which the
    // second syringe's size is not checked.
    d.twinDriver = twin == 1;
    return d;
}

// The air gap is drawn on top of the sample: 498 + 2 µl just fills the 500 µl syringe, and 499.5 +
// 2 = 501.5 µl is too much. The flush of 50 µl is a draw of its own, otherwise 498 µl would not
// fit either.
constexpr const char* kGapAndFlush = R"("sampler": {"syringeSize1": 500, "airGap1": 2, "airGapFlow": 1.0},
   "tasks": [{"type": "Rinse Inside Needle", "rinseVolume": 250, "rinseDispenseFlow": 3.0},
             {"type": "Inject Total Loop", "aspirateFlow": 0.5, "dispenseFlow": 1.0, "flushVolume": 50}])";

// Built like the pump table above, with an injection volume added to each case because the method
// does not hold it.
TEST(DilutorChecksTest, EachFaultIsNamedByItsField) {
    struct Case {
        const char* name;
        std::string method;
        DilutorInstallation dilutor;
        double volume;       // the start's injection volume
        std::string fields;  // of the findings, in order
        std::string why;     // part of the first finding's text
    };
    // Cases without syringeSize1 run on the default of 500 µl. A partial loop adds its extra
    // volume, so 490 + 20 = 510 µl fails, while a total loop ignores it and passes. The NMR
    // injection counts its air gap twice: 10 + 485 + 10 = 505 µl. A rinse may exceed the syringe
    // because it is pumped in strokes. The S56 and a missing dilutor must give no finding even for
    // 5000 µl and a size the L61 refuses.
    const Case cases[] = {
        {"the example's draw on the L61", kGapAndFlush, Dilutor(L61), 5, "", ""},
        {"the whole syringe less the air gap", kGapAndFlush, Dilutor(L61), 498, "", ""},
        {"the air gap on top of a full syringe", kGapAndFlush, Dilutor(L61), 499.5, "tasks[1]",
         "\"Inject Total Loop\" draws 501.5 µl into the 500 µl syringe (sampler.syringeSize1), more than it "
         "holds: the air gap 2 µl (sampler.airGap1) + the sample 499.5 µl (Injection Volume)"},
        {"a size the L61 has no table for",
         R"("sampler": {"syringeSize1": 250}, "tasks": [{"type": "Inject Total Loop"}])", Dilutor(L61), 5,
         "sampler.syringeSize1",
         "250 µl is not a syringe size the L61 takes (500, 1000, 5000 or 10000 µl): its every draw would be "
         "refused, first in tasks[0] \"Inject Total Loop\""},
        {"the same size on an L62",
         R"("sampler": {"syringeSize1": 250}, "tasks": [{"type": "Inject Total Loop"}])", Dilutor(L62), 5, "",
         ""},
        {"the extra volume of a partial loop",
         R"("sampler": {"syringeSize1": 500, "partialLoopExtra1": 20}, "tasks": [{"type": "Inject Partial Loop"}])",
         Dilutor(L61), 490, "tasks[0]", "the sample 490 µl (Injection Volume) + the extra volume 20 µl"},
        {"a total loop draws no extra volume",
         R"("sampler": {"syringeSize1": 500, "partialLoopExtra1": 20}, "tasks": [{"type": "Inject Total Loop"}])",
         Dilutor(L61), 490, "", ""},
        {"an L62 flow above the syringe's maximum",
         R"("sampler": {"syringeSize1": 250}, "tasks": [{"type": "Inject Total Loop", "aspirateFlow": 20}])",
         Dilutor(L62), 5, "tasks[0].aspirateFlow",
         "20 ml/min is above the 15 ml/min the L62 runs a 250 µl syringe at (sampler.syringeSize1)"},
        {"the L61 has no flow table", R"("tasks": [{"type": "Inject Total Loop", "aspirateFlow": 200}])",
         Dilutor(L61), 5, "", ""},
        {"a stroke at 0 ml/min",
         R"("tasks": [{"type": "Rinse Inside Needle", "rinseVolume": 100, "rinseDispenseFlow": 0}])",
         Dilutor(S48Dilutor), 0, "tasks[0].rinseDispenseFlow", "0 ml/min would never move the plunger"},
        {"a flow too slow for one L61 step a second",
         R"("sampler": {"syringeSize1": 10000}, "tasks": [{"type": "Inject Total Loop", "aspirateFlow": 0.01}])",
         Dilutor(L61), 5, "tasks[0].aspirateFlow", "a plunger speed of 0 steps a second"},
        {"a flush larger than the syringe", R"("tasks": [{"type": "Inject Total Loop", "flushVolume": 600}])",
         Dilutor(L61), 5, "tasks[0]",
         "draws 600 µl into the 500 µl syringe (sampler.syringeSize1), more than it holds (the flush 600 µl "
         "(tasks[0].flushVolume))"},
        {"an NMR injection draws its air gap twice",
         R"("sampler": {"airGap1": 10}, "tasks": [{"type": "NMR Injection", "nmrVolume": 485}])",
         Dilutor(L61, 0, S59KV), 0, "tasks[0]", "a second the air gap 10 µl"},
        {"a rinse pumps any volume in strokes",
         R"("tasks": [{"type": "Rinse Injection Port", "rinseVolume": 5000}])", Dilutor(L61), 0, "", ""},
        {"the second syringe without a twin",
         R"("sampler": {"syringeSize2": 250}, "tasks": [{"type": "Inject Total Loop", "secondSyringe": true}])",
         Dilutor(L61), 5, "", ""},
        {"the second syringe of the twin",
         R"("sampler": {"syringeSize2": 300}, "tasks": [{"type": "Inject Total Loop", "secondSyringe": true}])",
         Dilutor(L61, 1), 5, "sampler.syringeSize2", "300 µl is not a syringe size the L62 twin takes"},
        {"the S56 draws nothing",
         R"("sampler": {"syringeSize1": 250}, "tasks": [{"type": "Inject Total Loop"}])",
         Dilutor(L61, 0, S56KV), 5000, "", ""},
        {"no dilutor fitted", R"("sampler": {"syringeSize1": 250}, "tasks": [{"type": "Inject Total Loop"}])",
         Dilutor(NoDilutor), 5000, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The label is what the findings print in brackets after the sample's volume, so the
        // expected texts above contain it.
        const InjectionVolume volume{c.volume, "Injection Volume"};
        const std::vector<MethodFinding> findings = CheckMethodDilutor(Method(c.method), c.dilutor, &volume);
        EXPECT_EQ(Fields(findings), c.fields);
        if (!findings.empty()) {
            EXPECT_NE(findings[0].Text().find(c.why), std::string::npos) << findings[0].Text();
        }
    }
}

// The method has one fault that comes from the sample's volume and two that are its own, and
// byVolume must tell them apart.
TEST(DilutorChecksTest, OnlyADrawWithTheSamplesOwnVolumeDependsOnIt) {
    // A batch names the sample's row for these, and the method once for the others.
    const InjectionVolume volume{600, "Injection Volume"};
    // In a 500 µl syringe both the sample of 600 µl and the flush of 700 µl are too much, and a
    // dispense flow of 0 would not move the plunger. That makes three findings, in the order draw,
    // flow, flush.
    const std::vector<MethodFinding> findings = CheckMethodDilutor(Method(R"("sampler": {"syringeSize1": 500},
                 "tasks": [{"type": "Inject Total Loop", "flushVolume": 700, "dispenseFlow": 0}])"),
                                                                   Dilutor(L61), &volume);
    // Stops here on another count, since the lines below index up to findings[2].
    ASSERT_EQ(findings.size(), 3u) << Fields(findings);
    EXPECT_TRUE(findings[0].byVolume) << findings[0].Text();
    EXPECT_EQ(findings[1].field, "tasks[0].dispenseFlow");
    EXPECT_FALSE(findings[1].byVolume);
    // This finding is about a draw too, like the first, but the 700 µl stand in the method, so it
    // is the same for any sample.
    EXPECT_NE(findings[2].Text().find("the flush 700 µl"), std::string::npos) << findings[2].Text();
    EXPECT_FALSE(findings[2].byVolume);
}

// The checks go by lists of sizes while the drivers go by their own tables. This keeps the two
// together: a size added to a list must also be known to the driver.
TEST(DilutorChecksTest, TheSyringeSizesAreTheDriversOwn) {
    for (int size : L61SyringeSizes()) {
        int factor = 0, braking = 0;
        EXPECT_TRUE(L61AspirateConstants(size, factor, braking)) << size;
        // The L61 takes exact sizes and does not round: next to 500, both 499 and 501 are refused.
        for (int near : {size - 1, size + 1}) EXPECT_FALSE(L61AspirateConstants(near, factor, braking));
    }
    int factor = 0, braking = 0;
    // The size that the table above expects to be refused on an L61 and accepted on an L62.
    EXPECT_FALSE(L61AspirateConstants(250, factor, braking));
    for (int size : L62SyringeSizes()) {
        EXPECT_GT(L62MaximumFlow(size), 0.0f) << size;
        EXPECT_GT(L62SpeedCode(size), 0) << size;
        // The limit used by the checks must be the driver's own. The driver returns a float, so it
        // is widened before the exact comparison.
        EXPECT_DOUBLE_EQ(Dilutor(L62).MaximumFlow(size), static_cast<double>(L62MaximumFlow(size)));
    }
    // The description prints the sizes from small to large, as expected below, so the lists have
    // to be in ascending order.
    EXPECT_TRUE(std::is_sorted(L61SyringeSizes().begin(), L61SyringeSizes().end()));
    EXPECT_TRUE(std::is_sorted(L62SyringeSizes().begin(), L62SyringeSizes().end()));
    EXPECT_EQ(Dilutor(L61).Describe(), "L61 (syringes of 500, 1000, 5000 or 10000 µl)");
    EXPECT_EQ(Dilutor(L64Quad).Describe(), "L64 quad (any syringe size)");
}

TEST(BatchRowsTest, SampleRowsAreNumberedByTheirLineInTheList) {
    EXPECT_EQ(SampleRowLines("# comment\nInject Ahead=0\n\nSample,Data File,Inlet Method,Plate Reference,"
                             "Injection Volume\n1,,m,\"1,1:A1\",5\n# between\n\n2,,m,\"1,1:A2\",5\r\n"),
              (std::vector<int>{5, 8}));
    // A header with no rows under it gives an empty list.
    EXPECT_EQ(SampleRowLines("Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n"),
              std::vector<int>{});
}

}  // namespace
}  // namespace ostrel::test
