// The bus through serial device servers, end to end: the simulator's line served over raw TCP by
// the simulator itself and by Debian's ser2net (raw and RFC 2217), with the line settings that
// reach the pseudo-terminal; servers that drop the line mid-command or never answer the Telnet
// negotiation.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "bus/bus_fixture.h"
#include "platform/network_serial_port.h"
#include "platform/serial_port.h"
#include "platform/serial_port_impl.h"
#include "sim/tcp_device_server.h"
#include "support/fake_device_server.h"

namespace ostrel::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// True while something listens on the loopback TCP port (from the kernel's socket table, so that
// looking does not connect: a connection would open the server's device).
bool Listening(uint16_t port) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            size_t colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) return true;
        }
    }
    return false;
}

uint16_t FreePort() {
    FakeDeviceServer probe({});
    return probe.Port();
}

std::string FindSer2Net() {
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        std::string path = std::string(dir) + "/ser2net";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return std::string();
}

// One ser2net process serving a device on two loopback ports, raw and RFC 2217, from a YAML
// configuration in the test's home; ended (and reaped) by the destructor.
class Ser2Net {
  public:
    Ser2Net(const std::string& binary, const std::filesystem::path& dir, const std::string& device,
            const std::string& lineSettings) {
        m_rawPort = FreePort();
        m_telnetPort = FreePort();
        const std::filesystem::path config = dir / "ser2net.yaml";
        {
            std::ofstream out(config);
            out << "%YAML 1.1\n---\n"
                << "connection: &raw\n"
                << "    accepter: tcp,127.0.0.1," << m_rawPort << "\n"
                << "    connector: serialdev," << device << "," << lineSettings << ",local\n"
                << "connection: &rfc2217\n"
                << "    accepter: telnet(rfc2217),tcp,127.0.0.1," << m_telnetPort << "\n"
                << "    connector: serialdev," << device << "," << lineSettings << ",local\n";
        }
        const std::string log = (dir / "ser2net.log").string();
        m_pid = ::fork();
        if (m_pid == 0) {
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            // -u: no UUCP lock files for the pseudo-terminal; -n -d: stay in the foreground.
            ::execl(binary.c_str(), binary.c_str(), "-n", "-d", "-u", "-c", config.c_str(), nullptr);
            ::_exit(127);
        }
    }

    ~Ser2Net() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        bool reaped =
            WaitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, std::chrono::seconds(5));
        if (!reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
    }

    Ser2Net(const Ser2Net&) = delete;
    Ser2Net& operator=(const Ser2Net&) = delete;

    bool Ready() const {
        return m_pid > 0 && WaitFor([&] { return Listening(m_rawPort) && Listening(m_telnetPort); },
                                    std::chrono::seconds(10));
    }
    std::string RawUrl() const { return "socket://127.0.0.1:" + std::to_string(m_rawPort); }
    std::string TelnetUrl() const { return "rfc2217://127.0.0.1:" + std::to_string(m_telnetPort); }

  private:
    pid_t m_pid = -1;
    uint16_t m_rawPort = 0, m_telnetPort = 0;
};

class DeviceServerTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        m_unit = AddScripted(0);
        m_unit->SetReply('%', "S48 V3.0");
    }
    void TearDown() override {
        m_bus.reset();
        BusTest::TearDown();
    }

    // A fresh bus on the port, as "Reset Communications" makes one.
    ::testing::AssertionResult OpenBus(const std::string& url) {
        m_bus.reset();
        SetText(kCommsKey, "Comm Port", url);
        m_bus = std::make_unique<COstrelComms>();
        std::string port = url;
        if (m_bus->OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr) != 1)
            return ::testing::AssertionFailure()
                   << "cannot open " << url << ": " << platform::PortOpenProblem(url);
        m_driver.Attach(m_bus.get(), "test driver");
        return ::testing::AssertionSuccess();
    }

    // The failure of a driver command, or none when it succeeded.
    BusFailure FailureOf(const std::function<void()>& command) {
        try {
            command();
        } catch (CCommunicationsException& e) {
            const BusFailure* failure = BusFailureOf(e);
            return failure ? *failure : BusFailure{};
        }
        return {};
    }

    // A buffered and an immediate command to unit 0, and what the unit received.
    void RunCommands(const std::string& line) {
        m_sim->ClearLogs();
        EXPECT_EQ(m_driver.SendBuffered(line, SAMPLER), 1);
        EXPECT_EQ(m_driver.Identify(SAMPLER), 1);
        EXPECT_EQ(m_driver.TakeReply(), "S48 V3.0");
        m_sim->WaitIdle();
        const std::vector<std::string> transcript = m_sim->Transcript(0);
        EXPECT_EQ(transcript, (std::vector<std::string>{"buffered " + line, "immediate %"}));
    }

    std::unique_ptr<COstrelComms> m_bus;
    COstrel m_driver;
    std::shared_ptr<sim::ScriptedUnit> m_unit;
};

TEST_F(DeviceServerTest, TheBusRunsOverTheSimulatorsOwnTcpPort) {
    sim::TcpDeviceServer server;
    std::vector<std::string> events;
    std::mutex eventsMutex;
    server.SetEventListener([&](const std::string& e) {
        std::lock_guard lock(eventsMutex);
        events.push_back(e);
    });
    ASSERT_TRUE(server.Start("0", m_sim->DevicePath())) << server.LastError();
    EXPECT_TRUE(Contains(server.Address(), "127.0.0.1:"));
    const std::string url = "socket://" + server.Address();
    ASSERT_TRUE(OpenBus(url));
    RunCommands("F1");
    // The line is the client's: a local opener and a second client are turned away.
    ASSERT_TRUE(WaitFor([&] { return server.ClientConnected(); }));
    platform::TermiosSerialPort local;
    EXPECT_FALSE(local.Open(m_sim->DevicePath()));
    EXPECT_EQ(local.LastErrno(), EBUSY);
    platform::NetworkSerialPort second;
    ASSERT_TRUE(second.Open(url));
    char c;
    EXPECT_EQ(second.Read(&c, 1), -1);
    EXPECT_TRUE(second.Gone());
    RunCommands("F2");
    m_bus.reset();
    ASSERT_TRUE(WaitFor([&] { return !server.ClientConnected(); }));
    server.Stop();
    std::lock_guard lock(eventsMutex);
    ASSERT_GE(events.size(), 3u);
    EXPECT_TRUE(Contains(events[0], "connected"));
    EXPECT_TRUE(Contains(events[1], "refused: client"));
}

TEST_F(DeviceServerTest, AServerThatDropsTheLineMidCommandFaultsTheBusUntilReset) {
    sim::TcpDeviceServer server;
    ASSERT_TRUE(server.Start("127.0.0.1:0", m_sim->DevicePath())) << server.LastError();
    const std::string url = "socket://" + server.Address();
    ASSERT_TRUE(OpenBus(url));
    ASSERT_EQ(m_bus->SelectUnit(SAMPLER), 1);
    sim::Faults slow;
    slow.delayMs = 30;
    m_sim->SetFaults(0, slow);
    auto result = std::async(std::launch::async, [&] {
        return FailureOf([&] { m_driver.SendBuffered("A LONG BUFFERED COMMAND", SAMPLER); });
    });
    ASSERT_TRUE(WaitFor([&] { return m_sim->BytesFromMaster().size() >= 3; }));
    server.DropClient();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    BusFailure f = result.get();
    EXPECT_EQ(f.cause, BusFailureCause::PortGone) << f.Text();
    EXPECT_EQ(f.port, url);
    EXPECT_TRUE(Contains(f.Text(), "device server " + server.Address())) << f.Text();
    // Everything after it meets the fault state, until the bus is replaced.
    EXPECT_EQ(FailureOf([&] { m_driver.Identify(SAMPLER); }).cause, BusFailureCause::FaultState);
    m_sim->ClearFaults(0);
    ASSERT_TRUE(OpenBus(url));
    RunCommands("F3");
}

TEST_F(DeviceServerTest, AnRfc2217ServerThatHangsUpMidCommandIsALineFailureAndReopens) {
    // An echoing line is all a buffered command needs; the server hangs up in the middle of it.
    FakeDeviceServer::Behaviour b;
    b.telnet = true;
    b.echo = true;
    b.dropAfter = 6;
    FakeDeviceServer server(b);
    ASSERT_TRUE(OpenBus(server.Url()));
    BusFailure f = FailureOf([&] { m_driver.SendBuffered("A LONG BUFFERED COMMAND", SAMPLER); });
    EXPECT_EQ(f.cause, BusFailureCause::PortGone) << f.Text();
    EXPECT_EQ(f.port, server.Url());
    b.dropAfter = 0;
    server.SetBehaviour(b);
    ASSERT_TRUE(OpenBus(server.Url()));
    EXPECT_EQ(m_driver.SendBuffered("F1", SAMPLER), 1);
    EXPECT_TRUE(Contains(server.Data(), "\nF1\r"));
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(DeviceServerTest, AServerThatNeverAnswersTheTelnetNegotiationFailsTheOpenNamingIt) {
    FakeDeviceServer::Behaviour b;
    b.telnet = true;
    b.answerNegotiation = false;
    FakeDeviceServer server(b);
    const std::string label = "127.0.0.1:" + std::to_string(server.Port());
    auto bus = std::make_unique<COstrelComms>();
    std::string port = server.Url();
    CFileException error;
    EXPECT_EQ(bus->OpenPort(nullptr, &port, CFile::modeReadWrite, &error), 0);
    EXPECT_EQ(error.m_lOsError, ETIMEDOUT);
    const std::string why = platform::PortOpenProblem(server.Url());
    EXPECT_EQ(why,
              "Device server " + label + " (" + server.Url() +
                  ") did not answer the Telnet negotiation of the COM port option (RFC 2217) within 3000 ms; "
                  "if it is a raw TCP port, use socket://" +
                  label);
}

TEST_F(DeviceServerTest, ALineSettingTheServerRefusesFailsTheOpenAndIsTraced) {
    FakeDeviceServer::Behaviour b;
    b.telnet = true;
    b.parityAnswer = 1;  // keeps no parity
    FakeDeviceServer server(b);
    auto bus = std::make_unique<COstrelComms>();
    std::string port = server.Url();
    EXPECT_EQ(bus->OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr), 0);
    const std::string why = "Device server 127.0.0.1:" + std::to_string(server.Port()) + " (" + server.Url() +
                            ") refused parity even (it runs with parity none)";
    EXPECT_EQ(platform::PortOpenProblem(server.Url()), why);
    auto lines = TraceLines();
    EXPECT_EQ(CountLines(lines, "ERROR : SetCommState Did not Work < Code " + std::to_string(EINVAL) + " >"),
              1);
    EXPECT_EQ(CountLines(lines, why), 1);
}

// ---- through ser2net ----

class Ser2NetTest : public DeviceServerTest {
  protected:
    void SetUp() override {
        DeviceServerTest::SetUp();
        m_binary = FindSer2Net();
        if (m_binary.empty())
            GTEST_SKIP()
                << "ser2net is not installed (Debian package ser2net; make test installs it as root)";
        // ser2net keeps its own settings until a client asks for others: 38400 baud, no parity,
        // 8 data bits, 1 stop bit.
        m_ser2net = std::make_unique<Ser2Net>(m_binary, m_home.Path(), m_sim->DevicePath(), "38400n81");
        ASSERT_TRUE(m_ser2net->Ready()) << "ser2net did not listen; see " << (m_home.Path() / "ser2net.log");
        // Settings a pseudo-terminal can hold: speed and stop bits (it always runs 8 bits, no parity).
        SetNumber(kCommsKey, "Baud Rate", 9600);
        SetNumber(kCommsKey, "Stop Bits", 2);
        SetNumber(kCommsKey, "Parity", 0);
        SetNumber(kCommsKey, "RTS Control", 1);
    }
    void TearDown() override {
        m_bus.reset();
        m_ser2net.reset();
        DeviceServerTest::TearDown();
    }

    std::string m_binary;
    std::unique_ptr<Ser2Net> m_ser2net;
};

TEST_F(Ser2NetTest, Rfc2217SetsTheLineOfThePseudoTerminalAndCarriesTheBus) {
    ASSERT_TRUE(OpenBus(m_ser2net->TelnetUrl()));
    RunCommands("F1");
    std::optional<sim::DeviceLine> line = m_sim->DeviceLineSettings();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->baudRate, 9600u);
    EXPECT_EQ(line->stopBits, 2);
    EXPECT_EQ(line->dataBits, 8);
    EXPECT_FALSE(line->parity);
    // ser2net on a pseudo-terminal leaves the modem lines unanswered: warnings, not a failure.
    auto lines = TraceLines();
    const std::string server = m_ser2net->TelnetUrl().substr(10);
    EXPECT_EQ(CountLines(lines,
                         "WARNING : Device server " + server + " (" + m_ser2net->TelnetUrl() +
                             ") did not answer the control setting RTS on within 300 ms; the line is left as "
                             "the server has it"),
              1);
    // Other settings reach the line when the bus is opened again with them.
    SetNumber(kCommsKey, "Baud Rate", 19200);
    SetNumber(kCommsKey, "Stop Bits", 0);
    ASSERT_TRUE(OpenBus(m_ser2net->TelnetUrl()));
    RunCommands("F2");
    line = m_sim->DeviceLineSettings();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->baudRate, 19200u);
    EXPECT_EQ(line->stopBits, 1);
}

TEST_F(Ser2NetTest, RawTcpKeepsTheServersLineSettingsAndCarriesTheBus) {
    ASSERT_TRUE(OpenBus(m_ser2net->RawUrl()));
    RunCommands("F1");
    std::optional<sim::DeviceLine> line = m_sim->DeviceLineSettings();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->baudRate, 38400u);  // the server's, not the configured 9600
    EXPECT_EQ(line->stopBits, 1);
    const std::string text = TraceText();
    EXPECT_TRUE(Contains(text, "WARNING : The line settings of " + m_ser2net->RawUrl() +
                                   " are the device server's own (raw TCP)"))
        << text;
}

}  // namespace
}  // namespace ostrel::test
