// The serial link against the simulator over a pseudo-terminal: connect, immediate and buffered
// framing, the padding and acknowledge rules, port settings, file errors and the trace file.
#include <functional>
#include <regex>

#include "bus_fixture.h"
#include "platform/paths.h"
#include "platform/serial_port.h"
#include "platform/trace_sink.h"
#include "support/fake_device_server.h"

namespace ostrel::test {
namespace {

// The link tests open a CSerialComm on the simulated port, select a unit with Connect, send a
// command and compare the result with the reply, the bytes the simulator received and the trace.
// Faults are set before the exchange they disturb, and logs are often cleared after Connect so
// that only the command's own bytes remain. The later tests call CommsTrace directly. Its "on"
// state outlasts a change of the registry value, so tests that need a fresh decision reset it or
// start with tracing off.
class SerialCommTest : public BusTest {
  protected:
    void Open(CSerialComm& link) {
        std::string port = Port();
        ASSERT_EQ(link.OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 1);
    }
};

TEST_F(SerialCommTest, OpenPortReadsTimeoutAndDelayFromRegistry) {
    // Both values must be stored before the port is opened, as that is when the link picks them
    // up.
    SetNumber(kCommsKey, "Timeout", 123);
    SetNumber(kCommsKey, "Comms Delay", 7);
    CSerialComm link;
    Open(link);
    EXPECT_TRUE(link.IsPortOpen());
    EXPECT_EQ(link.Timeout(), 123);
    EXPECT_EQ(link.CommsDelay(), 7);
}

TEST_F(SerialCommTest, NegativeOrMissingCommsDelayGivesFiftyMs) {
    struct Case {
        const char* what;
        bool present;
        int32_t value;
    };
    // The registry holds the number unsigned, so -5 is stored as 0xFFFFFFFB and has to be read
    // back as signed to count as negative. The absent case deletes the value, or the -5 of the
    // round before would still be there.
    for (const Case& c : {Case{"-5", true, -5}, Case{"absent", false, 0}, Case{"-1", true, -1}}) {
        SCOPED_TRACE(c.what);
        if (c.present)
            SetNumber(kCommsKey, "Comms Delay", static_cast<uint32_t>(c.value));
        else
            RegistryStore::Machine().DeleteValue(kCommsKey, "Comms Delay");
        CSerialComm link;
        Open(link);
        EXPECT_EQ(link.CommsDelay(), 50);
    }
}

TEST_F(SerialCommTest, PortSettingsOutOfRangeKeepThePortsSettingWithAWarning) {
    // Both values lie above their ranges, 0 to 4 for parity and 0 to 2 for stop bits. Neither
    // stops the port from opening, and each is warned about once.
    SetNumber(kCommsKey, "Parity", 7);
    SetNumber(kCommsKey, "Stop Bits", 5);
    CSerialComm link;
    Open(link);
    EXPECT_TRUE(link.IsPortOpen());
    const std::string key = kCommsKey;
    auto lines = TraceLines();
    EXPECT_EQ(
        CountLines(lines, "WARNING : \\Parity 7 under " + key + " is not 0 to 4; the port's setting is kept"),
        1);
    EXPECT_EQ(CountLines(lines, "WARNING : \\Stop Bits 5 under " + key +
                                    " is not 0 to 2; the port's setting is kept"),
              1);
}

TEST_F(SerialCommTest, ANetworkPortWithNoServerFailsNamingTheServer) {
    // A loopback port nobody listens on.
    uint16_t unused;
    {
        // The server is created only to obtain a port number. Leaving the block destroys it, so
        // the connection is then refused.
        test::FakeDeviceServer server({});
        unused = server.Port();
    }
    CSerialComm link;
    std::string name = "socket://127.0.0.1:" + std::to_string(unused);
    CFileException error;
    EXPECT_EQ(link.OpenPort(nullptr, &name, CFile::modeReadWrite, &error), 0);
    EXPECT_FALSE(link.IsPortOpen());
    EXPECT_NE(error.m_cause, CFileException::none);
    // The system's own error number is passed on, so a refused connection can be told from other
    // failures.
    EXPECT_EQ(error.m_lOsError, ECONNREFUSED);
    EXPECT_NE(platform::PortOpenProblem(name).find("Cannot connect to device server 127.0.0.1:" +
                                                   std::to_string(unused)),
              std::string::npos);
}

TEST_F(SerialCommTest, MissingPortFailsWithTracedCause) {
    CSerialComm link;
    std::string port = m_home.Path().string() + "/no-such-tty";
    CFileException error;
    EXPECT_EQ(link.OpenPort(nullptr, &port, CFile::modeReadWrite, &error), 0);
    EXPECT_NE(error.m_cause, CFileException::none);
    EXPECT_FALSE(link.IsPortOpen());
    auto lines = TraceLines();
    // The cause for a missing path is not one that the trace has words for, so the fallback text
    // appears. The exception still carries a cause other than none.
    EXPECT_EQ(CountLines(lines, "Cause Of Error : Cause not Handled"), 1);
}

TEST_F(SerialCommTest, ConnectSucceedsOnThirdAttemptAfterTwoFailedTraces) {
    AddScripted(5);
    sim::Faults faults;
    // The unit stays silent for attempts 1 and 2 and answers the third.
    faults.connectFromAttempt = 3;
    m_sim->SetFaults(5, faults);
    CSerialComm link;
    Open(link);
    // The connect byte is the unit number plus 128, so unit 5 is called as 133, and the trace
    // shows that sum as the machine id.
    EXPECT_EQ(link.Connect(5 + 128), 1);
    auto lines = TraceLines();
    EXPECT_EQ(CountLines(lines, "Connect returned no value"), 2);
    EXPECT_EQ(CountLines(lines, "Attempting to connect to machine id 133 (attempt(3))"), 1);
    EXPECT_EQ(CountLines(lines, "Attempting to connect to machine id 133 (attempt(4))"), 0);
    // Three attempts put three pairs on the line: 0xFF to deselect, then the connect byte. Nothing
    // follows the successful one.
    EXPECT_EQ(FromMaster(), Bytes({0xFF, 133, 0xFF, 133, 0xFF, 133}));
}

TEST_F(SerialCommTest, ConnectToSilentUnitMakesTwentyAttemptsEachAfterDeselect) {
    CSerialComm link;
    Open(link);
    EXPECT_EQ(link.Connect(9 + 128), 0);
    std::vector<uint8_t> expected;
    // No unit 9 was added, so all 20 attempts run out. Each sends 0xFF and 137 (9 + 128), 40 bytes
    // in total.
    for (int i = 0; i < 20; ++i) {
        expected.push_back(0xFF);
        expected.push_back(137);
    }
    EXPECT_EQ(FromMaster(), expected);
    auto lines = TraceLines();
    EXPECT_EQ(CountLines(lines, "Connect returned no value"), 20);
    EXPECT_EQ(CountLines(lines, "Attempting to connect to machine id 137 (attempt(20))"), 1);
}

TEST_F(SerialCommTest, ConnectTracesAWrongEcho) {
    AddScripted(5);
    sim::Faults faults;
    faults.connectEcho = 0x86;
    // Only one echo is wrong: 0x86 is 134 where 133 was sent. The attempt is traced as failed and
    // the next one connects, so the call still returns 1.
    faults.times = 1;
    m_sim->SetFaults(5, faults);
    CSerialComm link;
    Open(link);
    EXPECT_EQ(link.Connect(133), 1);
    EXPECT_EQ(CountLines(TraceLines(), "Connect returned 134 (0x86)"), 1);
}

TEST_F(SerialCommTest, ConnectByte36FailsWithoutTouchingTheLine) {
    CSerialComm link;
    Open(link);
    EXPECT_EQ(link.Connect(36), 0);
    // The byte is refused before anything is written; even the deselect that opens a normal
    // attempt is missing.
    EXPECT_TRUE(FromMaster().empty());
}

TEST_F(SerialCommTest, ImmediateReplyIsDrawnOutByAcknowledges) {
    auto unit = AddScripted(5);
    unit->SetReply('A', "ABC");
    CSerialComm link;
    Open(link);
    ASSERT_EQ(link.Connect(133), 1);
    m_sim->ClearLogs();
    EXPECT_EQ(link.WriteImmediate('A'), 1);
    EXPECT_EQ(link.Reply(), "ABC");
    EXPECT_EQ(link.EndOfReply(), 1);
    EXPECT_EQ(link.ReplyComplete(), 1);
    // Reading the reply with Reply() does not mark it as taken; only TakeReply() further down
    // changes this from 0 to 1.
    EXPECT_EQ(link.ReplyTaken(), 0);
    // The command itself brings the first character and each acknowledge (6) brings one more, so
    // the three characters of "ABC" need two acknowledges.
    EXPECT_EQ(FromMaster(), Bytes({'A', 6, 6}));
    EXPECT_EQ(link.TakeReply(), "ABC");
    EXPECT_EQ(link.ReplyTaken(), 1);
    auto lines = TraceLines();
    EXPECT_EQ(CountLines(lines, "Transmitting Immediate Command - A"), 1);
    EXPECT_EQ(CountLines(lines, "Received Command               - ABC"), 1);
}

TEST_F(SerialCommTest, PaddingIsNeverStoredAndAnEmptyReplyReadsAgainWithoutAcknowledge) {
    auto unit = AddScripted(5);
    unit->SetReply('Z', "Z");
    sim::Faults faults;
    // The unit sends two padding characters ahead of the reply. While nothing is stored yet the
    // link simply reads again; an acknowledge would show up as a 6 after the 'Z'.
    faults.padding = 2;
    m_sim->SetFaults(5, faults);
    CSerialComm link;
    Open(link);
    ASSERT_EQ(link.Connect(133), 1);
    m_sim->ClearLogs();
    EXPECT_EQ(link.WriteImmediate('Z'), 1);
    EXPECT_EQ(link.Reply(), "Z");
    // "##Z" came back for the command alone: no acknowledge was needed.
    EXPECT_EQ(FromMaster(), Bytes({'Z'}));
}

TEST_F(SerialCommTest, PaddingInsideAReplyIsSkipped) {
    auto unit = AddScripted(5);
    unit->SetReply('Q', "QRS");
    sim::Faults faults;
    // With a reply of three characters, padding also has to be skipped after storing has begun,
    // when acknowledges are in use.
    faults.padding = 1;
    m_sim->SetFaults(5, faults);
    CSerialComm link;
    Open(link);
    ASSERT_EQ(link.Connect(133), 1);
    EXPECT_EQ(link.WriteImmediate('Q'), 1);
    EXPECT_EQ(link.Reply(), "QRS");
}

TEST_F(SerialCommTest, ImmediateFailsAfterThirtyEightAcknowledgesAndOneMore) {
    auto unit = AddScripted(5);
    // The reply is longer than the link will draw out. The command and 39 acknowledges bring at
    // most 40 of the 60 characters, so the end is never reached and the command fails.
    unit->SetReply('L', std::string(60, 'x'));
    CSerialComm link;
    Open(link);
    ASSERT_EQ(link.Connect(133), 1);
    m_sim->ClearLogs();
    EXPECT_EQ(link.WriteImmediate('L'), 0);
    EXPECT_EQ(link.ReplyComplete(), 0);
    std::vector<uint8_t> expected{'L'};
    expected.insert(expected.end(), 39, 6);
    EXPECT_EQ(FromMaster(), expected);
}

TEST_F(SerialCommTest, ImmediateWithoutAnswerFails) {
    AddScripted(5);  // no reply to anything
    CSerialComm link;
    Open(link);
    ASSERT_EQ(link.Connect(133), 1);
    EXPECT_EQ(link.WriteImmediate('K'), 0);
    EXPECT_EQ(link.ReplyComplete(), 0);
    // The single trace line shows that the link gives up after one empty read and does not send
    // the command again.
    EXPECT_EQ(CountLines(TraceLines(), "Read returned no character"), 1);
}

TEST_F(SerialCommTest, BufferedCommandIsEchoedCharacterByCharacter) {
    auto unit = AddScripted(5);
    CSerialComm link;
    Open(link);
    ASSERT_EQ(link.Connect(133), 1);
    m_sim->ClearLogs();
    EXPECT_EQ(link.WriteBuffered("F1000"), 1);
    // The reply to a buffered command is its own echo, including the line feed and carriage return
    // put around the text. The unit's Lines() holds the bare "F1000".
    EXPECT_EQ(link.Reply(), "\nF1000\r");
    EXPECT_EQ(link.ReplyComplete(), 1);
    EXPECT_EQ(FromMaster(), Bytes({'\n', 'F', '1', '0', '0', '0', '\r'}));
    EXPECT_EQ(unit->Lines(), std::vector<std::string>{"F1000"});
    auto lines = TraceLines();
    EXPECT_EQ(CountLines(lines, "Transmitting Buffered Command  - F1000"), 1);
    // The echoed CR ends the text, so the trace line carries it.
    EXPECT_EQ(CountLines(lines, "Received Command               - F1000\r"), 1);
}

// Each character of a command costs the master one write, one wait and one read: the echo or
// reply character is waited for before it is read, never looked for first.
TEST_F(SerialCommTest, EveryCharacterCostsOneWriteOneWaitAndOneRead) {
    auto unit = AddScripted(5);
    unit->SetReply('A', "ABC");
    CSerialComm link;
    Open(link);
    ASSERT_EQ(link.Connect(133), 1);
    struct Case {
        const char* what;
        std::function<int()> command;
        uint64_t characters;
    };
    const Case cases[] = {
        {"buffered F1000", [&] { return link.WriteBuffered("F1000"); }, 7},
        {"immediate A, reply ABC", [&] { return link.WriteImmediate('A'); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const platform::SerialIoCounts before = link.PortIoCounts();
        ASSERT_EQ(c.command(), 1);
        const platform::SerialIoCounts after = link.PortIoCounts();
        EXPECT_EQ(after.writes - before.writes, c.characters);
        EXPECT_EQ(after.reads - before.reads, c.characters);
        EXPECT_EQ(after.emptyReads - before.emptyReads, 0u);
        EXPECT_EQ(after.waits - before.waits, c.characters);
    }
    link.TakeReply();
}

TEST_F(SerialCommTest, WrongEchoIsRemovedFromTheReplyAndFailsTheCommand) {
    AddScripted(5);
    sim::Faults faults;
    // The position counts the leading line feed as 0, so "A" is 1 and "B" is 2.
    faults.echoWrongAt = 2;  // the "B"
    faults.echoWrongChar = '?';
    m_sim->SetFaults(5, faults);
    CSerialComm link;
    Open(link);
    ASSERT_EQ(link.Connect(133), 1);
    m_sim->ClearLogs();
    EXPECT_EQ(link.WriteBuffered("ABC"), 0);
    // The '?' was received but is dropped again, leaving only the characters whose echo matched.
    EXPECT_EQ(link.Reply(), "\nA");
    EXPECT_EQ(link.ReplyComplete(), 0);
    // Nothing more is written after the bad echo.
    EXPECT_EQ(FromMaster(), Bytes({'\n', 'A', 'B'}));
    EXPECT_EQ(CountLines(TraceLines(), "Unexpected character in WaitForReply expected(0x42) got(0x3F)"), 1);
}

TEST_F(SerialCommTest, DisconnectAllWritesFF) {
    CSerialComm link;
    Open(link);
    // No unit has to be connected first. The byte is the same 0xFF that Connect sends ahead of
    // each attempt.
    EXPECT_EQ(link.DisconnectAll(), 1);
    EXPECT_EQ(FromMaster(), Bytes({0xFF}));
}

TEST_F(SerialCommTest, VanishedPortFailsReadsAndWritesWithTracedErrors) {
    AddScripted(5);
    CSerialComm link;
    Open(link);
    ASSERT_EQ(link.Connect(133), 1);
    // The port is closed after a good connect, so the failures come from the exchange itself and
    // not from opening.
    m_sim->ClosePort();
    EXPECT_EQ(link.WriteImmediate('A'), 0);
    EXPECT_EQ(link.Connect(133), 0);
    // The error lines have no new line of their own: the cause runs on after them.
    std::string trace = TraceText();
    EXPECT_NE(trace.find("Communication Error occurred during writechar."), std::string::npos);
    EXPECT_NE(trace.find("Communication Error occurred during connect."), std::string::npos);
    EXPECT_NE(trace.find("Cause Of Error : Hardware Error\n"), std::string::npos);
}

TEST_F(SerialCommTest, ReportFileErrorNamesEachCause) {
    struct Case {
        int cause;
        const char* text;
    };
    // The last entry stands for causes without a text of their own, which all get the fallback.
    const Case cases[] = {
        {CFileException::genericException, "An unspecified error Occurred"},
        {CFileException::accessDenied, "Access Denied"},
        {CFileException::hardIO, "Hardware Error"},
        {CFileException::endOfFile, "End of File Found"},
        {CFileException::diskFull, "Cause not Handled"},
    };
    // The link is never opened, as reporting an error needs no port.
    CSerialComm link;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CFileException e(c.cause, 42);
        EXPECT_EQ(link.ReportFileError(&e), 0);
        auto lines = TraceLines();
        ASSERT_GE(lines.size(), 2u);
        // A report adds two lines, the cause and then the system error number, so the last two
        // lines belong to this round whatever came before.
        EXPECT_EQ(lines[lines.size() - 2], std::string("Cause Of Error : ") + c.text);
        EXPECT_EQ(lines.back(), "Operating system error 42");
    }
    CFileException none(CFileException::none);
    // Having no error, whether as cause none or as a null pointer, returns 1 and so reads as
    // success.
    EXPECT_EQ(link.ReportFileError(&none), 1);
    EXPECT_EQ(link.ReportFileError(nullptr), 1);
}

// ---- trace ----

class CommsTraceTest : public BusTest {};

TEST_F(CommsTraceTest, AnUnreadableRegistryNeverMakesTheTraceRecurse) {
    CSerialComm link;  // installs the platform trace sink that the registry's errors go through
    // Once tracing is found to be on, the registry is no longer asked. The reset forces a new
    // look, which then meets the broken file written below.
    ResetCommsTraceState();
    {
        std::ofstream out(platform::Paths::RegistryFile(), std::ios::trunc);
        out << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Inlets]\n\"Broken\"=dword:zz\n\"Blob\"=hex:01,02\n";
    }
    // Asking whether tracing is on fails and is traced; that line must not ask again.
    CommsTrace("Info : after a bad registry\n");
    CommsTrace("Info : and again\n");
    // Endless recursion would crash the test before this point, so getting here is the result.
    SUCCEED();
}

TEST_F(CommsTraceTest, LineHasLocalTimeSeparatorAndText) {
    CommsTrace("Info : value %d\n", 17);
    // The file is read directly because TraceLines() gives the lines without the time in front.
    std::ifstream in(CommsTracePath());
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_TRUE(
        std::regex_match(line, std::regex(R"(\w+, \w+ \d{1,2}, \d{4} \d\d:\d\d:\d\d - Info : value 17)")))
        << line;
}

TEST_F(CommsTraceTest, TextIsCutAt512Characters) {
    CommsTrace("%s\n", std::string(600, 'y').c_str());
    auto lines = TraceLines();
    ASSERT_EQ(lines.size(), 1u);
    // The limit applies to the message alone; the time in front is not counted in the 512.
    EXPECT_EQ(lines[0], std::string(512, 'y'));
}

TEST_F(CommsTraceTest, NothingIsWrittenWhileTracingIsOffAndTheValueIsReadAgain) {
    struct Case {
        const char* value;
        bool on;
    };
    // Letter case does not matter but the whole word must match, so "TrUe" turns tracing on and
    // "TRUEX" does not.
    for (const Case& c : {Case{"FALSE", false}, Case{"", false}, Case{"TRUEX", false}, Case{"true", true},
                          Case{"TrUe", true}}) {
        SCOPED_TRACE(c.value);
        // Without the reset, the "true" round would leave tracing on and "TrUe" would pass
        // untested. The old file is removed because its existence is what is checked.
        ResetCommsTraceState();
        std::filesystem::remove(CommsTracePath());
        SetText(kCommsKey, "Trace", c.value);
        CommsTrace("probe\n");
        EXPECT_EQ(std::filesystem::exists(CommsTracePath()), c.on);
    }
    // Off, then switched on: the next line sees it.
    ResetCommsTraceState();
    std::filesystem::remove(CommsTracePath());
    SetText(kCommsKey, "Trace", "no");
    CommsTrace("first\n");
    SetText(kCommsKey, "Trace", "TRUE");
    CommsTrace("second\n");
    // The line written while tracing was off is lost, not held back until tracing starts.
    EXPECT_EQ(TraceLines(), std::vector<std::string>{"second"});
}

TEST_F(CommsTraceTest, OnceOnTracingStaysOnForTheProcess) {
    CommsTrace("one\n");
    // Only "on" is remembered: after one line has been traced, a later FALSE has no effect. "Off"
    // is looked up again for each line.
    SetText(kCommsKey, "Trace", "FALSE");
    CommsTrace("two\n");
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(CommsTraceTest, QuestionMarksRaiseTheBoxOnlyWhileTracing) {
    // The off case has to come first, since tracing cannot be turned off again by the registry
    // once a line has been written.
    SetText(kCommsKey, "Trace", "FALSE");
    CommsTrace("reply ????\n");
    EXPECT_TRUE(Boxes().empty());
    SetText(kCommsKey, "Trace", "TRUE");
    CommsTrace("reply ????\n");
    EXPECT_EQ(Boxes(), std::vector<std::string>{"X Command Failed\n Got(reply ????\n)"});
    CommsTrace("reply ???\n");
    // The count is still 1 because three question marks are not enough to raise a box; four are.
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(CommsTraceTest, SetupHookRunsBeforeEveryLine) {
    int calls = 0;
    SetCommsTraceSetupHook([&] { ++calls; });
    SetText(kCommsKey, "Trace", "FALSE");
    CommsTrace("a\n");
    CommsTrace("b\n");
    // The hook refers to a local counter, so it must be removed before the test returns. The two
    // calls were counted with tracing off, so the hook does not depend on a line being written.
    SetCommsTraceSetupHook(nullptr);
    EXPECT_EQ(calls, 2);
}

TEST_F(CommsTraceTest, PlatformLinesGoToTheTraceFile) {
    CSerialComm link;  // points the platform's sink at the trace
    platform::PlatformTrace("WARNING : from the platform");
    EXPECT_EQ(CountLines(TraceLines(), "WARNING : from the platform"), 1);
}

}  // namespace
}  // namespace ostrel::test
