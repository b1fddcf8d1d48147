// The autosampler controller's status read: the error-text table, the stop texts, the bus-fault
// exception, the paused report and the login-file pause, against an engine whose state the test
// sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autosampler/control_fixture.h"
#include "bus/comms_objects.h"
#include "host/exceptions.h"
#include "host/inlet_status.h"
#include "host/notify_files.h"
#include "platform/paths.h"
#include "sim/sim_bus.h"

namespace ostrel::test {
namespace {

// One row of the error table: the engine's code, the detail number that goes with it and the exact
// text expected. In these rows the detail shows up in the text for code 10002 alone, as the unit's
// ID: 7 gives "ID 7" and 63 gives "ID 63".
struct ErrorTextCase {
    int code;
    int detail;
    std::string text;
};

// The table is a function-local static, built at the first call and then shared, so the text
// function and the controller's status read are checked against the same strings. The rows 10014,
// 9999, 10017 and 0 pin the fallback: a code without a text of its own reads like 10000, even when
// its neighbours have one.
const std::vector<ErrorTextCase>& ErrorTextCases() {
    static const std::vector<ErrorTextCase> cases = {
        {10000, 0, "Un-Handled Error Occurred"},
        {10001, 0, "Failed to communicate with the Ostrel TALBUS.  "},
        {10002, 7, "Unable to connect to unit with ID 7.  "},
        {10002, 63, "Unable to connect to unit with ID 63.  "},
        {10003, 0, "Timeout Occurred"},
        {10004, 0, "Error Occurred Writing Immediate Command"},
        {10005, 0, "Error Occurred Writing Buffered Command"},
        {10006, 0, "Un-Handled Error Occurred : ReadBack"},
        {10007, 0, "Error Occurred Aspirating Volume"},
        {10008, 0, "Error Occurred Rotating Valve"},
        {10009, 0, "Error Occurred Dispensing Volume"},
        {10010, 0, "Error No Rinse Station Selected"},
        {10011, 0, "A motor on the dilutor has lost steps.\n The syringes must be reinitialized."},
        {10012, 0, "A motor on the dilutor is defective or locked.\n The syringes must be reinitialized."},
        {10013, 0, "A motor on the dilutor has not been initialized."},
        {10014, 0, "Un-Handled Error Occurred"},
        {10015, 0,
         "The position error on moving the autosampler arm is too great!\n Please check it is set up "
         "correctly."},
        {10016, 0,
         "Needle cannot move to the desired position.\n Either reorder the sample list or reconfigure the "
         "bed "
         "layout."},
        {9999, 0, "Un-Handled Error Occurred"},
        {10017, 0, "Un-Handled Error Occurred"},
        {0, 0, "Un-Handled Error Occurred"},
    };
    return cases;
}

// The comparison is exact, so the two trailing blanks of 10001 and 10002 and the line breaks
// inside the longer texts count. A mismatch names its code and the loop goes on.
TEST(AutoSamplerErrorText, EveryCodeHasItsTextBlanksIncluded) {
    for (const ErrorTextCase& c : ErrorTextCases())
        EXPECT_EQ(AutoSamplerErrorText(c.code, c.detail), c.text) << c.code;
}

class ControllerStatus : public ControllerTest {};

// The record gets values unlike those of a new one before the copy is taken, so a read that
// cleared them would show. The read still returns 1, so its result does not tell a caller that the
// record was refreshed.
TEST_F(ControllerStatus, WithoutAnEngineTheRecordIsLeftAsItWas) {
    COstrelControlAutoSampler controller;
    CInletSystemStatus status;
    status.SetStopText("kept");
    status.GetError() = 5;
    status.SetErrorInfo("old");
    const CInletSystemStatus before = status;
    EXPECT_EQ(controller.ReadStatus(status), 1);
    EXPECT_TRUE(status == before);
}

// ReadStatus turns the engine's error into the flag 1 and a text; the code itself does not reach
// the record's error field. The row for code 0 expects the flag as well, so a nonzero code is not
// what decides.
TEST_F(ControllerStatus, TheEnginesErrorCodeBecomesTheErrorText) {
    COstrelControlAutoSampler controller;
    COstrelAutoSampler* engine = InstallIdleEngine();
    for (const ErrorTextCase& c : ErrorTextCases()) {
        engine->SetError(c.code, c.detail);
        CInletSystemStatus status;
        EXPECT_EQ(controller.ReadStatus(status), 1);
        EXPECT_EQ(status.GetError(), 1) << c.code;
        EXPECT_EQ(status.GetErrorInfo(), c.text) << c.code;
    }
}

// The engine's code and its error flag are separate: with 10003 set by SetErrorCode alone, the
// read must not produce "Timeout Occurred".
TEST_F(ControllerStatus, NoEngineErrorLeavesTheErrorAndItsTextAlone) {
    COstrelControlAutoSampler controller;
    COstrelAutoSampler* engine = InstallIdleEngine();
    engine->Status().SetErrorCode(10003);  // an old code without the error flag
    CInletSystemStatus status;
    status.SetErrorInfo("someone else's");
    controller.ReadStatus(status);
    EXPECT_EQ(status.GetError(), 0);
    EXPECT_EQ(status.GetErrorInfo(), "someone else's");
    // Another device's error in the record is not given this device's text.
    status.GetError() = 1;
    controller.ReadStatus(status);
    EXPECT_EQ(status.GetErrorInfo(), "someone else's");
}

// One record serves both reads: the second has to write 0 over the 1 from the first, so the end of
// a run must be reported as well as its start.
TEST_F(ControllerStatus, InjectingFollowsTheEnginesRunningFlag) {
    COstrelControlAutoSampler controller;
    COstrelAutoSampler* engine = InstallIdleEngine();
    CInletSystemStatus status;
    engine->Status().SetRunning(1);
    controller.ReadStatus(status);
    EXPECT_EQ(status.GetInjecting(), 1);
    engine->Status().SetRunning(0);
    controller.ReadStatus(status);
    EXPECT_EQ(status.GetInjecting(), 0);
}

TEST_F(ControllerStatus, TheStopTextSaysWhatServiceRunIsUnderWay) {
    COstrelControlAutoSampler controller;
    COstrelAutoSampler* engine = InstallIdleEngine();
    struct Case {
        int prime, install;
        std::string text;
    };
    // Priming wins when both flags are set. The last row has neither and expects the preset
    // "stale" to be replaced by an empty text, so the question does not outlive its run.
    const std::vector<Case> cases = {
        {1, 0, "Currently priming the dilutor.\nDo you wish to stop?"},
        {0, 1, "Currently changing the syringe.\nDo you wish to stop?"},
        {1, 1, "Currently priming the dilutor.\nDo you wish to stop?"},
        {0, 0, ""},
    };
    for (const Case& c : cases) {
        engine->m_primeRequested = c.prime;
        engine->m_installRequested = c.install;
        CInletSystemStatus status;
        status.SetStopText("stale");
        controller.ReadStatus(status);
        EXPECT_EQ(status.GetStopText(), c.text) << c.prime << c.install;
    }
}

TEST_F(ControllerStatus, ABusInItsFaultStateIsRaisedAsACommunicationsException) {
    COstrelControlAutoSampler controller;
    COstrelAutoSampler* engine = InstallIdleEngine();
    sim::SimBus simulator;
    ASSERT_TRUE(simulator.Start()) << simulator.LastError();
    WriteRegistryPath(std::string(kCommsKey) + "\\Comms Delay", 0);
    WriteRegistryPath(std::string(kCommsKey) + "\\Timeout", 20);
    CWnd client;
    ASSERT_TRUE(client.CreateEx("Ostrel Test Client", "client"));
    COstrelComms* bus = GetSerialComms(client.GetSafeHwnd());
    ASSERT_NE(bus, nullptr);
    std::string port = simulator.DevicePath();
    ASSERT_EQ(bus->OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
    engine->m_bus = bus;

    // An open bus without a fault raises nothing. This first read shows that the later exception
    // comes from the fault and not from the bus being there.
    CInletSystemStatus status;
    EXPECT_NO_THROW(controller.ReadStatus(status));
    // Nothing answers on unit 5: the command fails its every retry and the bus faults.
    WriteRegistryPath(std::string(kAutoSamplerConfigurationKey) + "\\SamplerID", 5);
    // Queueing hands over the ticket and the retries run on afterwards. The test waits for Fault()
    // before it reads the status, as a read made too early would find no fault and raise nothing.
    bus->QueueImmediateTicket('%', SAMPLER);
    ASSERT_TRUE(WaitFor([&] { return bus->Fault() != 0; }, std::chrono::seconds(30)));
    try {
        controller.ReadStatus(status);
        // ADD_FAILURE records the failure without leaving the test, so the clean-up below still
        // runs.
        ADD_FAILURE() << "no exception";
    } catch (CCommunicationsException& e) {
        EXPECT_EQ(e.GetCode(), 0);
        EXPECT_EQ(e.GetText(), "Failed to communicate with the Ostrel : RS232 Communications Fault.");
    }
    // After Reset Communications the old bus is gone and with it the fault.
    DeleteCommsObjects();
    // The engine's m_bus has not been cleared yet, so this read meets the pointer to the old bus
    // and must not raise its fault again.
    EXPECT_NO_THROW(controller.ReadStatus(status));
    engine->m_bus = nullptr;
    ReleaseSerialComms(client.GetSafeHwnd());
}

// The bus here belongs to the test and is handed to the engine directly, without GetSerialComms,
// so the fault has to be found on a bus that was not obtained as the shared one.
TEST_F(ControllerStatus, AFaultOnThePortSharedWithFractionCollectionIsRaisedToo) {
    COstrelControlAutoSampler controller;
    COstrelAutoSampler* engine = InstallIdleEngine();
    sim::SimBus simulator;
    ASSERT_TRUE(simulator.Start()) << simulator.LastError();
    WriteRegistryPath(std::string(kCommsKey) + "\\Comms Delay", 0);
    WriteRegistryPath(std::string(kCommsKey) + "\\Timeout", 20);
    WriteRegistryPath(std::string(kAutoSamplerConfigurationKey) + "\\SamplerID", 5);
    // Not the shared bus: the engine's own, as in injector-collector mode.
    auto bus = std::make_unique<COstrelComms>();
    std::string port = simulator.DevicePath();
    ASSERT_EQ(bus->OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
    engine->m_bus = bus.get();
    bus->QueueImmediateTicket('%', SAMPLER);
    ASSERT_TRUE(WaitFor([&] { return bus->Fault() != 0; }, std::chrono::seconds(30)));
    CInletSystemStatus status;
    EXPECT_THROW(controller.ReadStatus(status), CCommunicationsException);
    // The engine drops its pointer before the owner frees the bus; in the other order it would be
    // left dangling. The read that follows covers an engine with no bus.
    engine->m_bus = nullptr;
    bus.reset();
    EXPECT_NO_THROW(controller.ReadStatus(status));
}

TEST_F(ControllerStatus, ThePausedControllerReportsNotReady) {
    COstrelControlAutoSampler controller;
    InstallIdleEngine();
    // PauseOstrel refuses without an active run, so one is pretended first; with the idle engine
    // alone it would return 0 and leave the controller unpaused.
    PretendRunActive();
    EXPECT_EQ(controller.PauseOstrel(1), 1);
    CInletSystemStatus status;
    status.GetError() = 0;
    controller.GenericOp(3, 0);  // the user's pause keeps it paused at the next read
    controller.ReadStatus(status);
    EXPECT_EQ(status.GetNotReady(), 1);
    EXPECT_EQ(status.GetNotReadyInfo(), "Autosampler Currently Paused");
}

// Two causes of a pause are kept apart: the login file, which ReadStatus looks for, and the user's
// pause, set by operation 3 and cleared by operation 4. Removing the file resumes the controller
// if the user has not paused it as well.
TEST_F(ControllerStatus, TheLoginFilePausesUntilItGoesUnlessTheUserPaused) {
    COstrelControlAutoSampler controller;
    COstrelAutoSampler* engine = InstallIdleEngine();
    PretendRunActive();
    const std::string login = engine->LoginFile();

    ASSERT_NE(CreateOANotifyFile(login), 0);
    for (int poll = 0; poll < 3; ++poll) {
        CInletSystemStatus status;
        controller.ReadStatus(status);
        EXPECT_EQ(controller.Paused(), 1);
        EXPECT_EQ(status.GetNotReady(), 1);
        EXPECT_EQ(status.GetNotReadyInfo(), "Autosampler Currently Paused");
    }
    ASSERT_NE(DeleteOANotifyFile(login), 0);
    {
        CInletSystemStatus status;
        controller.ReadStatus(status);
        EXPECT_EQ(controller.Paused(), 0);
        EXPECT_EQ(status.GetNotReady(), 0);
        EXPECT_EQ(status.GetNotReadyInfo(), "");
    }

    // A pause by the user holds off the automatic resume once the login file goes.
    ASSERT_NE(CreateOANotifyFile(login), 0);
    CInletSystemStatus status;
    // This read comes first so that the login file has already paused the controller when
    // operation 3 arrives; the user's pause must be noted even though there is nothing left to
    // pause.
    controller.ReadStatus(status);
    controller.GenericOp(3, 0);
    ASSERT_NE(DeleteOANotifyFile(login), 0);
    controller.ReadStatus(status);
    EXPECT_EQ(controller.Paused(), 1);
    EXPECT_EQ(controller.UserPause(), 1);
    // Resuming by the host clears the user's pause too.
    controller.GenericOp(4, 0);
    EXPECT_EQ(controller.Paused(), 0);
    EXPECT_EQ(controller.UserPause(), 0);
    CInletSystemStatus after;
    controller.ReadStatus(after);
    EXPECT_EQ(after.GetNotReady(), 0);
}

TEST_F(ControllerStatus, PauseNeedsARun) {
    COstrelControlAutoSampler controller;
    EXPECT_EQ(controller.PauseOstrel(1), 0);
    InstallIdleEngine();
    EXPECT_EQ(controller.PauseOstrel(1), 0);  // an engine without a worker
    EXPECT_EQ(controller.Paused(), 0);
    PretendRunActive();
    EXPECT_EQ(controller.PauseOstrel(1), 1);
    EXPECT_EQ(controller.Paused(), 1);
    // A repeated pause is accepted but not counted: after two of them a single PauseOstrel(0)
    // resumes.
    EXPECT_EQ(controller.PauseOstrel(1), 1);
    EXPECT_EQ(controller.Paused(), 1);
    EXPECT_EQ(controller.PauseOstrel(0), 1);
    EXPECT_EQ(controller.Paused(), 0);
}

}  // namespace
}  // namespace ostrel::test
