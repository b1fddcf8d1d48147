// The TALBUS framing as the simulator serves it, driven with raw bytes from the master's side.
#include "sim/sim_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "sim/master_port.h"
#include "sim/scripted_unit.h"
#include "support/test_support.h"

namespace ostrel::sim {
namespace {

using test::Bytes;
using test::MasterPort;

class SimBusTest : public ::testing::Test {
  protected:
    // The unit is added before Start, and the port can only be opened afterwards because
    // DevicePath names the device that Start creates. The fatal assertions end SetUp at the first
    // failure, and GoogleTest then skips the test body, so no test runs with a null or closed
    // m_port.
    void SetUp() override {
        m_unit = std::make_shared<ScriptedUnit>();
        m_unit->SetReply('A', "ABC");
        m_unit->SetReply('Z', "Z");
        m_bus.AddUnit(3, m_unit);
        ASSERT_TRUE(m_bus.Start()) << m_bus.LastError();
        m_port = std::make_unique<MasterPort>(m_bus.DevicePath());
        ASSERT_TRUE(m_port->IsOpen());
    }

    // Commands are recorded by the bus while the test writes from its own side, so the transcript
    // is read only after WaitIdle reports that everything written has been dealt with. The check
    // is an EXPECT because a fatal assertion cannot be used in a function that returns a value.
    std::vector<std::string> TranscriptWhenIdle(int id) {
        EXPECT_TRUE(m_bus.WaitIdle());
        return m_bus.Transcript(id);
    }

    // Members are destroyed in reverse order: the master's port closes first, then the bus goes,
    // and the temporary home outlives both.
    ostrel::test::TempHome m_home;
    SimBus m_bus;
    std::shared_ptr<ScriptedUnit> m_unit;
    std::unique_ptr<MasterPort> m_port;
};

TEST_F(SimBusTest, DevicePathIsAPseudoTerminalSlave) {
    // A result of 0 from rfind with start position 0 means that the path begins with the prefix.
    EXPECT_EQ(m_bus.DevicePath().rfind("/dev/pts/", 0), 0u) << m_bus.DevicePath();
    EXPECT_TRUE(m_bus.Running());
}

TEST_F(SimBusTest, ConnectByteIsEchoedByTheUnitWithThatId) {
    // A connect byte is 128 plus the unit's id, so id 3 gives 131, and the unit returns the same
    // byte.
    EXPECT_EQ(m_port->Connect(3), 131);
}

TEST_F(SimBusTest, UnknownIdDoesNotAnswer) {
    // Only id 3 exists on this bus. An empty optional means that the wait ended without a byte,
    // which is how silence is told apart from a wrong echo.
    EXPECT_EQ(m_port->Connect(4, 200), std::nullopt);
}

// 0xFF has the high bit set like a connect byte, yet it must select no unit and bring no echo. The
// 'A' afterwards would be answered if unit 3 were still selected, and the empty transcript shows
// that the command did not reach the unit at all.
TEST_F(SimBusTest, DeselectIsNotAnsweredAndLeavesNobodySelected) {
    ASSERT_EQ(m_port->Connect(3), 131);
    m_port->Write(uint8_t{0xFF});
    EXPECT_EQ(m_port->Read(150), std::nullopt);
    m_port->Write('A');  // nobody listens now
    EXPECT_EQ(m_port->Read(150), std::nullopt);
    EXPECT_TRUE(TranscriptWhenIdle(3).empty());
}

// No unit has id 5, so the second connect stays unanswered, but it must still release unit 3.
// Otherwise the 'A' would bring the first character of "ABC".
TEST_F(SimBusTest, ConnectToAnotherIdDeselectsTheFirstUnit) {
    ASSERT_EQ(m_port->Connect(3), 131);
    EXPECT_EQ(m_port->Connect(5, 150), std::nullopt);
    m_port->Write('A');
    EXPECT_EQ(m_port->Read(150), std::nullopt);
}

// Plays the acknowledge handshake by hand, since Immediate would hide the pauses. "ABC" takes the
// command plus two acknowledges (byte 6), and the last character arrives as 'C' | 0x80 = 0xC3,
// which is how the master knows that the reply is complete. The transcript holds one entry because
// acknowledges are not commands.
TEST_F(SimBusTest, ImmediateReplyComesOneCharacterPerAcknowledgeWithHighBitOnLast) {
    ASSERT_EQ(m_port->Connect(3), 131);
    m_port->Write('A');
    EXPECT_EQ(m_port->Read(), 'A');              // answer to the command itself
    EXPECT_EQ(m_port->Read(100), std::nullopt);  // nothing more until acknowledged
    m_port->Write(uint8_t{6});
    EXPECT_EQ(m_port->Read(), 'B');
    EXPECT_EQ(m_port->Read(100), std::nullopt);
    m_port->Write(uint8_t{6});
    EXPECT_EQ(m_port->Read(), 'C' | 0x80);
    m_port->Write(uint8_t{6});  // nothing left: ignored
    EXPECT_EQ(m_port->Read(100), std::nullopt);
    EXPECT_EQ(TranscriptWhenIdle(3), std::vector<std::string>{"immediate A"});
}

// The first character answers the command itself, so a reply of n characters needs n - 1
// acknowledges: none for "Z", 38 for 39 characters. All cases share one connection, so a character
// left over from one reply would spoil the next case.
TEST_F(SimBusTest, ImmediateRepliesOfEveryLengthNeedLengthMinusOneAcknowledges) {
    struct Case {
        std::string reply;
        int acks;
    };
    const Case cases[] = {{"Z", 0}, {"OK", 1}, {"ABC", 2}, {std::string(39, 'x'), 38}};
    ASSERT_EQ(m_port->Connect(3), 131);
    for (const Case& c : cases) {
        // The reply is replaced while the bus is serving, and the next 'q' must already use the
        // new one.
        m_unit->SetReply('q', c.reply);
        auto r = m_port->Immediate('q');
        EXPECT_TRUE(r.complete) << c.reply;
        EXPECT_EQ(r.reply, c.reply);
        EXPECT_EQ(r.acks, c.acks) << c.reply;
    }
}

// A command without a reply leaves the line silent, but it is still recorded, so a test can see
// what the master tried.
TEST_F(SimBusTest, UnknownImmediateCommandIsNotAnswered) {
    ASSERT_EQ(m_port->Connect(3), 131);
    m_port->Write('?');
    EXPECT_EQ(m_port->Read(150), std::nullopt);
    EXPECT_EQ(TranscriptWhenIdle(3), std::vector<std::string>{"immediate ?"});
}

TEST_F(SimBusTest, DefaultReplyAnswersCommandsWithoutOwnReply) {
    // '?' has no reply of its own, so the default is used, and it goes through the same
    // acknowledge handshake as any other reply.
    m_unit->SetDefaultReply("E1");
    ASSERT_EQ(m_port->Connect(3), 131);
    auto r = m_port->Immediate('?');
    EXPECT_EQ(r.reply, "E1");
    EXPECT_TRUE(r.complete);
}

// The line feed and the carriage return are echoed like the text between them, but neither appears
// in the recorded command. The transcript adds the word "buffered", while Lines holds just the
// text that reached the unit.
TEST_F(SimBusTest, BufferedCommandIsEchoedCharacterByCharacterFromLineFeedToCarriageReturn) {
    ASSERT_EQ(m_port->Connect(3), 131);
    for (char c : std::string("\ns1000\r")) {
        m_port->Write(static_cast<uint8_t>(c));
        EXPECT_EQ(m_port->Read(), static_cast<uint8_t>(c));
        // A second byte here would mean a doubled echo, or a reply sent in the middle of a line.
        EXPECT_EQ(m_port->Read(30), std::nullopt) << "one echo per character";
    }
    EXPECT_EQ(TranscriptWhenIdle(3), std::vector<std::string>{"buffered s1000"});
    EXPECT_EQ(m_unit->Lines(), std::vector<std::string>{"s1000"});
}

// Rejection happens after the echo, so the master cannot tell it from the returned characters. It
// shows only in the transcript, as an entry of its own directly after the command it belongs to.
TEST_F(SimBusTest, TranscriptKeepsCommandsInOrderWithRejections) {
    m_unit->SetRejectUnknownLines(true);
    // With unknown lines rejected, this rule is what makes "L" acceptable, while "W9" matches no
    // rule.
    m_unit->AddLineRule({"L", false, {}, std::nullopt});
    ASSERT_EQ(m_port->Connect(3), 131);
    m_port->Immediate('A');
    EXPECT_EQ(m_port->Buffered("L"), "\nL\r");
    EXPECT_EQ(m_port->Buffered("W9"), "\nW9\r");  // echoed although rejected
    m_port->Immediate(6 + 1, 100);                // not answered
    EXPECT_EQ(TranscriptWhenIdle(3),
              (std::vector<std::string>{"immediate A", "buffered L", "buffered W9",
                                        "rejected W9: unknown command", "immediate <0x07>"}));
}

// The bytes on the wire are "\nab\ncd\r". The second line feed throws "ab" away, so one command is
// recorded and it is "cd", not "abcd". What Buffered returns is not checked, because the echoes of
// the first write have not been read by then.
TEST_F(SimBusTest, LineFeedInsideALineStartsItOver) {
    ASSERT_EQ(m_port->Connect(3), 131);
    m_port->Write("\nab");
    m_port->Buffered("cd");
    EXPECT_EQ(TranscriptWhenIdle(3), std::vector<std::string>{"buffered cd"});
}

TEST_F(SimBusTest, ConnectByteAbortsALineInProgress) {
    ASSERT_EQ(m_port->Connect(3), 131);
    m_port->Write("\nab");
    // Takes the echoes of the unfinished line off the port, so that the next byte read can be the
    // connect echo.
    m_port->ReadAll(50);
    ASSERT_EQ(m_port->Connect(3), 131);
    m_port->Write('\r');  // outside a line now: an immediate command, not the end of "ab"
    EXPECT_EQ(TranscriptWhenIdle(3), std::vector<std::string>{"immediate <0x0D>"});
}

TEST_F(SimBusTest, WireLogRecordsEveryByteBothWaysInOrder) {
    m_port->Connect(3);
    m_port->Immediate('Z');
    m_port->Write(uint8_t{0xFF});
    // 0xFF gets no answer that the test could wait for, so it waits until the fifth byte is in the
    // log.
    ASSERT_TRUE(ostrel::test::WaitFor([&] { return m_bus.WireLog().size() == 5; }));
    // A snapshot of the log. The ClearLogs call further down does not change it.
    auto log = m_bus.WireLog();
    using D = WireByte::Direction;
    // Each byte from the master comes before the answer it caused. "Z" is a single character and
    // therefore also the last one, so it carries the high bit: 0x5A | 0x80 = 0xDA, which
    // FormatWireLog writes as 'Z'|80.
    const std::pair<D, int> expected[] = {{D::FromMaster, 131},
                                          {D::ToMaster, 131},
                                          {D::FromMaster, 'Z'},
                                          {D::ToMaster, 'Z' | 0x80},
                                          {D::FromMaster, 0xFF}};
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].direction, expected[i].first) << i;
        EXPECT_EQ(log[i].byte, expected[i].second) << i;
    }
    // The command byte itself names no unit, so the log gives it the id of the unit selected at
    // that moment.
    EXPECT_EQ(log[2].unit, 3);
    EXPECT_EQ(m_bus.BytesFromMaster(), Bytes({131, 'Z', 0xFF}));
    EXPECT_EQ(m_bus.BytesToMaster(), Bytes({131, 'Z' | 0x80}));
    EXPECT_EQ(FormatWireLog(log),
              "master -> 0x83\nunit   <- 0x83\nmaster -> 'Z'\n"
              "unit   <- 'Z'|80\nmaster -> 0xFF\n");
    m_bus.ClearLogs();
    EXPECT_TRUE(m_bus.WireLog().empty());
    EXPECT_TRUE(m_bus.Transcript(3).empty());
}

// The two limits count different things: wireBytes counts bytes in both directions together, and
// the second limit counts transcript entries. Four commands are sent and two entries are kept, so
// the first "immediate Z" and the "immediate A" go.
TEST_F(SimBusTest, LogsKeepTheNewestUpToTheirLimits) {
    EXPECT_EQ(m_bus.GetLogLimits().wireBytes, LogLimits{}.wireBytes);
    m_bus.SetLogLimits(LogLimits{6, 2});
    ASSERT_EQ(m_port->Connect(3), 131);
    for (char c : std::string("ZAZ")) m_port->Immediate(c);
    m_port->Buffered("L");
    ASSERT_TRUE(m_bus.WaitIdle());
    EXPECT_EQ(m_bus.Transcript(3), (std::vector<std::string>{"immediate Z", "buffered L"}));
    // Connect 2, "Z" 2, "A" and its reply 6, "Z" 2, "\nL\r" 6 bytes: the last 6 are the line.
    EXPECT_EQ(m_bus.BytesFromMaster(), Bytes({'\n', 'L', '\r'}));
    EXPECT_EQ(m_bus.BytesToMaster(), Bytes({'\n', 'L', '\r'}));
    // 2 + 2 + 6 + 2 + 6 = 18 bytes crossed the wire and 6 are kept, which leaves 12 dropped.
    EXPECT_EQ(m_bus.WireBytesDropped(), 12u);
    // Lowering a limit drops the oldest at once; clearing starts the count again.
    m_bus.SetLogLimits(LogLimits{2, 1});
    EXPECT_EQ(m_bus.Transcript(3), std::vector<std::string>{"buffered L"});
    EXPECT_EQ(m_bus.BytesFromMaster(), Bytes({'\r'}));
    // Going from 6 kept bytes to 2 drops 4 more, so 12 becomes 16. The two that stay are the
    // carriage return and its echo.
    EXPECT_EQ(m_bus.WireBytesDropped(), 16u);
    m_bus.ClearLogs();
    EXPECT_EQ(m_bus.WireBytesDropped(), 0u);
}

// Uses a bus of its own so that the listener is in place before Start and sees the very first
// byte.
TEST_F(SimBusTest, WireListenerSeesEveryByteWhateverTheLimits) {
    SimBus bus;
    std::mutex mutex;
    std::vector<WireByte> seen;
    // The listener runs while the bus is serving, not on the test's thread, so both sides take the
    // mutex around the vector.
    bus.SetWireListener([&](const WireByte& b) {
        std::lock_guard lock(mutex);
        seen.push_back(b);
    });
    bus.SetLogLimits(LogLimits{1, 1});
    bus.AddUnit(3, m_unit);
    ASSERT_TRUE(bus.Start());
    MasterPort port(bus.DevicePath());
    port.Connect(3);
    port.Immediate('Z');
    port.Write(uint8_t{0xFF});
    ASSERT_TRUE(ostrel::test::WaitFor([&] {
        std::lock_guard lock(mutex);
        return seen.size() == 5;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(FormatWireLog(seen),
              "master -> 0x83\nunit   <- 0x83\nmaster -> 'Z'\n"
              "unit   <- 'Z'|80\nmaster -> 0xFF\n");
    // The log kept one byte of the five, so the listener must be fed independently of what the log
    // retains.
    EXPECT_EQ(bus.WireLog().size(), 1u);
}

// A model that changes by itself at a time it gives, and counts the simulated time it was given.
class TimedModel : public UnitModel {
  public:
    std::string ModelName() const override { return "timed"; }
    std::string Immediate(char) override { return {}; }
    std::optional<std::string> Buffered(const std::string&) override { return std::nullopt; }
    // Runs while the test's thread polls Done, hence the lock. Once the time left reaches zero the
    // event has happened, and m_done stays true from then on.
    void Tick(double elapsed) override {
        std::lock_guard lock(m_mutex);
        m_left -= elapsed;
        if (m_left <= 0 && !m_done) m_done = true;
    }
    // An empty optional means that no event is coming. Until then it gives the time left: 0.05 at
    // first, and 0.03 after a Tick of 0.02.
    std::optional<double> SecondsToNextEvent() const override {
        std::lock_guard lock(m_mutex);
        return m_done ? std::nullopt : std::optional<double>(std::max(0.0, m_left));
    }
    bool Done() const {
        std::lock_guard lock(m_mutex);
        return m_done;
    }

  private:
    mutable std::mutex m_mutex;
    double m_left = 0.05;
    bool m_done = false;
};

// No byte is written, so traffic cannot be what makes the bus call Tick. It has to wake up for the
// time that SecondsToNextEvent gives.
TEST_F(SimBusTest, AModelsOwnEventIsServedWithoutAnyTraffic) {
    auto timed = std::make_shared<TimedModel>();
    m_bus.AddUnit(20, timed);
    EXPECT_TRUE(ostrel::test::WaitFor([&] { return timed->Done(); }));
    EXPECT_TRUE(m_bus.WireLog().empty());
}

// The bus is already serving from SetUp, so units are added and removed under a running bus. Id 40
// connects with 128 + 40 = 168. The unit is still selected when it is removed, and a new connect
// must then find nobody.
TEST_F(SimBusTest, UnitAddedWhileServingAnswersAtOnce) {
    auto other = std::make_shared<ScriptedUnit>();
    other->SetReply('%', "V1");
    m_bus.AddUnit(40, other);
    EXPECT_EQ(m_port->Connect(40), 168);
    EXPECT_EQ(m_port->Immediate('%').reply, "V1");
    // Compares pointers: the bus hands back the very object that was added, not a copy.
    EXPECT_EQ(m_bus.Unit<ScriptedUnit>(40), other);
    m_bus.RemoveUnit(40);
    EXPECT_EQ(m_port->Connect(40, 150), std::nullopt);
}

TEST_F(SimBusTest, EventListenerSeesReadableEvents) {
    SimBus bus;
    std::mutex mutex;
    std::vector<std::string> events;
    bus.SetEventListener([&](const std::string& e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
    });
    bus.AddUnit(3, m_unit);
    ASSERT_TRUE(bus.Start());
    MasterPort port(bus.DevicePath());
    port.Connect(3);
    port.Immediate('A');
    port.Buffered("L");
    // Three events are expected for many more bytes. The acknowledges and the single echoes raise
    // none, and a reply is reported whole.
    ASSERT_TRUE(ostrel::test::WaitFor([&] {
        std::lock_guard lock(mutex);
        return events.size() == 3;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"unit 3 connected", "unit 3 immediate 'A' -> \"ABC\"",
                                                "unit 3 buffered \"L\""}));
}

// Shows how a unit that disappears looks from the master's side, with the slave end still open in
// the test.
TEST_F(SimBusTest, ClosingThePortMakesTheSystemsReadsFail) {
    ASSERT_EQ(m_port->Connect(3), 131);
    m_bus.ClosePort();
    EXPECT_FALSE(m_bus.Running());
    // The slave side hangs up: a read returns at once with an error or end of file.
    pollfd p{m_port->Fd(), POLLIN, 0};
    // The poll comes first so that a missing hang-up fails after one second instead of blocking in
    // the read.
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_NE(p.revents & (POLLHUP | POLLERR | POLLIN), 0);
    uint8_t b;
    EXPECT_LE(::read(m_port->Fd(), &b, 1), 0);
    // Logs survive for the test to look at.
    EXPECT_EQ(m_bus.BytesFromMaster(), Bytes({131}));
}

// The refused second Start must leave the running bus usable. After Stop the old port is dropped
// and a new one opened, because the path is asked for again after each start.
TEST_F(SimBusTest, StartTwiceFailsAndStopThenStartServesANewDevice) {
    EXPECT_FALSE(m_bus.Start());
    EXPECT_EQ(m_bus.LastError(), "already started");
    m_bus.Stop();
    m_port.reset();
    ASSERT_TRUE(m_bus.Start());
    MasterPort port(m_bus.DevicePath());
    EXPECT_EQ(port.Connect(3), 131);
}

TEST_F(SimBusTest, PacingHoldsEveryCharacterForItsTimeOnTheLine) {
    // 1200 baud, 10 bits: 8.3 ms per character each way; the 7 characters of a buffered
    // command and their 7 echoes cannot take less than 14 character times.
    m_bus.SetPacing(1200, 10);
    EXPECT_EQ(m_bus.GetPacing().baud, 1200);
    // Connecting before the clock starts keeps its two characters out of the measured time.
    ASSERT_EQ(m_port->Connect(3), 131);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_port->Buffered("s1000"), "\ns1000\r");
    auto elapsed = std::chrono::steady_clock::now() - start;
    // 14 * 8333 µs is about 117 ms. The character time is rounded down from 8333.3 µs, so the
    // bound lies just below the true minimum. There is no upper bound, because a loaded machine
    // may take longer.
    EXPECT_GE(elapsed, std::chrono::microseconds(14 * 8333));
}

}  // namespace
}  // namespace ostrel::sim
