/*
 * Checks the bodies that the pump, autosampler and detector interfaces supply themselves. Small
 * classes implement just enough to be instantiated, and the tests call them mainly through a
 * reference to the interface, so that a call lands either in the interface's own body or in a
 * stub. Many stubs answer a number of their own, such as 5, 9, 33 or 42, while the default bodies
 * answer 0 or 1, so the result shows which body ran and whether its answer was passed on.
 */
#include "host/device_interfaces.h"

#include <gtest/gtest.h>

#include <string>

#include "host/exp_record.h"
#include "host/inlet_utilities.h"

namespace ostrel {
namespace {

// The least controllers: every pure operation answers a recognisable value; nothing else is
// overridden, so the interfaces' own bodies are what the tests see.
class BarePump : public CPump {
  public:
    // 7 is none of the default answers, so a 7 turning up in a test would mean that an override
    // ran in place of an interface body.
    int ReadStatus(CInletSystemStatus&) override { return 7; }
    int SwitchPump(Switch) override { return 7; }
    int StartMethod() override { return 7; }
    int StartMethod(const std::string&) override { return 7; }
    int StopMethod() override { return 7; }
    int GetMethodLength(const std::string&, float&) override { return 7; }
    int PumpOn() override { return 7; }
    int MethodRunning() override { return 7; }
    int PostRunning() override { return 7; }
    int NotReady(std::string&) override { return 7; }
    int Error(std::string&) override { return 7; }
};

// Keeps the name of the last method loaded and answers 5, so a test can see both that a load
// arrived here and that its result came back.
class RecordingSampler : public CAutoSampler {
  public:
    int ReadStatus(CInletSystemStatus&) override { return 1; }
    // Declaring this overload hides the others of the same name in CAutoSampler; the using line
    // after it makes the two-argument form callable again. The same holds for StartMethod below.
    int LoadMethod(const std::string& name) override {
        loaded = name;
        return 5;
    }
    using CAutoSampler::LoadMethod;
    int StartMethod() override { return 1; }
    int StartMethod(const std::string&) override { return 1; }
    using CAutoSampler::StartMethod;
    int StopMethod() override { return 1; }
    int Injecting() override { return 0; }
    int MethodRunning() override { return 0; }
    int PostRunning() override { return 0; }
    int NotReady(std::string&) override { return 0; }
    int Error(std::string&) override { return 0; }
    std::string loaded;
};

// Overrides the three-argument start to show what the params form passes on.
class ThreeArgumentSampler : public RecordingSampler {
  public:
    using RecordingSampler::StartMethod;
    // Joins the three arguments with "|" so that one comparison covers their values and their
    // order.
    int StartMethod(const std::string& name, const std::string& text, float value) override {
        seen = name + "|" + text + "|" + std::to_string(value);
        return 42;
    }
    std::string seen;
};

// Counts its stops and answers 33 for them. The data acquisition calls are deliberately left to
// the interface, in contrast to BarePDA.
class StoppingUV : public CUVDetector {
  public:
    int ReadStatus(CInletSystemStatus&) override { return 1; }
    int SwitchLamp(Switch) override { return 1; }
    int LoadMethod(const std::string&) override { return 9; }
    using CDetector::LoadMethod;
    int StartMethod() override { return 1; }
    int StartMethod(const std::string&) override { return 1; }
    int StopMethod() override {
        ++stops;
        return 33;
    }
    int LampOn() override { return 1; }
    int MethodRunning() override { return 0; }
    int PostRunning() override { return 0; }
    int NotReady(std::string&) override { return 0; }
    int Error(std::string&) override { return 0; }
    int stops = 0;
};

// The PDA stub has to define starting, resetting and terminating an acquisition itself; they
// answer 8 to stand out from the interface's 1.
class BarePDA : public CPDADetector {
  public:
    int ReadStatus(CInletSystemStatus&) override { return 1; }
    int SwitchLamp(Switch) override { return 1; }
    int LoadMethod(const std::string&) override { return 1; }
    int StartMethod() override { return 1; }
    int StartMethod(const std::string&) override { return 1; }
    int StopMethod() override { return 1; }
    int InitialiseNewDataAcquisition(const std::string&, const std::string&) override { return 8; }
    int ResetDataAcquisition() override { return 8; }
    int TerminateDataAcquisition() override { return 8; }
    int LampOn() override { return 1; }
    int MethodRunning() override { return 0; }
    int PostRunning() override { return 0; }
    int NotReady(std::string&) override { return 0; }
    int Error(std::string&) override { return 0; }
};

TEST(PumpInterface, DefaultBodies) {
    BarePump pump;
    CPump& p = pump;
    CGenericExpRecord record;
    EXPECT_EQ(p.InitialiseComms(), 1);
    EXPECT_EQ(p.Initialise(), 1);
    EXPECT_EQ(p.GenericOp(16, 3), 1);
    EXPECT_EQ(p.SendRemoteStart(), 0);
    EXPECT_EQ(p.CloseDownComms(), 1);
    EXPECT_EQ(p.WriteExpRecord(&record, "m"), 0);
    EXPECT_EQ(p.WriteExpRecord(&record, "m", "text", eSampleRun), 0);
    // Both WriteExpRecord forms answered 0 and must also have left the record empty.
    EXPECT_EQ(record.GetText(), "");
    // There is no result to compare; the call only has to cope with a null manager and return.
    p.InitialiseRawDataManager(nullptr);
}

TEST(PumpInterface, LoadMethodWithoutOverrideAnswersOneForAnyName) {
    BarePump pump;
    CPump& p = pump;
    // The default body does not look for a file: an empty name, a missing one and an impossible
    // path all answer 1.
    for (const char* name : {"", "missing", "/no/such/file"}) {
        EXPECT_EQ(p.LoadMethod(name), 1);
        EXPECT_EQ(p.LoadMethod(name, "extra"), 1);
    }
}

TEST(PumpInterface, StopOnExitFlagStartsAtZeroAndIsReachedByReference) {
    BarePump pump;
    EXPECT_EQ(pump.PumpStopOnExit(), 0);
    // The accessor returns a reference, so assigning to the call changes the member itself.
    pump.PumpStopOnExit() = 1;
    EXPECT_EQ(pump.m_pumpStopOnExit, 1);
}

TEST(PumpInterface, SolventMonitorTextOfAFreshRecord) {
    BarePump pump;
    CInletSystemStatus status;
    // Old content shows that the text is replaced and not appended to.
    std::string out = "old";
    EXPECT_TRUE(pump.FormatSolventMonitorUpdate(status, out, "Ostrel LC"));
    std::string expected = "<solventMonitorModel><pump><name>Ostrel LC</name><flowRate>0.000000</flowRate>";
    const char* names[] = {"A", "B", "C", "D"};
    // Shares are written with a minus sign. A fresh record gives 100 for A, hence -100.000000, and
    // a zero share still keeps its sign as -0.000000, so the comparison has to be made on text.
    const char* compositions[] = {"-100.000000", "-0.000000", "-0.000000", "-0.000000"};
    for (int i = 0; i < 4; ++i) {
        expected += std::string("<connectionPoint><name>") + names[i] +
                    "</name><type>Input</type><composition>" + compositions[i] +
                    "</composition></connectionPoint>";
    }
    // The output point carries a plain "100" without sign or decimals, unlike the inputs.
    expected +=
        "<connectionPoint><name>Output</name><type>Output</type><composition>100</composition>"
        "</connectionPoint></pump></solventMonitorModel>";
    EXPECT_EQ(out, expected);
}

TEST(PumpInterface, SolventMonitorTextCarriesFlowAndNegatedShares) {
    BarePump pump;
    CInletSystemStatus status;
    // The getters return references, which is how a test fills in a status. 1.25 is exact in
    // binary, so its six decimals are predictable.
    status.GetFlow() = 1.25f;
    status.GetPercentA() = 60.0f;
    status.GetPercentB() = 40.0f;
    std::string out;
    pump.FormatSolventMonitorUpdate(status, out, "P");
    EXPECT_NE(out.find("<flowRate>1.250000</flowRate>"), std::string::npos);
    EXPECT_NE(out.find("<name>A</name><type>Input</type><composition>-60.000000</composition>"),
              std::string::npos);
    EXPECT_NE(out.find("<name>B</name><type>Input</type><composition>-40.000000</composition>"),
              std::string::npos);
}

TEST(PumpInterface, UserInterfaceWindowIsStored) {
    BarePump pump;
    // Only an arbitrary handle value to compare; it never stands for a real window.
    auto hwnd = reinterpret_cast<HWND>(0x1234);
    pump.SetUserInterfaceWindow(hwnd);
    EXPECT_EQ(pump.m_hUserInterfaceWnd, hwnd);
}

TEST(AutoSamplerInterface, ConstructionSetsTheVialRangeAndAnEmptyRunMessage) {
    // The range is held outside the sampler, so it is set to something else first; 1 to 10000 can
    // then only come from the constructor. Any later construction overwrites a range set earlier
    // in the same way.
    SetVialRange(5, 6);
    RecordingSampler sampler;
    int first = 0, last = 0;
    GetVialRange(first, last);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 10000);
    EXPECT_EQ(sampler.RunMessage(), "");
    sampler.RunMessage() = "running";
    EXPECT_EQ(sampler.m_runMessage, "running");
}

TEST(AutoSamplerInterface, DefaultBodies) {
    RecordingSampler sampler;
    CAutoSampler& s = sampler;
    CGenericExpRecord record;
    std::string text = "t";
    EXPECT_EQ(s.InitialiseComms(), 1);
    EXPECT_EQ(s.Initialise(), 1);
    EXPECT_EQ(s.GenericOp(1, 2), 1);
    EXPECT_EQ(s.SwitchWash(SWITCH_ON), 0);
    EXPECT_EQ(s.ResetInjector(), 0);
    EXPECT_EQ(s.CloseDownComms(), 1);
    EXPECT_EQ(s.WriteExpRecord(&record, "m"), 0);
    EXPECT_EQ(s.WriteExpRecord(&record, "m", text, eBlankRun), 0);
    EXPECT_EQ(s.Inject(), 1);
    EXPECT_EQ(s.WaitingToInject(), 1);
    // The three-argument form has its own default answer 0; it does not fall back on the stub's
    // shorter forms, which would give 1.
    EXPECT_EQ(s.StartMethod("m", "A1", 2.0f), 0);
}

TEST(AutoSamplerInterface, LoadMethodWithExtraDiscardsItAndLoads) {
    RecordingSampler sampler;
    CAutoSampler& s = sampler;
    // The extra text is dropped and the call goes on to the one-argument override, whose 5 comes
    // back.
    EXPECT_EQ(s.LoadMethod("method", "extra"), 5);
    EXPECT_EQ(sampler.loaded, "method");
}

TEST(AutoSamplerInterface, StartWithParamsGivesTheThreeArgumentResult) {
    ThreeArgumentSampler sampler;
    CAutoSampler& s = sampler;
    // The fields are filled in order, text and then value, and are handed on as the second and
    // third argument: "method|B12|2.500000".
    CAutoSampler::StartMethodParams params{"B12", 2.5f};
    EXPECT_EQ(s.StartMethod("method", params), 42);
    EXPECT_EQ(sampler.seen, "method|B12|" + std::to_string(2.5f));

    RecordingSampler base;  // without an override the base three-argument form answers 0
    EXPECT_EQ(static_cast<CAutoSampler&>(base).StartMethod("method", params), 0);
}

TEST(AutoSamplerInterface, InjectionBlockIsThreeTexts) {
    RecordingSampler sampler;
    CGenericExpRecord record;
    sampler.WriteInjectionVolume(&record, 12.345f);
    // The float nearest to 12.345 lies slightly above it, at about 12.3450003, so two decimals
    // round up to 12.35.
    EXPECT_EQ(record.GetText(), "\nSample Run Injection Parameter\n\nInjection Volume (ul)   -   12.35\n");
    // A null record is accepted and answers 0.
    EXPECT_EQ(sampler.WriteInjectionVolume(nullptr, 1.0f), 0);
}

TEST(DetectorInterface, FinishMethodCallsTheOverriddenStop) {
    StoppingUV uv;
    CDetector& d = uv;
    // FinishMethod is not overridden; the interface's body calls the virtual StopMethod, so the
    // stub's 33 is returned and one stop is counted.
    EXPECT_EQ(d.FinishMethod(), 33);
    EXPECT_EQ(uv.stops, 1);
}

TEST(DetectorInterface, DefaultBodiesOfTheUVInterface) {
    StoppingUV uv;
    CDetector& d = uv;
    CGenericExpRecord record;
    std::string text;
    EXPECT_EQ(d.InitialiseComms(), 1);
    EXPECT_EQ(d.Initialise(), 1);
    EXPECT_EQ(d.CloseDownComms(), 1);
    EXPECT_EQ(d.GenericOp(0, 0), 1);
    // 9 is the stub's answer: the two-argument form forwards to the one-argument override.
    EXPECT_EQ(d.LoadMethod("m", "extra"), 9);
    EXPECT_EQ(d.Balance(), 0);
    EXPECT_EQ(d.ReadBufferReady(), 0);
    // Without an override, starting an acquisition answers 0, whereas the other acquisition steps
    // below answer 1.
    EXPECT_EQ(d.InitialiseNewDataAcquisition("a", "b"), 0);
    EXPECT_EQ(d.PreStartDataAcquisition(), 1);
    EXPECT_EQ(d.ReadData(), 1);
    EXPECT_EQ(d.EndDataAcquisition(), 1);
    EXPECT_EQ(d.ResetDataAcquisition(), 1);
    EXPECT_EQ(d.TerminateDataAcquisition(), 1);
    EXPECT_EQ(d.WriteExpRecord(&record, "m"), 0);
    EXPECT_EQ(d.WriteExpRecord(&record, "m", text, eSampleRun), 0);
}

TEST(DetectorInterface, PDAInterfaceBodies) {
    BarePDA pda;
    CDetector& d = pda;
    EXPECT_EQ(d.InitialiseComms(), 1);
    EXPECT_EQ(d.Initialise(), 1);
    EXPECT_EQ(d.CloseDownComms(), 1);
    EXPECT_EQ(d.PreStartDataAcquisition(), 1);
    EXPECT_EQ(d.ReadData(), 1);
    EXPECT_EQ(d.EndDataAcquisition(), 1);
    // The 8s come from the stub, the 1s above from the PDA interface's own bodies.
    EXPECT_EQ(d.InitialiseNewDataAcquisition("a", "b"), 8);
    EXPECT_EQ(d.ResetDataAcquisition(), 8);
}

// CDetector and CUVDetector each have a window member and a setter of the same name. The setter is
// not virtual, so the type of the pointer or object used in the call decides which member is set.
TEST(DetectorInterface, UserInterfaceWindowThroughTheBaseSetsTheBaseMemberOnly) {
    StoppingUV uv;
    auto hwnd = reinterpret_cast<HWND>(0x42);
    CDetector* base = &uv;
    base->SetUserInterfaceWindow(hwnd);
    EXPECT_EQ(uv.CDetector::m_hUserInterfaceWnd, hwnd);
    // Still null after the call through the base pointer; code that reads the derived member needs
    // the setter called on the derived type.
    EXPECT_EQ(uv.CUVDetector::m_hUserInterfaceWnd, nullptr);
    uv.SetUserInterfaceWindow(hwnd);
    EXPECT_EQ(uv.CUVDetector::m_hUserInterfaceWnd, hwnd);

    uv.SetDetectorNumber(3);
    EXPECT_EQ(uv.m_detectorNumber, 3);
}

}  // namespace
}  // namespace ostrel
