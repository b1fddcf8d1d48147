// The contact unit on ID 63, driven as the pumps' contact commands drive it.
#include "sim/contact_unit.h"

#include <gtest/gtest.h>

#include "sim/config_error.h"
#include "sim/master_port.h"
#include "sim/sim_bus.h"
#include "support/test_support.h"

namespace ostrel::sim {
namespace {

using test::MasterPort;

// Plays the bus master against a ContactUnit on a running SimBus, then compares the unit's own
// state and the bus transcript with what was sent. SetUp connects to ID 63 once, and later
// buffered and immediate commands rely on that selection, since none of them connects again. The
// fixture holds the same unit object as the bus, so a test can read the outputs directly. The
// options test at the end needs no bus and builds its units straight from JSON.
class ContactUnitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_bus.AddUnit(ContactUnit::kTalbusId, std::make_shared<ContactUnit>());
        ASSERT_TRUE(m_bus.Start()) << m_bus.LastError();
        m_port = std::make_unique<MasterPort>(m_bus.DevicePath());
        // The unit answers with its connect byte, 128 + 63 = 191.
        ASSERT_EQ(m_port->Connect(63), 191);
        m_contacts = m_bus.Unit<ContactUnit>(63);
        ASSERT_TRUE(m_contacts);
    }

    void Send(const std::string& line) {
        // Buffered stops at the first missing echo, so equality with the whole frame, LF and CR
        // included, proves that no character was lost.
        ASSERT_EQ(m_port->Buffered(line), "\n" + line + "\r");
        ASSERT_TRUE(m_bus.WaitIdle());
    }

    ostrel::test::TempHome m_home;
    SimBus m_bus;
    std::unique_ptr<MasterPort> m_port;
    std::shared_ptr<ContactUnit> m_contacts;
};

TEST_F(ContactUnitTest, CloseAndOpenCommandsSetTheOutput) {
    EXPECT_FALSE(m_contacts->Closed(2));
    Send("C2");
    EXPECT_TRUE(m_contacts->Closed(2));
    // One letter per output, output 1 first: the C in second place is output 2.
    EXPECT_EQ(m_contacts->States(), "DCDDDDDD");
    Send("D2");
    EXPECT_FALSE(m_contacts->Closed(2));
    EXPECT_EQ(m_bus.Transcript(63), (std::vector<std::string>{"buffered C2", "buffered D2"}));
}

TEST_F(ContactUnitTest, RemoteStartOutputSixIsServed) {
    Send("C6");
    EXPECT_TRUE(m_contacts->Closed(6));
    Send("D6");
    EXPECT_FALSE(m_contacts->Closed(6));
}

TEST_F(ContactUnitTest, PulseClosesForItsWidthThenOpens) {
    // The first digit is the output and the rest the width: output 2, width 10.
    Send("P210");
    // The count and the width outlast the pulse, so these checks hold even if the output has
    // already opened.
    EXPECT_EQ(m_contacts->Pulses(2), 1);
    EXPECT_EQ(m_contacts->LastPulseWidth(2), 10);
    // Closed for 10 x 10 ms of simulated time, then open again by itself.
    EXPECT_TRUE(ostrel::test::WaitFor([&] { return !m_contacts->Closed(2); }, std::chrono::seconds(5)));
    EXPECT_EQ(m_bus.Transcript(63), std::vector<std::string>{"buffered P210"});
}

TEST_F(ContactUnitTest, MalformedCommandsAreEchoedButRejected) {
    // Outputs count from 1 to 8 here, so both 0 and 9 miss; P2 names an output but leaves no
    // digits for the width.
    const std::pair<std::string, std::string> cases[] = {
        {"C9", "no such output"},
        {"C0", "no such output"},
        {"Cx", "output number expected"},
        {"C", "output number expected"},
        {"P2", "output and pulse width expected"},
        {"X1", "unknown command"},
    };
    for (auto& [line, why] : cases) {
        // Leaves just the current case in the transcript.
        m_bus.ClearLogs();
        Send(line);
        EXPECT_EQ(m_bus.Transcript(63),
                  (std::vector<std::string>{"buffered " + line, "rejected " + line + ": " + why}))
            << line;
    }
    EXPECT_EQ(m_contacts->States(), "DDDDDDDD");
}

TEST_F(ContactUnitTest, ImmediateCommandsIdentifyReportAndReset) {
    Send("C1");
    Send("C4");
    EXPECT_EQ(m_port->Immediate('%').reply, "TALBUS CONTACTS");
    EXPECT_EQ(m_port->Immediate('?').reply, "CDDCDDDD");
    auto reset = m_port->Immediate('$');
    EXPECT_EQ(reset.reply, "$");
    EXPECT_TRUE(reset.complete);
    EXPECT_EQ(m_contacts->States(), "DDDDDDDD");
    EXPECT_FALSE(m_port->Immediate('!', 100).complete);  // not a command of this unit
}

TEST(ContactUnitOptionsTest, OptionsAreChecked) {
    auto unit = ContactUnit::FromOptions({{"outputs", 4}, {"identity", "BOX"}});
    EXPECT_EQ(unit->Outputs(), 4);
    EXPECT_EQ(unit->Immediate('%'), "BOX");
    EXPECT_EQ(ContactUnit::FromOptions(nullptr)->Outputs(), 8);
    // The messages start at the option's own name; the loader of a whole configuration puts the
    // path to the unit before it.
    const std::pair<nlohmann::json, std::string> bad[] = {
        {{{"outputs", 0}}, "outputs: must lie from 1 to 99"},
        {{{"outputs", "4"}}, "outputs: must be a whole number"},
        {{{"identity", ""}}, "identity: must not be empty"},
        {{{"colour", "red"}}, "colour: unknown option (known: outputs, identity)"},
    };
    for (auto& [options, message] : bad) {
        try {
            ContactUnit::FromOptions(options);
            ADD_FAILURE() << options.dump();
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

}  // namespace
}  // namespace ostrel::sim
