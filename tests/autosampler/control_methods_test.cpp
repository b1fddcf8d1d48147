// The autosampler controller's checks before a start: method files and their boxes, the method
// name handed over as an atom, the experiment record, the generic operations, the injector
// hand-over and the question asked when communications are initialised during a run. No run is
// started here: the engine's state is set by the test.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "autosampler/control_fixture.h"
#include "host/exp_record.h"
#include "host/sample_list.h"
#include "platform/atoms.h"

namespace ostrel::test {
namespace {

// No worker runs in these tests. Where a check looks for a run, the test installs an idle engine,
// a pretend worker or both in the process values, then reads the outcome from return values,
// recorded boxes and CurrentEngine(). The fixture's TearDown clears the worker pointers and
// destroys an engine left installed, so tests need not delete it themselves.
class ControllerMethods : public ControllerTest {};

TEST_F(ControllerMethods, TheConstructorSetsTheDilutorInitialisationFlag) {
    // The flag belongs to the process and may be set already, so it is cleared first to show that
    // the constructor sets it.
    AutoSamplerValues().dilutorInitialise = 0;
    COstrelControlAutoSampler controller;
    EXPECT_EQ(AutoSamplerValues().dilutorInitialise.load(), 1);
    EXPECT_EQ(controller.Paused(), 0);
    EXPECT_EQ(controller.UserPause(), 0);
    EXPECT_EQ(AutoSamplerValues().workerThread.load(), nullptr);
}

TEST_F(ControllerMethods, FixedAnswers) {
    COstrelControlAutoSampler controller;
    std::string text = "untouched";
    EXPECT_EQ(controller.Initialise(), 1);
    EXPECT_EQ(controller.StartMethod(), 1);
    // This overload takes a number as its second argument and only answers 1. The overload with a
    // text reference is the one that checks the file and can refuse, as later tests show.
    EXPECT_EQ(controller.StartMethod(m_method, 3, 1.5f), 1);
    EXPECT_EQ(controller.Injecting(), 0);
    EXPECT_EQ(controller.PostRunning(), 0);
    EXPECT_EQ(controller.NotReady(text), 1);
    EXPECT_EQ(controller.Error(text), 1);
    // NotReady and Error take the text by reference but leave it alone, so a caller must not
    // expect a message in it.
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(controller.StopMethod(), 1);  // nothing to stop
    EXPECT_EQ(controller.CloseDownComms(), 1);
    // The start calls above answered 1, yet no engine was made.
    EXPECT_EQ(CurrentEngine(), nullptr);
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(ControllerMethods, LoadMethodAnswersWhetherTheFileExists) {
    COstrelControlAutoSampler controller;
    EXPECT_EQ(controller.LoadMethod(m_method), 1);
    // The extension is added.
    EXPECT_EQ(controller.LoadMethod(m_method.substr(0, m_method.size() - 5)), 1);
    // A missing file gives a plain 0 from LoadMethod; the box belongs to StartMethod.
    EXPECT_EQ(controller.LoadMethod((m_home.Path() / "other").string()), 0);
    // A name is no pattern.
    EXPECT_EQ(controller.LoadMethod((m_home.Path() / "*").string()), 0);
    // Read as a pattern, "meth?d" would match the fixture's method.json and "*" would match
    // anything, so both names would wrongly be found.
    EXPECT_EQ(controller.LoadMethod((m_home.Path() / "meth?d").string()), 0);
}

TEST_F(ControllerMethods, AMissingMethodFileIsReportedAndNothingStarts) {
    COstrelControlAutoSampler controller;
    // The capital letter makes the two messages differ, so the test can tell the lower-cased name
    // from the one passed through.
    const std::string missing = (m_home.Path() / "Gone").string();
    EXPECT_EQ(controller.StartMethod(missing), 0);
    EXPECT_EQ(controller.StartMethod(missing, "1,1:A1", 5.0f), 0);
    // The single start names the file in lower case, the per-sample start as given.
    std::string lower = missing + ".json";
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              "The method file " + lower + " does not exist.  Unable to start Ostrel.",
                              "The method file " + missing + ".json does not exist.  Unable to start Ostrel.",
                          }));
    for (const auto& box : BoxesAsked()) EXPECT_EQ(box.style, 48u);
    EXPECT_EQ(CurrentEngine(), nullptr);
}

TEST_F(ControllerMethods, AMethodFileThatIsNoMethodIsNotStarted) {
    COstrelControlAutoSampler controller;
    // The file exists and is well-formed JSON, but "tasks" is a number instead of a list. It thus
    // passes the check for existence and fails when the method is read.
    const std::string bad = WriteFile("bad.json", R"({"format": "ostrel-method", "version": 1, "tasks": 3})");
    EXPECT_EQ(controller.StartMethod(bad), 0);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0],
              "Unable to start Ostrel. The method file " + bad + " could not be openened. Cause:6");
    EXPECT_EQ(CurrentEngine(), nullptr);
}

TEST_F(ControllerMethods, TheInjectorTakenByFractionCollectionBlocksStartAndInitialise) {
    COstrelControlAutoSampler controller;
    // The method file used below is valid, so the injector alone causes both refusals. The reason
    // given here comes back as the second line of each box. The fixture's Reset makes the injector
    // available again for later tests.
    FractionCollector::SetInjectorAvailable(false, "Fraction collection is running.");
    EXPECT_EQ(controller.StartMethod(m_method), 0);
    EXPECT_EQ(controller.InitialiseComms(), 0);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              "Unable to start injection.\nFraction collection is running.",
                              "Unable to initialize the autosampler.\nFraction collection is running.",
                          }));
    EXPECT_EQ(CurrentEngine(), nullptr);
}

// The expected boxes are built around the path: path, ".json" and missingText for a file that is
// not there; badText, path and the cause for one that cannot be read.
struct ServiceCase {
    std::string name;
    unsigned op;
    std::string missingText;  // after the path
    std::string badText;      // before the path
};

TEST_F(ControllerMethods, ServiceRunsTakeTheMethodNameFromAnAtomAndDeleteIt) {
    const std::vector<ServiceCase> cases = {
        {"prime", 1, " does not exist.  Unable to prime Ostrel dilutor.",
         "Unable to prime Ostrel dilutor. The method file "},
        {"install", 2, " does not exist.  Unable to install syringe.",
         "Unable to install syringe. The method file "},
    };
    // Well-formed JSON again, so the refusal comes from the content.
    const std::string bad = WriteFile("bad.json", R"({"format": "ostrel-method", "version": 2})");
    for (const ServiceCase& c : cases) {
        COstrelControlAutoSampler controller;
        // Both rounds share one scripted user interface, so without clearing the log the counts
        // below would include earlier boxes.
        m_ui->ClearLog();
        const std::string missing = (m_home.Path() / ("none-" + c.name)).string();
        // The operation's second argument is only a number, so the method name travels as a global
        // atom, and the receiver has to delete it after reading the name.
        const ATOM atom = GlobalAddAtom(missing);
        ASSERT_NE(atom, 0);
        // The answer is 1 although the file is missing and nothing was started. Only the box tells
        // of the refusal; the direct calls below return 0.
        EXPECT_EQ(controller.GenericOp(c.op, atom), 1) << c.name;
        EXPECT_EQ(GlobalGetAtomName(atom), "") << c.name << ": the atom is deleted";
        ASSERT_EQ(BoxTexts().size(), 1u) << c.name;
        EXPECT_EQ(BoxTexts()[0], "The method file " + missing + ".json" + c.missingText);

        m_ui->ClearLog();
        const ATOM badAtom = GlobalAddAtom(bad);
        const int result = c.op == 1 ? controller.PrimeDilutor(badAtom) : controller.InstallSyringe(badAtom);
        EXPECT_EQ(result, 0);
        // Global atoms are counted, and both rounds add the same name. Looking it up by text shows
        // that the one reference added was given back even though the file was refused.
        EXPECT_EQ(GlobalFindAtom(bad), 0);
        EXPECT_EQ(BoxTexts(),
                  (std::vector<std::string>{c.badText + bad + " could not be openened. Cause:6"}));
        EXPECT_EQ(CurrentEngine(), nullptr);
    }
}

TEST_F(ControllerMethods, WriteExpRecordPrintsTheMethodsAutosamplerPart) {
    COstrelControlAutoSampler controller;
    CGenericExpRecord record;
    // The name is passed without its extension: five characters are cut, so "method.json" becomes
    // "method".
    EXPECT_EQ(controller.WriteExpRecord(&record, m_method.substr(0, m_method.size() - 5)), 1);
    COstrelMethod method;
    ASSERT_EQ(method.LoadFromFile(m_method), 1);
    CGenericExpRecord expected;
    // The expected text is made by printing the same method directly, so a change of the print
    // format does not break this comparison.
    method.Print(&expected, "AUTOSAMPLER");
    EXPECT_EQ(record.GetText(), expected.GetText());
    // Guards the comparison above, which would also hold if both records were empty.
    EXPECT_NE(record.GetText().find("Task List (1 tasks)"), std::string::npos);

    // One record serves both failures, a missing file and an unreadable one, and must still be
    // empty after them.
    CGenericExpRecord none;
    EXPECT_EQ(controller.WriteExpRecord(&none, (m_home.Path() / "none").string()), 0);
    const std::string bad = WriteFile("bad.json", "not json");
    EXPECT_EQ(controller.WriteExpRecord(&none, bad), 0);
    EXPECT_EQ(none.GetText(), "");
}

TEST_F(ControllerMethods, GenericOperationsReachTheEngine) {
    COstrelControlAutoSampler controller;
    // Without an engine every operation is harmless.
    for (unsigned op : {3u, 4u, 16u, 32u, 99u}) EXPECT_EQ(controller.GenericOp(op, 0), 1) << op;
    COstrelAutoSampler* engine = InstallIdleEngine();
    // The stop is cleared so that operation 32 can be seen to set it, and operation 16 to leave it
    // alone.
    engine->SetStop(0);
    EXPECT_EQ(controller.GenericOp(16, 0), 1);
    EXPECT_EQ(engine->GetMessageReceived(), 1);
    EXPECT_EQ(engine->GetStop(), 0);
    EXPECT_EQ(controller.GenericOp(32, 0), 1);
    EXPECT_EQ(engine->GetStop(), 1);
    EXPECT_EQ(engine->GetStopInjectAhead(), 1);  // its start value: op 32 stops the run only
    // An unknown number is answered with 1 with an engine present, just as without one.
    EXPECT_EQ(controller.GenericOp(77, 0), 1);
}

TEST_F(ControllerMethods, StopMethodSetsBothStopsAndResumes) {
    COstrelControlAutoSampler controller;
    COstrelAutoSampler* engine = InstallIdleEngine();
    PretendRunActive();
    engine->SetStop(0);
    // A new engine starts with this stop already set, so unless it is cleared the check at the end
    // would pass without StopMethod doing anything.
    engine->SetStopInjectAhead(0);
    // Operation 3 pauses the run. StopMethod has to lift the pause as well as set the stops.
    controller.GenericOp(3, 0);
    ASSERT_EQ(controller.Paused(), 1);
    EXPECT_EQ(controller.StopMethod(), 1);
    EXPECT_EQ(controller.Paused(), 0);
    EXPECT_EQ(engine->GetStop(), 1);
    EXPECT_EQ(engine->GetStopInjectAhead(), 1);
}

TEST_F(ControllerMethods, ThePerSampleStartDuringANormalRunIsRefusedWithoutANewEngine) {
    COstrelControlAutoSampler controller;
    COstrelAutoSampler* engine = InstallIdleEngine();
    PretendRunActive();
    engine->m_stop = 0;  // its run is under way, and it is not an inject-ahead run
    // The text reference makes this the per-sample start, which hands a further sample to an
    // inject-ahead run. The run under way is a normal one, so the start must be refused.
    EXPECT_EQ(controller.StartMethod(m_method, "1,1:A2", 4.0f), 0);
    EXPECT_EQ(CurrentEngine(), engine);
    // With neither event set, no thread waiting in the engine would be woken by the refused start.
    EXPECT_FALSE(engine->m_startEvent.IsSet());
    EXPECT_FALSE(engine->m_nextSample.IsSet());
    // Puts the engine back into the stopped state before TearDown destroys it.
    engine->m_stop = 1;
}

TEST_F(ControllerMethods, MethodRunningIsTheFirstSampleOfARun) {
    COstrelControlAutoSampler controller;
    SampleList list = SampleList::Parse(
        "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n"
        "1,C:\\Data\\S1,method,1,5\n2,C:\\Data\\S2,method,2,5\n",
        "list.csv");
    AcquisitionState::Instance().Load(list);
    // A loaded list at its first sample is not enough: without a worker the answer is 0.
    EXPECT_EQ(controller.MethodRunning(), 0);  // no run
    InstallIdleEngine();
    PretendRunActive();
    EXPECT_EQ(controller.MethodRunning(), 1);
    // The pretend worker stays in place, so the change to 0 comes from the current sample alone,
    // which is now the second.
    AcquisitionState::Instance().Advance();
    EXPECT_EQ(controller.MethodRunning(), 0);
    // The acquisition state is shared by the process and the fixture's TearDown does not clear it,
    // so the list would otherwise reach the next test.
    AcquisitionState::Instance().Clear();
}

TEST_F(ControllerMethods, InitialiseCommsDuringARunAsksFirst) {
    struct Case {
        int answer;
        bool engineKept;
        int result;
    };
    for (const Case& c : {Case{platform::IDNO, true, 0}, Case{platform::IDYES, false, 1}}) {
        COstrelControlAutoSampler controller;
        // Each round needs its own engine, as the one before was destroyed, by the test after "No"
        // and by InitialiseComms after "Yes".
        COstrelAutoSampler* engine = InstallIdleEngine();
        // No pretend worker is set, so the question depends on the engine's own state. The values
        // also differ from those of an idle engine, so that any reset after "No" would show.
        engine->Status().SetRunning(1);
        engine->Status().SetBusy(1);
        engine->Status().SetGridReference("1,1:A1");
        engine->SetStop(0);
        m_ui->ClearLog();
        // The answer has to be queued before the call, because the box is asked inside it.
        m_ui->PushBoxAnswer(c.answer);
        EXPECT_EQ(controller.InitialiseComms(), c.result);
        ASSERT_EQ(BoxesAsked().size(), 1u);
        EXPECT_EQ(
            BoxesAsked()[0].text,
            "The Ostrel Autosampler is currently running. If you continue \nthe current operation will be "
            "halted. Do you wish to continue initializing communications.");
        EXPECT_EQ(BoxesAsked()[0].style, 52u);
        if (c.engineKept) {
            // No: the run is left exactly as it was.
            EXPECT_EQ(CurrentEngine(), engine);
            EXPECT_EQ(engine->Status().GetRunning(), 1);
            EXPECT_EQ(engine->Status().GetBusy(), 1);
            EXPECT_EQ(engine->Status().GetGridReference(), "1,1:A1");
            EXPECT_EQ(engine->GetStop(), 0);
            // The kept engine is destroyed here because InstallIdleEngine overwrites the pointer
            // in the next round without freeing what it held.
            EXPECT_EQ(DestroyEngine(), 1);
        } else {
            // After "Yes" the local pointer no longer refers to a live object, so only the
            // process's pointer may be looked at.
            EXPECT_EQ(CurrentEngine(), nullptr);
        }
    }
}

}  // namespace
}  // namespace ostrel::test
