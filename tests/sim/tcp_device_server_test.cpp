// The simulator's raw TCP server: listen addresses, one client at a time on the device, refusals
// when the device cannot be opened, and stopping with a client connected.
#include "sim/tcp_device_server.h"

#include <gtest/gtest.h>

#include <mutex>

#include "platform/network_serial_port.h"
#include "platform/serial_port_impl.h"
#include "sim/contact_unit.h"
#include "sim/sim_bus.h"
#include "support/test_support.h"

namespace ostrel::sim {
namespace {

using test::WaitFor;

TEST(ListenAddress, TakesAPortWithOrWithoutAnAddress) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"4001", true, "127.0.0.1", 4001},
        {"0", true, "127.0.0.1", 0},
        {"0.0.0.0:4001", true, "0.0.0.0", 4001},
        {"[::1]:4001", true, "::1", 4001},
        {"localhost:65535", true, "localhost", 65535},
        {"", false, "", 0},
        {"65536", false, "", 0},
        {"::1:4001", false, "", 0},
        {":4001", false, "", 0},
        {"[::1]4001", false, "", 0},
        {"host:", false, "", 0},
        {"4001x", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        std::optional<ListenAddress> a = ParseListenAddress(c.text, &error);
        // The assertion ends the test on a mismatch, so an empty optional is never dereferenced
        // below.
        ASSERT_EQ(a.has_value(), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(a->host, c.host);
            EXPECT_EQ(a->port, c.port);
        } else {
            // Searching backwards from position 0 can match only at the very start, so the message
            // must begin with the quoted input: for host: it starts "host:": and the reason
            // follows.
            EXPECT_EQ(error.rfind("\"" + std::string(c.text) + "\": ", 0), 0u) << error;
        }
    }
}

class TcpDeviceServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_bus.AddUnit(ContactUnit::kTalbusId, std::make_shared<ContactUnit>());
        ASSERT_TRUE(m_bus.Start()) << m_bus.LastError();
        m_server.SetEventListener([this](const std::string& e) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(e);
        });
    }

    std::vector<std::string> Events() {
        // The copy is made under the lock, so a test can index it while the server's thread adds
        // more.
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // Connects to the contact unit over the port and returns the echo of its connect byte.
    static int ConnectEcho(platform::NetworkSerialPort& port) {
        // The result is a byte value from 0 to 255, which leaves -1 free to mean that the write
        // failed or that no byte came back within the timeout.
        platform::SerialTimeouts t;
        t.readTotalConstant = 2000;
        port.SetTimeouts(t);
        const unsigned char connect = 63 + 128;
        if (!port.Write(&connect, 1)) return -1;
        unsigned char echo = 0;
        return port.Read(&echo, 1) == 1 ? echo : -1;
    }

    // The server goes first: its thread calls the listener, and it serves the bus's device.
    std::mutex m_mutex;
    // Guarded by m_mutex. Entries are only appended, so the front is the oldest event of the test
    // and the back the newest.
    std::vector<std::string> m_events;
    SimBus m_bus;
    TcpDeviceServer m_server;
};

TEST_F(TcpDeviceServerTest, ServesIPv6LoopbackToo) {
    // Port 0 lets the system choose a free port, so clients take the real one from Address(). A
    // machine without IPv6 skips the test instead of failing it.
    if (!m_server.Start("[::1]:0", m_bus.DevicePath()))
        GTEST_SKIP() << "no IPv6 loopback: " << m_server.LastError();
    EXPECT_EQ(m_server.Address().rfind("[::1]:", 0), 0u) << m_server.Address();
    platform::NetworkSerialPort port;
    ASSERT_TRUE(port.Open("socket://" + m_server.Address())) << port.LastError();
    EXPECT_EQ(ConnectEcho(port), 191);
}

TEST_F(TcpDeviceServerTest, AClientIsRefusedWhileTheDeviceIsHeldLocally) {
    ASSERT_TRUE(m_server.Start("0", m_bus.DevicePath())) << m_server.LastError();
    const std::string url = "socket://" + m_server.Address();
    {
        // This open succeeds although the server is already listening, so a server without a
        // client leaves the device free. The port closes at the end of the block, which frees the
        // device for the second half of the test.
        platform::TermiosSerialPort local;
        ASSERT_TRUE(local.Open(m_bus.DevicePath())) << local.LastError();
        platform::NetworkSerialPort port;
        // A refusal does not show in Open: the connection is accepted first and then closed, which
        // the client notices at its next read.
        ASSERT_TRUE(port.Open(url));
        char c;
        EXPECT_EQ(port.Read(&c, 1), -1);
        EXPECT_TRUE(port.Gone());
        // The event comes from the server's thread and may arrive after the client has seen the
        // connection close, hence the wait.
        ASSERT_TRUE(WaitFor([&] { return !Events().empty(); }));
        EXPECT_NE(Events()[0].find("refused: " + m_bus.DevicePath() + " cannot be opened"), std::string::npos)
            << Events()[0];
    }
    // Once the local port is closed, the device is served again.
    platform::NetworkSerialPort port;
    ASSERT_TRUE(port.Open(url));
    EXPECT_EQ(ConnectEcho(port), 191);
}

TEST_F(TcpDeviceServerTest, StoppingWithAClientConnectedEndsItsConnection) {
    ASSERT_TRUE(m_server.Start("127.0.0.1:0", m_bus.DevicePath())) << m_server.LastError();
    platform::NetworkSerialPort port;
    ASSERT_TRUE(port.Open("socket://" + m_server.Address()));
    // An answered byte proves that the client is being served, not merely waiting to be accepted,
    // when Stop is called.
    EXPECT_EQ(ConnectEcho(port), 191);
    m_server.Stop();
    EXPECT_FALSE(m_server.Running());
    EXPECT_TRUE(m_server.Address().empty());
    char c;
    EXPECT_EQ(port.Read(&c, 1), -1);
    EXPECT_TRUE(port.Gone());
    // There is no WaitFor here: Stop must have delivered its last event by the time it returns.
    auto events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().find("left (stopped)"), std::string::npos) << events.back();
    // It starts again.
    ASSERT_TRUE(m_server.Start("0", m_bus.DevicePath())) << m_server.LastError();
}

TEST_F(TcpDeviceServerTest, AnAddressInUseIsRefusedWithItsReason) {
    ASSERT_TRUE(m_server.Start("0", m_bus.DevicePath()));
    TcpDeviceServer second;
    EXPECT_FALSE(second.Start(std::to_string(m_server.Port()), m_bus.DevicePath()));
    EXPECT_NE(second.LastError().find("cannot listen on " + std::to_string(m_server.Port()) + ": "),
              std::string::npos)
        << second.LastError();
    EXPECT_FALSE(second.Running());
    // Port 0 would always find a free port, so this refusal can only come from the server already
    // running.
    EXPECT_FALSE(m_server.Start("0", m_bus.DevicePath()));
    EXPECT_EQ(m_server.LastError(), "already started");
}

}  // namespace
}  // namespace ostrel::sim
