// Ports of serial device servers: names, connecting, raw TCP, and the Telnet COM port option
// (RFC 2217) against an in-process server that answers, refuses, stays silent or drops the line.
#include "platform/network_serial_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/serial_port_impl.h"
#include "support/fake_device_server.h"
#include "support/test_support.h"

namespace ostrel::platform {
namespace {

using test::FakeDeviceServer;
using test::WaitFor;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Compares whole lines, unlike Contains: "control 11" in the list does not satisfy a search for
// "control 1".
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Short waits: a silent server costs the suite little.
NetworkPortLimits FastLimits() {
    // Tests expect some of these numbers in messages, such as "within 400 ms" for the negotiation
    // and the settings and "within 100 ms" for a control line. Change them together.
    NetworkPortLimits l;
    l.connectMs = 2000;
    l.negotiationMs = 400;
    l.settingMs = 400;
    l.controlMs = 100;
    l.purgeMs = 200;
    return l;
}

// Sets the constant part of the read time-out and leaves the other fields at their defaults.
SerialTimeouts ReadWithin(uint32_t ms) {
    SerialTimeouts t;
    t.readTotalConstant = ms;
    return t;
}

// Collects n bytes over as many reads as it takes, because one Read may return fewer than asked
// for. The time-out applies to each Read, so the whole call can last longer than one time-out.
std::string ReadAll(SerialPort& port, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        long r = port.Read(out.data() + got, n - got);
        // Zero is a time-out and a negative value an error. Both end the loop, and the caller sees
        // a short string.
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    // Cuts off the zero bytes that were not filled, which would otherwise look like received NULs.
    out.resize(got);
    return out;
}

// A loopback port nobody listens on: bound, then closed again.
uint16_t UnusedPort() {
    // The zeroed address asks for port 0, so the system picks a free one and getsockname tells
    // which. As listen is not called, a later connection to it is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Rows with ok set compare the parsed parts; the others leave mode, host and port as fillers and
// compare the error text. 65535 is accepted and 65536 refused, the edge of a 16-bit port. An IPv6
// host needs brackets because its own colons cannot be told from the one before the port; Label
// puts them back, so host "::1" with port 7000 reads "[::1]:7000".
TEST(NetworkPortName, ParsesSchemeHostAndPortAndSaysWhatIsWrong) {
    const struct {
        const char* name;
        bool ok;
        NetworkPortAddress::Mode mode;
        const char* host;
        uint16_t port;
        const char* label;
        const char* problem;
    } cases[] = {
        {"socket://127.0.0.1:4001", true, NetworkPortAddress::Mode::Raw, "127.0.0.1", 4001, "127.0.0.1:4001",
         ""},
        {"RFC2217://localhost:2217", true, NetworkPortAddress::Mode::Rfc2217, "localhost", 2217,
         "localhost:2217", ""},
        {"rfc2217://[::1]:7000", true, NetworkPortAddress::Mode::Rfc2217, "::1", 7000, "[::1]:7000", ""},
        {"socket://lab-server-3.example:65535", true, NetworkPortAddress::Mode::Raw, "lab-server-3.example",
         65535, "lab-server-3.example:65535", ""},
        {"socket://127.0.0.1", false, {}, "", 0, "", "the TCP port is missing"},
        {"socket://:4001", false, {}, "", 0, "", "the host is missing"},
        {"socket://127.0.0.1:0", false, {}, "", 0, "", "from 1 to 65535"},
        {"socket://127.0.0.1:65536", false, {}, "", 0, "", "from 1 to 65535"},
        {"socket://127.0.0.1:40x1", false, {}, "", 0, "", "from 1 to 65535"},
        {"rfc2217://::1:7000", false, {}, "", 0, "", "IPv6 address in brackets"},
        {"rfc2217://[::1:7000", false, {}, "", 0, "", "lacks its \"]\""},
        {"socket://host/path:4001", false, {}, "", 0, "", "cannot have"},
        {"telnet://127.0.0.1:23", false, {}, "", 0, "", "expected socket://HOST:PORT or rfc2217://HOST:PORT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::optional<NetworkPortAddress> a = ParseNetworkPortName(c.name, &error);
        // Has to stop the test on a mismatch, since the optional is dereferenced below.
        ASSERT_EQ(a.has_value(), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(a->mode, c.mode);
            EXPECT_EQ(a->host, c.host);
            EXPECT_EQ(a->port, c.port);
            EXPECT_EQ(a->Label(), c.label);
        } else {
            EXPECT_TRUE(Contains(error, c.problem)) << error;
            // The error must also quote the name as it was given, so a user can find it in the
            // settings.
            EXPECT_TRUE(Contains(error, c.name)) << error;
        }
    }
}

TEST(NetworkPortConnect, ARefusedConnectionNamesTheServer) {
    const std::string label = "127.0.0.1:" + std::to_string(UnusedPort());
    // Both schemes start with a plain TCP connection, so the refusal looks the same before any
    // Telnet exchange.
    for (const std::string scheme : {"socket://", "rfc2217://"}) {
        NetworkSerialPort port(FastLimits());
        EXPECT_FALSE(port.Open(scheme + label));
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(port.LastErrno(), ECONNREFUSED);
        EXPECT_TRUE(Contains(port.LastError(), "Cannot connect to device server " + label))
            << port.LastError();
        // The two free functions look the problem up by port name and must agree with the object's
        // own text.
        EXPECT_EQ(LastNetworkPortProblem(scheme + label), port.LastError());
        EXPECT_EQ(PortOpenProblem(scheme + label), port.LastError());
    }
}

TEST(NetworkPortConnect, AServerThatNeverAcceptsTimesOut) {
    // A listener whose accept queue is full and never served drops further connection requests.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 0 still lets the system queue a connection or so, which is why the first Open
    // below may succeed.
    ASSERT_EQ(::listen(fd, 0), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string label = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    NetworkPortLimits limits = FastLimits();
    // Appears in the expected message as "within 300 ms".
    limits.connectMs = 300;
    // Keeps the successful connections open. Closing them might free their places in the queue,
    // and no attempt would time out.
    std::vector<std::unique_ptr<NetworkSerialPort>> fillers;
    bool timedOut = false;
    // How many connections fit depends on the system, so the loop tries up to four and stops at
    // the first that times out.
    for (int i = 0; i < 4 && !timedOut; ++i) {
        auto port = std::make_unique<NetworkSerialPort>(limits);
        if (port->Open("socket://" + label)) {
            fillers.push_back(std::move(port));
            continue;
        }
        timedOut = true;
        EXPECT_EQ(port->LastErrno(), ETIMEDOUT);
        EXPECT_TRUE(Contains(port->LastError(), "Cannot connect to device server " + label + " (socket://" +
                                                    label + "): no answer within 300 ms"))
            << port->LastError();
    }
    // Fails when the four attempts all connected, so the time-out was not exercised.
    EXPECT_TRUE(timedOut);
    ::close(fd);
}

TEST(RawNetworkPort, PassesEveryByteUnchangedBothWays) {
    FakeDeviceServer server({});
    NetworkSerialPort port(FastLimits());
    ASSERT_TRUE(port.Open(server.Url())) << port.LastError();
    // The path is the server's label, without the scheme.
    EXPECT_EQ(port.Path(), "127.0.0.1:" + std::to_string(server.Port()));
    SerialSettings settings;
    // The data below holds a NUL, which stripping would remove on the way in.
    settings.nullStrip = false;
    ASSERT_TRUE(port.SetState(settings));
    // Raw TCP has no way to carry line settings, so SetState succeeds and says so in a warning.
    ASSERT_EQ(port.Warnings().size(), 1u);
    EXPECT_TRUE(Contains(port.Warnings()[0], "WARNING : The line settings of " + server.Url() +
                                                 " are the device server's own (raw TCP)"))
        << port.Warnings()[0];
    ASSERT_TRUE(port.SetTimeouts(ReadWithin(2000)));
    // The length is given because the text has a NUL inside: without it the string would end after
    // four bytes. The bytes 0xFF would be doubled under Telnet, so they show that raw mode adds
    // nothing.
    const std::string bytes("\xFF\x83\r\n\0A\xFF", 7);
    ASSERT_TRUE(port.Write(bytes.data(), bytes.size()));
    ASSERT_TRUE(WaitFor([&] { return server.Data().size() >= bytes.size(); }));
    EXPECT_EQ(server.Data(), bytes);
    // Raw holds what came over the wire and Data what is left after Telnet decoding; here they
    // must be equal.
    EXPECT_EQ(server.Raw(), bytes);
    server.Send(bytes);
    EXPECT_EQ(ReadAll(port, bytes.size()), bytes);
    // Nothing more: the read time-out holds.
    ASSERT_TRUE(port.SetTimeouts(ReadWithin(50)));
    char c;
    // A time-out is 0 with no error text, which keeps it apart from a lost connection, which gives
    // -1.
    EXPECT_EQ(port.Read(&c, 1), 0);
    EXPECT_TRUE(port.LastError().empty());
}

// An echoed character costs a write, a wait and one read: no read that finds nothing, before or
// after the write.
TEST(RawNetworkPort, AnEchoedCharacterIsWrittenThenWaitedForThenRead) {
    FakeDeviceServer::Behaviour echo;
    echo.echo = true;
    FakeDeviceServer server(echo);
    NetworkSerialPort port(FastLimits());
    ASSERT_TRUE(port.Open(server.Url())) << port.LastError();
    ASSERT_TRUE(port.SetTimeouts(ReadWithin(2000)));
    const std::string text = "\nF1000\r";
    // Taken after opening and compared by difference, so earlier traffic does not count.
    const SerialIoCounts before = port.IoCounts();
    for (char ch : text) {
        ASSERT_TRUE(port.Write(&ch, 1)) << port.LastError();
        char got = 0;
        ASSERT_EQ(port.Read(&got, 1), 1) << port.LastError();
        EXPECT_EQ(got, ch);
    }
    const SerialIoCounts after = port.IoCounts();
    EXPECT_EQ(after.writes - before.writes, text.size());
    EXPECT_EQ(after.reads - before.reads, text.size());
    EXPECT_EQ(after.emptyReads - before.emptyReads, 0u);
    // At most one wait for a character, seven for this text. An upper bound, since an echo that is
    // already there may need no wait.
    EXPECT_LE(after.waits - before.waits, text.size());
}

TEST(RawNetworkPort, NullStrippingAndPurgeWorkAsOnATerminal) {
    FakeDeviceServer server({});
    NetworkSerialPort port(FastLimits());
    ASSERT_TRUE(port.Open(server.Url()));
    SerialSettings settings;  // NUL stripping on
    ASSERT_TRUE(port.SetState(settings));
    ASSERT_TRUE(port.SetTimeouts(ReadWithin(2000)));
    // The client's connect can finish before the server has taken the connection up, and Send
    // needs it there.
    ASSERT_TRUE(WaitFor([&] { return server.Connected(); }));
    server.Send(std::string("a\0b", 3));
    // Three bytes were sent and two are asked for: the NUL must vanish without ending the read.
    EXPECT_EQ(ReadAll(port, 2), "ab");
    // One segment: reading its first byte brings the rest to this side, where Purge drops it.
    server.Send("stale");
    EXPECT_EQ(ReadAll(port, 1), "s");
    ASSERT_TRUE(port.Purge());
    server.Send("new");
    EXPECT_EQ(ReadAll(port, 3), "new");
}

TEST(RawNetworkPort, AConnectionTheServerDropsIsAPortGoneAndOpensAgain) {
    FakeDeviceServer::Behaviour b;
    // The server hangs up at the third data byte, which the write of "abc" reaches in one go.
    b.dropAfter = 3;
    FakeDeviceServer server(b);
    NetworkSerialPort port(FastLimits());
    ASSERT_TRUE(port.Open(server.Url()));
    ASSERT_TRUE(port.SetTimeouts(ReadWithin(2000)));
    ASSERT_TRUE(port.Write("abc", 3));
    char c;
    EXPECT_EQ(port.Read(&c, 1), -1);
    EXPECT_TRUE(port.Gone());
    EXPECT_TRUE(Contains(port.LastError(),
                         "The connection to device server 127.0.0.1:" + std::to_string(server.Port()) + " (" +
                             server.Url() + ") was lost"))
        << port.LastError();
    // TCP may accept a write after the other side has closed, so one successful write proves
    // nothing. The chain must fail somewhere.
    EXPECT_FALSE(port.Write("d", 1) && port.Write("e", 1) && port.Read(&c, 1) >= 0);
    port.Close();
    ASSERT_TRUE(port.Open(server.Url())) << port.LastError();
    EXPECT_FALSE(port.Gone());
    ASSERT_TRUE(port.Write("xy", 2));
    // The server's data runs on across connections: 3 bytes from the first and 2 from the second
    // make 5.
    ASSERT_TRUE(WaitFor([&] { return server.Data().size() >= 5; }));
    EXPECT_EQ(server.Connections(), 2);
}

// ---- RFC 2217 ----

FakeDeviceServer::Behaviour Telnet() {
    // The starting point of the RFC 2217 tests, which then change single fields.
    FakeDeviceServer::Behaviour b;
    b.telnet = true;
    return b;
}

TEST(Rfc2217Port, NegotiatesAndSendsTheLineSettingsTheServerAnswers) {
    FakeDeviceServer server(Telnet());
    NetworkSerialPort port(FastLimits());
    ASSERT_TRUE(port.Open(server.Url())) << port.LastError();
    // The server's own settings, asked for at open.
    SerialSettings before;
    ASSERT_TRUE(port.GetState(before));
    EXPECT_EQ(before.baudRate, 9600u);
    EXPECT_EQ(before.parity, Parity::None);
    EXPECT_EQ(before.stopBits, StopBits::One);
    EXPECT_EQ(before.byteSize, 8);
    // Binary both ways, suppress-go-ahead and the COM port option were asked for.
    const std::string raw = server.Raw();
    // The two requests that end in a NUL need an explicit length, or the search text would lose
    // its last byte and match too easily.
    for (const std::string& ask : {std::string("\xFF\xFB\x2C"), std::string("\xFF\xFB\x00", 3),
                                   std::string("\xFF\xFD\x00", 3), std::string("\xFF\xFB\x03")})
        EXPECT_TRUE(Contains(raw, ask));

    SerialSettings s;
    s.baudRate = 19200;
    s.parity = Parity::Even;
    s.stopBits = StopBits::Two;
    s.byteSize = 7;
    s.rtsControl = RtsControl::Enable;
    ASSERT_TRUE(port.SetState(s)) << port.LastError();
    // The commands are the server's decoded record of what was asked. Parity 3 and stop 2 are the
    // RFC 2217 codes for the even parity and two stop bits set above.
    auto commands = server.Commands();
    for (const char* c :
         {"baud 19200", "size 7", "parity 3", "stop 2", "control 1", "control 8", "control 11"})
        EXPECT_TRUE(Has(commands, c)) << c;
    SerialSettings after;
    ASSERT_TRUE(port.GetState(after));
    EXPECT_EQ(after.baudRate, 19200u);
    EXPECT_EQ(after.parity, Parity::Even);
    EXPECT_EQ(after.byteSize, 7);
    // The control lines went unanswered: warnings naming the server, not a failure.
    const std::string label = "127.0.0.1:" + std::to_string(server.Port());
    // One warning for each of the three control commands. Line settings are answered by this
    // server, so SetState itself succeeds; the last warning belongs to RTS.
    ASSERT_EQ(port.Warnings().size(), 3u);
    EXPECT_EQ(port.Warnings()[2],
              "WARNING : Device server " + label + " (" + server.Url() +
                  ") did not answer the control setting RTS on within 100 ms; the line is left "
                  "as the server has it");
}

TEST(Rfc2217Port, AnsweredControlLinesGiveNoWarning) {
    FakeDeviceServer::Behaviour b = Telnet();
    b.answerControl = true;
    FakeDeviceServer server(b);
    NetworkSerialPort port(FastLimits());
    ASSERT_TRUE(port.Open(server.Url()));
    SerialSettings s;
    s.rtsControl = RtsControl::Handshake;
    ASSERT_TRUE(port.SetState(s)) << port.LastError();
    // The text after << is evaluated only when the check fails, so an empty list is not indexed.
    EXPECT_TRUE(port.Warnings().empty()) << port.Warnings()[0];
    EXPECT_TRUE(Has(server.Commands(), "control 3"));
    // RTS toggle has no RFC 2217 form: said so, the rest applied.
    s.rtsControl = RtsControl::Toggle;
    // SetState still succeeds: a mode the protocol cannot express costs a warning, while the other
    // settings are sent.
    ASSERT_TRUE(port.SetState(s));
    ASSERT_EQ(port.Warnings().size(), 1u);
    EXPECT_TRUE(Contains(port.Warnings()[0], "RTS toggle (RS-485 mode) cannot be asked of device server"));
}

TEST(Rfc2217Port, ALineSettingRefusedOrUnansweredIsAnErrorNamingTheServer) {
    struct Case {
        const char* name;
        bool answer;
        // The parity code the server answers with, whatever was asked. The expected text reads 1
        // back as "parity none".
        std::optional<uint8_t> parity;
        const char* problem;
        int err;
    };
    for (const Case& c :
         {Case{"refused", true, uint8_t{1}, "refused parity even (it runs with parity none)", EINVAL},
          Case{"unanswered", false, std::nullopt, "did not answer the baud rate 19200 setting within 400 ms",
               ETIMEDOUT}}) {
        SCOPED_TRACE(c.name);
        FakeDeviceServer::Behaviour b = Telnet();
        b.parityAnswer = c.parity;
        FakeDeviceServer server(b);
        NetworkSerialPort port(FastLimits());
        ASSERT_TRUE(port.Open(server.Url())) << port.LastError();
        // Switched after Open, because Open itself asks for the server's settings and would
        // already fail against a server that does not answer them.
        b.answerSettings = c.answer;
        server.SetBehaviour(b);
        // The defaults are sent as they are. The expected texts rest on them: 19200 baud and even
        // parity.
        SerialSettings s;
        EXPECT_FALSE(port.SetState(s));
        const std::string label = "127.0.0.1:" + std::to_string(server.Port());
        EXPECT_TRUE(Contains(port.LastError(), "Device server " + label + " (" + server.Url() + ") "))
            << port.LastError();
        EXPECT_TRUE(Contains(port.LastError(), c.problem)) << port.LastError();
        // A refusal and a silence carry different codes, so a caller can tell them apart without
        // reading the text.
        EXPECT_EQ(port.LastErrno(), c.err);
        EXPECT_EQ(PortOpenProblem(server.Url()), port.LastError());
    }
}

// Silence and refusal both make Open fail, but with their own text and error code. Unlike the
// control lines, the COM port option is not something the port goes on without.
TEST(Rfc2217Port, AServerThatNeverAnswersTheNegotiationTimesOutNamingIt) {
    struct Case {
        const char* name;
        bool answer;
        bool refuse;
        const char* problem;
        int err;
    };
    for (const Case& c :
         {Case{"silent", false, false,
               "did not answer the Telnet negotiation of the COM port option (RFC 2217) within 400 ms",
               ETIMEDOUT},
          Case{"refusing", true, true, "refuses the COM port option (RFC 2217)", EPROTONOSUPPORT}}) {
        SCOPED_TRACE(c.name);
        FakeDeviceServer::Behaviour b = Telnet();
        b.answerNegotiation = c.answer;
        b.refuseComPort = c.refuse;
        FakeDeviceServer server(b);
        NetworkSerialPort port(FastLimits());
        EXPECT_FALSE(port.Open(server.Url()));
        EXPECT_FALSE(port.IsOpen());
        const std::string label = "127.0.0.1:" + std::to_string(server.Port());
        EXPECT_TRUE(
            Contains(port.LastError(), "Device server " + label + " (" + server.Url() + ") " + c.problem))
            << port.LastError();
        // The message offers the raw scheme for the same address, which needs no Telnet option.
        EXPECT_TRUE(Contains(port.LastError(), "use socket://" + label));
        EXPECT_EQ(port.LastErrno(), c.err);
        // The connection is closed again.
        EXPECT_TRUE(WaitFor([&] { return !server.Connected(); }));
    }
}

TEST(Rfc2217Port, IacDataBytesAreDoubledOutAndUndoubledIn) {
    FakeDeviceServer server(Telnet());
    NetworkSerialPort port(FastLimits());
    ASSERT_TRUE(port.Open(server.Url()));
    SerialSettings s;
    s.nullStrip = false;
    ASSERT_TRUE(port.SetState(s));
    ASSERT_TRUE(port.SetTimeouts(ReadWithin(2000)));
    // The literal is split before A because A is a hexadecimal digit and would otherwise join the
    // escape before it. The length 7 keeps the NUL inside.
    const std::string bytes(
        "\xFF\x83\r\0\xFF\xFF"
        "A",
        7);
    ASSERT_TRUE(port.Write(bytes.data(), bytes.size()));
    ASSERT_TRUE(WaitFor([&] { return server.Data().size() >= bytes.size(); }));
    EXPECT_EQ(server.Data(), bytes);
    // Three of the seven bytes are 0xFF and go out twice, which makes ten on the wire.
    EXPECT_TRUE(Contains(server.Raw(), std::string("\xFF\xFF\x83\r\0\xFF\xFF\xFF\xFF"
                                                   "A",
                                                   10)));
    // In: data between a line-state report and a modem-state report, with IAC doubled.
    server.SendComPort(106, std::string(1, '\x04'));
    server.Send(bytes);
    server.SendComPort(107, std::string(1, '\x30'));
    EXPECT_EQ(ReadAll(port, bytes.size()), bytes);
    // Short, as this read is expected to find no data. It comes after the data so that the
    // modem-state report sent last has been taken in.
    ASSERT_TRUE(port.SetTimeouts(ReadWithin(100)));
    char c;
    EXPECT_EQ(port.Read(&c, 1), 0);
    // The reports reach LineState and ModemState and leave no byte in the data read above.
    EXPECT_EQ(port.LineState(), 0x04);
    EXPECT_EQ(port.ModemState(), 0x30);
}

TEST(Rfc2217Port, AnswersTheServersSignatureRequest) {
    FakeDeviceServer server(Telnet());
    NetworkSerialPort port(FastLimits());
    ASSERT_TRUE(port.Open(server.Url()));
    ASSERT_TRUE(port.SetTimeouts(ReadWithin(0)));
    server.SendComPort(100, "");  // SIGNATURE without text: who are you?
    char c;
    // Read is called for its side effect of taking in the server's request; its result does not
    // matter. The loop ends when the server has recorded the reply.
    ASSERT_TRUE(WaitFor([&] {
        port.Read(&c, 1);
        auto commands = server.Commands();
        return std::find(commands.begin(), commands.end(), "signature OstrelControl") != commands.end();
    }));
}

TEST(Rfc2217Port, PurgeDropsWhatCameBeforeTheServersAnswer) {
    FakeDeviceServer server(Telnet());
    NetworkSerialPort port(FastLimits());
    ASSERT_TRUE(port.Open(server.Url()));
    ASSERT_TRUE(port.SetTimeouts(ReadWithin(2000)));
    server.Send("stale bytes");
    // No byte needs to be read first, as in the raw test: here the server is asked to purge as
    // well, and its answer marks where the old data ends.
    ASSERT_TRUE(port.Purge());
    EXPECT_TRUE(Has(server.Commands(), "purge 1"));
    server.Send("fresh");
    EXPECT_EQ(ReadAll(port, 5), "fresh");
}

TEST(Rfc2217Port, AFlowSuspendHoldsWritesUntilResumedOrTheWriteTimeOut) {
    FakeDeviceServer server(Telnet());
    NetworkSerialPort port(FastLimits());
    ASSERT_TRUE(port.Open(server.Url()));
    SerialTimeouts t = ReadWithin(50);
    // Bounds the held write, which would otherwise wait for the server to resume.
    t.writeTotalConstant = 100;
    ASSERT_TRUE(port.SetTimeouts(t));
    server.SendComPort(108, "");  // FLOWCONTROL-SUSPEND
    char c;
    // The suspend arrives between data bytes, so each round reads before it writes. The loop ends
    // with the first write that fails.
    ASSERT_TRUE(WaitFor([&] {
        port.Read(&c, 1);
        return !port.Write("a", 1);
    }));
    EXPECT_EQ(port.LastErrno(), ETIMEDOUT);
    EXPECT_TRUE(Contains(port.LastError(), "holds the flow")) << port.LastError();
    server.SendComPort(109, "");  // FLOWCONTROL-RESUME
    // Reading again takes in the resume, after which a write goes through.
    ASSERT_TRUE(WaitFor([&] {
        port.Read(&c, 1);
        return port.Write("b", 1);
    }));
    // An exact match: the "a" that timed out must not be sent late once the flow resumes.
    ASSERT_TRUE(WaitFor([&] { return server.Data() == "b"; }));
}

TEST(Rfc2217Port, AConnectionLostMidReadIsAPortGoneAfterTheBytesThatCame) {
    FakeDeviceServer::Behaviour b = Telnet();
    b.echo = true;
    b.dropAfter = 3;
    FakeDeviceServer server(b);
    NetworkSerialPort port(FastLimits());
    ASSERT_TRUE(port.Open(server.Url()));
    ASSERT_TRUE(port.SetTimeouts(ReadWithin(2000)));
    // Two bytes stay under the limit of three and are echoed, so there is data to read before the
    // line drops.
    ASSERT_TRUE(port.Write("ab", 2));
    EXPECT_EQ(ReadAll(port, 2), "ab");
    ASSERT_TRUE(port.Write("c", 1));  // the third byte: the server hangs up instead of echoing it
    char c;
    // With the echo already consumed, the read meets the closed connection and returns -1, not the
    // 0 of a time-out.
    EXPECT_EQ(port.Read(&c, 1), -1);
    EXPECT_TRUE(port.Gone());
    EXPECT_TRUE(Contains(port.LastError(), "was lost")) << port.LastError();
    port.Close();
    // Close clears the way for a new connection on the same object, which the server counts as its
    // second.
    ASSERT_TRUE(port.Open(server.Url())) << port.LastError();
    EXPECT_EQ(server.Connections(), 2);
}

}  // namespace
}  // namespace ostrel::platform
