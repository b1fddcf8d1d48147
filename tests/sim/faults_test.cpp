// Fault injection, seen from the master's side of the line.
#include "sim/faults.h"

#include <gtest/gtest.h>

#include "sim/master_port.h"
#include "sim/scripted_unit.h"
#include "sim/sim_bus.h"
#include "support/test_support.h"

namespace ostrel::sim {
namespace {

using test::Bytes;
using test::MasterPort;

// Puts faults on a scripted unit at address 7 and checks, from the master's end of the line, which
// bytes still come back. The port writes to the device of a running bus, the unit answers through
// the fault settings, and the tests compare either what the port reads or the bus log that Session
// returns. Faults are set after the bus has started, so the tests also rely on SetFaults and
// ClearFaults working without a restart. Reads that should find silence wait 100 or 150 ms instead
// of the default second, because they use up their whole time-out.
class FaultsTest : public ::testing::Test {
  protected:
    // The bus has to be started before the port opens its device path. A failed ASSERT here makes
    // gtest skip the test body, so m_port is not used unopened.
    void SetUp() override {
        m_unit = std::make_shared<ScriptedUnit>();
        m_unit->SetReply('A', "ABC");
        m_bus.AddUnit(7, m_unit);
        ASSERT_TRUE(m_bus.Start()) << m_bus.LastError();
        m_port = std::make_unique<MasterPort>(m_bus.DevicePath());
        ASSERT_TRUE(m_port->IsOpen());
    }

    // The bytes the unit sends for: connect, immediate "A" (acknowledged as the master does),
    // buffered "s12".
    std::vector<uint8_t> Session() {
        // Without this the log would still hold the bytes of the session before, and each case
        // would be compared with all earlier output as well.
        m_bus.ClearLogs();
        m_port->Connect(7, 150);
        m_port->Immediate('A', 150);
        m_port->Buffered("s12", 150);
        // The log is read once the bus has gone idle, so the last echo is in it.
        m_bus.WaitIdle();
        return m_bus.BytesToMaster();
    }

    // Members are destroyed in reverse order: the port closes its descriptor while the bus still
    // exists, and the temporary home goes last.
    ostrel::test::TempHome m_home;
    SimBus m_bus;
    std::shared_ptr<ScriptedUnit> m_unit;
    std::unique_ptr<MasterPort> m_port;
};

TEST_F(FaultsTest, EachFaultChangesWhatTheUnitSends) {
    const uint8_t hi = 0x80;
    struct Case {
        const char* name;
        Faults faults;
        std::vector<uint8_t> sent;
    };
    // Starts from default Faults and lets the case change just the fields it names, so each row
    // shows the effect of one fault.
    auto with = [](auto set) {
        Faults f;
        set(f);
        return f;
    };
    // 135 is the connect echo, 128 + 7. The last reply character carries the high bit, and the
    // buffered line comes back as the echoes of LF, its text and CR.
    const std::vector<uint8_t> clean = Bytes({135, 'A', 'B', 'C' | hi, '\n', 's', '1', '2', '\r'});
    // Garbling counts bytes across commands, starting with the connect echo: 135, A, B, then C as
    // the 4th, and LF, s, 1, then 2 as the 8th. Each of those two has its lowest bit flipped. C
    // keeps its high bit, so the master still sees the end of the reply and goes on to the
    // buffered line.
    const Case cases[] = {
        {"none", Faults{}, clean},
        {"wrong connect echo", with([](Faults& f) { f.connectEcho = 0x55; }),
         Bytes({0x55, 'A', 'B', 'C' | hi, '\n', 's', '1', '2', '\r'})},
        {"wrong echo of the first text character", with([](Faults& f) { f.echoWrongAt = 1; }),
         Bytes({135, 'A', 'B', 'C' | hi, '\n', '?', '1', '2', '\r'})},
        {"wrong echo of the line feed", with([](Faults& f) {
             // Echo positions count from 0 at the line feed, so in "s12" the text is 1 to 3 and
             // the carriage return is 4.
             f.echoWrongAt = 0;
             f.echoWrongChar = 'x';
         }),
         Bytes({135, 'A', 'B', 'C' | hi, 'x', 's', '1', '2', '\r'})},
        {"wrong echo of the carriage return", with([](Faults& f) { f.echoWrongAt = 4; }),
         Bytes({135, 'A', 'B', 'C' | hi, '\n', 's', '1', '2', '?'})},
        {"reply too short", with([](Faults& f) { f.replyLength = 2; }),
         Bytes({135, 'A', 'B' | hi, '\n', 's', '1', '2', '\r'})},
        {"reply too long", with([](Faults& f) { f.replyLength = 4; }),
         Bytes({135, 'A', 'B', 'C', '0' | hi, '\n', 's', '1', '2', '\r'})},
        {"padding", with([](Faults& f) { f.padding = 1; }),
         Bytes({135, '#', 'A', '#', 'B', '#', 'C' | hi, '\n', 's', '1', '2', '\r'})},
        {"garble every 4th", with([](Faults& f) { f.garbleEvery = 4; }),
         Bytes({135, 'A', 'B', ('C' | hi) ^ 1, '\n', 's', '1', '2' ^ 1, '\r'})},
        {"delay", with([](Faults& f) { f.delayMs = 5; }), clean},
    };
    for (const Case& c : cases) {
        // Replaces the whole set of faults, so nothing from the row before carries over.
        m_bus.SetFaults(7, c.faults);
        EXPECT_EQ(Session(), c.sent) << c.name;
    }
}

TEST_F(FaultsTest, DroppedCharactersNeverReachTheMaster) {
    Faults f;
    // The count includes the connect echo: 135 is the first byte, A the second, B the third. The
    // unit still moves on past the lost B, which is why the next acknowledge brings C and not B
    // again.
    f.dropEvery = 3;
    m_bus.SetFaults(7, f);
    EXPECT_EQ(m_port->Connect(7), 135);
    m_port->Write('A');
    EXPECT_EQ(m_port->Read(), 'A');
    m_port->Write(uint8_t{6});
    EXPECT_EQ(m_port->Read(150), std::nullopt);  // "B", the third character, is dropped
    m_port->Write(uint8_t{6});
    EXPECT_EQ(m_port->Read(), 'C' | 0x80);
}

TEST_F(FaultsTest, MuteUnitNeitherAnswersNorRecords) {
    Faults f;
    f.mute = true;
    m_bus.SetFaults(7, f);
    // Each of the three commands gives up at its first missing answer, so this takes about 3 x 150
    // ms.
    EXPECT_EQ(Session(), std::vector<uint8_t>{});
    EXPECT_TRUE(m_bus.Transcript(7).empty());
    m_bus.ClearFaults(7);
    EXPECT_EQ(m_port->Connect(7), 135);
}

TEST_F(FaultsTest, MutingASelectedUnitSilencesItAtOnce) {
    ASSERT_EQ(m_port->Connect(7), 135);
    Faults f;
    f.mute = true;
    // The unit was selected before the fault was set, and no new connect follows: the mute has to
    // act on the very next command.
    m_bus.SetFaults(7, f);
    m_port->Write('A');
    EXPECT_EQ(m_port->Read(150), std::nullopt);
}

TEST_F(FaultsTest, ConnectIsEchoedOnlyFromTheConfiguredAttempt) {
    Faults f;
    f.connectFromAttempt = 3;
    m_bus.SetFaults(7, f);
    EXPECT_EQ(m_port->Connect(7, 150), std::nullopt);
    // This byte does not count as a connect attempt. If it did, the next Connect would already be
    // the third and would be echoed.
    m_port->Write(uint8_t{0xFF});
    EXPECT_EQ(m_port->Connect(7, 150), std::nullopt);
    m_port->Write(uint8_t{0xFF});
    EXPECT_EQ(m_port->Connect(7), 135);
    EXPECT_EQ(m_port->Connect(7), 135);  // and from then on
}

TEST_F(FaultsTest, UnansweredConnectLeavesTheUnitDeselected) {
    Faults f;
    f.connectFromAttempt = 2;
    m_bus.SetFaults(7, f);
    EXPECT_EQ(m_port->Connect(7, 150), std::nullopt);
    // Had the silent connect selected the unit, this command would bring back A.
    m_port->Write('A');
    EXPECT_EQ(m_port->Read(150), std::nullopt);
}

TEST_F(FaultsTest, PaddingBeforeTheFirstCharacterNeedsNoAcknowledge) {
    Faults f;
    f.padding = 2;
    m_bus.SetFaults(7, f);
    ASSERT_EQ(m_port->Connect(7), 135);
    m_port->Write('A');
    EXPECT_EQ(m_port->Read(), '#');
    EXPECT_EQ(m_port->Read(), '#');
    EXPECT_EQ(m_port->Read(), 'A');
    EXPECT_EQ(m_port->Read(100), std::nullopt);
    // The master's way: an acknowledge after every character once the reply is not empty,
    // "#" included; the extra acknowledges at the end are ignored. A new command drops the
    // reply still pending.
    auto r = m_port->Immediate('A');
    EXPECT_EQ(r.reply, "ABC");
    EXPECT_TRUE(r.complete);
}

TEST_F(FaultsTest, FaultsLimitedInTimesClearThemselves) {
    Faults f;
    f.echoWrongAt = 1;
    f.times = 2;
    m_bus.SetFaults(7, f);
    ASSERT_EQ(m_port->Connect(7), 135);  // connects and immediate commands do not count
    EXPECT_EQ(m_port->Immediate('A').reply, "ABC");
    // Buffered collects echoes without comparing them, so it sends the line through to CR despite
    // the wrong one. Each such line uses up one of the two times, and the third comes back
    // unspoiled.
    EXPECT_EQ(m_port->Buffered("L"), "\n?\r");
    EXPECT_EQ(m_port->Buffered("L"), "\n?\r");
    EXPECT_EQ(m_port->Buffered("L"), "\nL\r");
    EXPECT_EQ(m_bus.GetFaults(7).times, 0);
}

TEST_F(FaultsTest, ALineRetriedWithoutANewConnectCountsAgainstTheLimit) {
    // A master whose echo came back wrong sends the line feed again at once, still selected:
    // each such retry is a command the fault spoils, so the fault runs out.
    Faults f;
    f.echoWrongAt = 1;
    f.times = 2;
    m_bus.SetFaults(7, f);
    ASSERT_EQ(m_port->Connect(7), 135);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string echoes;
        // Stops after the spoiled character and sends no CR, as a master does that gives the line
        // up and starts again.
        for (char c : std::string("\ns")) {
            m_port->Write(static_cast<uint8_t>(c));
            if (auto b = m_port->Read()) echoes += static_cast<char>(*b);
        }
        EXPECT_EQ(echoes, "\n?") << attempt;
    }
    EXPECT_EQ(m_port->Buffered("s12"), "\ns12\r");
    EXPECT_EQ(m_bus.GetFaults(7).times, 0);
    m_bus.WaitIdle();
    // The two abandoned starts leave no entry, and their "s" is not joined to the final line,
    // because a new line feed begins the line afresh.
    EXPECT_EQ(m_bus.Transcript(7), std::vector<std::string>{"buffered s12"});
}

TEST_F(FaultsTest, FaultsSetWhileServingApplyFromTheNextCommand) {
    ASSERT_EQ(m_port->Connect(7), 135);
    EXPECT_EQ(m_port->Immediate('A').reply, "ABC");
    Faults f;
    f.replyLength = 1;
    m_bus.SetFaults(7, f);
    // With length 1 the first character is also the last and carries the high bit, so the reply is
    // complete after A although the script still says "ABC".
    EXPECT_EQ(m_port->Immediate('A').reply, "A");
    m_bus.ClearFaults(7);
    EXPECT_EQ(m_port->Immediate('A').reply, "ABC");
}

}  // namespace
}  // namespace ostrel::sim
