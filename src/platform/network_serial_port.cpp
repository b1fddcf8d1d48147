/*
 * Drives a serial line over a TCP connection, either as a plain byte stream or with the Telnet COM
 * port option that also carries the line settings. Opening parses the name, connects and, in
 * Telnet mode, negotiates. Input from the socket goes through one parser that sends data on to the
 * decoder and m_pending and stores the server's answers in members. Code that needs an answer
 * clears the old one, sends its command, then pumps input until the answer appears or time runs
 * out. Commands are sent without a result, so their callers test m_lastError afterwards.
 */
#include "platform/network_serial_port.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/serial_port_impl.h"
#include "platform/serial_read_timer.h"

namespace ostrel::platform {

namespace {

using Clock = std::chrono::steady_clock;
using detail::DeadlineAfter;
using detail::MsUntil;

// Telnet (RFC 854, 855) and its options.
constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kOptBinary = 0;    // RFC 856
constexpr unsigned char kOptSga = 3;       // RFC 858, suppress go-ahead
constexpr unsigned char kOptComPort = 44;  // RFC 2217

// COM-PORT-OPTION commands, client to server; the server answers with the code plus 100.
constexpr unsigned char kSignature = 0;
constexpr unsigned char kSetBaudRate = 1;
constexpr unsigned char kSetDataSize = 2;
constexpr unsigned char kSetParity = 3;
constexpr unsigned char kSetStopSize = 4;
constexpr unsigned char kSetControl = 5;
constexpr unsigned char kNotifyLineState = 6;
constexpr unsigned char kNotifyModemState = 7;
constexpr unsigned char kFlowSuspend = 8;
constexpr unsigned char kFlowResume = 9;
constexpr unsigned char kPurgeData = 12;
constexpr unsigned char kServerOffset = 100;
constexpr unsigned char kPurgeReceive = 1;  // what the server holds from the device

// SET-CONTROL values.
constexpr unsigned char kFlowNone = 1;
constexpr unsigned char kFlowHardware = 3;
constexpr unsigned char kDtrOn = 8;
constexpr unsigned char kRtsOn = 11;
constexpr unsigned char kRtsOff = 12;

constexpr char kSignatureText[] = "OstrelControl";

std::string ErrnoText(int err) {
    return std::strerror(err);
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    // The cast to unsigned char matters for bytes above 127: a negative char is outside what
    // tolower accepts.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The wire codes of the line settings.
unsigned char ParityCode(Parity p) {
    switch (p) {
        case Parity::None:
            return 1;
        case Parity::Odd:
            return 2;
        case Parity::Even:
            return 3;
        case Parity::Mark:
            return 4;
        case Parity::Space:
            return 5;
    }
    // A value outside the enumeration yields 0, which SetState takes to mean that there is no such
    // code: it warns and sends no parity command.
    return 0;
}

// Undoes ParityCode. The cast relies on the enumerators running from 0 in the order None, Odd,
// Even, Mark, Space, so code 3 becomes 2, Even. Reordering the enumeration would break this
// silently.
std::optional<Parity> ParityOfCode(unsigned char code) {
    if (code < 1 || code > 5) return std::nullopt;
    return static_cast<Parity>(code - 1);
}

// On the wire two stop bits are 2 and one and a half are 3, so the values are mapped case by case
// and do not depend on the order of the enumeration.
unsigned char StopCode(StopBits s) {
    switch (s) {
        case StopBits::One:
            return 1;
        case StopBits::Two:
            return 2;
        case StopBits::OneAndHalf:
            return 3;
    }
    return 0;
}

std::optional<StopBits> StopOfCode(unsigned char code) {
    switch (code) {
        case 1:
            return StopBits::One;
        case 2:
            return StopBits::Two;
        case 3:
            return StopBits::OneAndHalf;
        default:
            return std::nullopt;
    }
}

const char* StopName(unsigned char code) {
    switch (code) {
        case 1:
            return "1";
        case 2:
            return "2";
        case 3:
            return "1.5";
        default:
            return "?";
    }
}

const char* ParityCodeName(unsigned char code) {
    auto p = ParityOfCode(code);
    return p ? ParityName(*p) : "unknown";
}

// Reads four bytes, highest first: 00 00 4B 00 is 0x4B00, or 19200. A value of another length
// gives 0, which Negotiate treats as no usable rate.
uint32_t BaudOf(const std::string& value) {
    if (value.size() != 4) return 0;
    uint32_t v = 0;
    for (unsigned char c : value) v = (v << 8) | c;
    return v;
}

// The inverse of BaudOf, filled from the last byte backwards so that the lowest byte ends up last.
// Rate 0 gives four zero bytes, the form Negotiate uses to ask for the current rate.
std::string BaudValue(uint32_t rate) {
    std::string v(4, '\0');
    for (int i = 3; i >= 0; --i) {
        v[static_cast<size_t>(i)] = static_cast<char>(rate & 0xFF);
        rate >>= 8;
    }
    return v;
}

// The group of a SET-CONTROL value: its answer comes back in the same group (a refusal says the
// state the server keeps instead).
int ControlGroup(unsigned char value) {
    // For example, RTS on (11) answered by 12 stays in group 3, so SetState reads it as the
    // refusal of that request and does not mix it up with DTR on (8), which is in group 2.
    if (value <= 3) return 0;   // outbound flow control
    if (value <= 6) return 1;   // break
    if (value <= 9) return 2;   // DTR
    if (value <= 12) return 3;  // RTS
    if (value <= 16) return 4;  // inbound flow control
    return 5;                   // DCD / DSR / DTR flow control
}

// Texts for the warnings of SetState. Values that SetState does not send, such as 9 or 2, are
// named too, because a server that refuses a request may answer with them.
const char* ControlName(unsigned char value) {
    switch (value) {
        case kFlowNone:
            return "no flow control";
        case kFlowHardware:
            return "hardware flow control (RTS/CTS)";
        case kDtrOn:
            return "DTR on";
        case 9:
            return "DTR off";
        case kRtsOn:
            return "RTS on";
        case kRtsOff:
            return "RTS off";
        case 2:
            return "XON/XOFF flow control";
        default:
            return "a control setting";
    }
}

// Problems of the last attempt to set a network port up in this process, by name: the caller
// that reports a failed open asks for them afterwards, when the port has been closed again.
std::mutex g_problemMutex;
// Hand out the map only with g_problemMutex held; the function itself does not lock. The map is
// built on first use.
std::map<std::string, std::string>& Problems() {
    static std::map<std::string, std::string> problems;
    return problems;
}

// An empty problem removes the entry, so a later success clears what an earlier failure left. The
// key is the name exactly as it was given, so two spellings of one address have separate entries.
void NoteProblem(const std::string& name, const std::string& problem) {
    std::lock_guard lock(g_problemMutex);
    if (problem.empty())
        Problems().erase(name);
    else
        Problems()[name] = problem;
}

}  // namespace

// Returns a copy made under the lock, so the text stays valid while another thread notes or clears
// a problem. Empty when nothing is noted for the name.
std::string LastNetworkPortProblem(const std::string& name) {
    std::lock_guard lock(g_problemMutex);
    auto it = Problems().find(name);
    return it == Problems().end() ? std::string() : it->second;
}

// ---- names ----

std::string NetworkPortAddress::Label() const {
    // The parser stores an IPv6 host without its brackets. They are put back here so that the port
    // can be told from the address: host ::1 with port 2217 reads [::1]:2217.
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Splits the name into mode, host and port without touching the network. error may be null and is
// written on failure alone; fail returns nullopt so that each check can end the parse in one
// statement.
std::optional<NetworkPortAddress> ParseNetworkPortName(const std::string& name, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<NetworkPortAddress> {
        if (error) *error = "Invalid network port \"" + name + "\": " + why;
        return std::nullopt;
    };
    NetworkPortAddress a;
    std::string rest;
    if (StartsWithNoCase(name, "socket://")) {
        a.mode = NetworkPortAddress::Mode::Raw;
        rest = name.substr(9);
    } else if (StartsWithNoCase(name, "rfc2217://")) {
        a.mode = NetworkPortAddress::Mode::Rfc2217;
        rest = name.substr(10);
    } else {
        return fail("expected socket://HOST:PORT or rfc2217://HOST:PORT");
    }
    std::string portText;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) return fail("an IPv6 address in brackets lacks its \"]\"");
        // For "[::1]:2217" the closing bracket is at index 4, so the host is the three characters
        // from 1 and the port text starts at 6, past the colon that the next check demands.
        a.host = rest.substr(1, close - 1);
        if (close + 1 >= rest.size() || rest[close + 1] != ':') return fail("expected :PORT after the host");
        portText = rest.substr(close + 2);
    } else {
        // Splitting at the last colon leaves any further colons in the host, which is how an IPv6
        // address without brackets is noticed: "::1:2217" gives the host "::1" and is refused,
        // since its split would be ambiguous.
        size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return fail("expected HOST:PORT (the TCP port is missing)");
        a.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (a.host.find(':') != std::string::npos)
            return fail("write an IPv6 address in brackets, as in rfc2217://[::1]:2217");
    }
    if (a.host.empty()) return fail("the host is missing");
    // Refuses blanks, control characters, bytes from 127 up and the punctuation of longer URLs, so
    // that "user@host" gets a clear message instead of a failed look-up.
    for (unsigned char c : a.host)
        if (c <= ' ' || c == '/' || c == '?' || c == '#' || c == '@' || c >= 127)
            return fail("the host holds a character a host name cannot have");
    // The length and digit checks come before std::stol: at most five digits cannot overflow a
    // long, and signs or leading blanks, which stol would accept, are refused. "99999" gets
    // through both and falls to the range check.
    if (portText.empty() || portText.size() > 5) return fail("the TCP port must be a number from 1 to 65535");
    for (unsigned char c : portText)
        if (!std::isdigit(c)) return fail("the TCP port must be a number from 1 to 65535");
    long port = std::stol(portText);
    if (port < 1 || port > 65535) return fail("the TCP port must be a number from 1 to 65535");
    a.port = static_cast<uint16_t>(port);
    return a;
}

// ---- port ----

NetworkSerialPort::~NetworkSerialPort() {
    Close();
}

// Marks the connection as lost and reports it. The socket stays in m_fd until Close, so Open
// answers "already open" until then.
bool NetworkSerialPort::FailGone(const std::string& how, int err) {
    m_gone = true;
    return Fail("The connection to device server " + m_path + " (" + m_name + ") was lost: " + how, err);
}

// Tries the addresses of the host in turn until one connects. The deadline is set before the
// look-up and shared by the addresses, not renewed for each, so a host with several silent
// addresses does not multiply the wait.
bool NetworkSerialPort::Connect(const NetworkPortAddress& address) {
    const std::string label = address.Label();
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_limits.connectMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(address.port);
    int rc = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
    // errno describes the failure just for EAI_SYSTEM. The resolver's other codes have no errno
    // value, so they are reported as ENOENT with the resolver's own text.
    if (rc != 0) {
        return Fail("Cannot find device server " + label + " (" + m_name + "): " + ::gai_strerror(rc),
                    rc == EAI_SYSTEM ? errno : ENOENT);
    }
    // The starting value covers a look-up that used up the time: the loop then ends before its
    // first attempt, and the failure is still reported as a time-out.
    int lastErr = ETIMEDOUT;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (MsUntil(deadline) == 0) break;
        // A non-blocking socket makes connect return at once with EINPROGRESS, so the wait can be
        // done by poll and bounded by the deadline. CLOEXEC keeps the connection out of programs
        // this process starts.
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int waited;
            // A signal restarts the wait with the time that is left, because MsUntil is worked out
            // again on each pass.
            do {
                waited = ::poll(&p, 1, MsUntil(deadline));
            } while (waited < 0 && errno == EINTR);
            if (waited == 0) {
                lastErr = ETIMEDOUT;
                ::close(fd);
                continue;
            }
            // poll reports the socket as ready for a failed attempt as well as for a good one;
            // SO_ERROR tells which it was.
            int soErr = 0;
            socklen_t len = sizeof soErr;
            if (waited < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
            r = soErr == 0 ? 0 : -1;
            // Puts the delayed result where a direct failure of connect leaves its own, so that
            // the check below serves both.
            errno = soErr;
        }
        if (r != 0) {
            // Saved before close, which may overwrite errno. The last address that failed decides
            // what is reported.
            lastErr = errno;
            ::close(fd);
            continue;
        }
        // One character at a time is the bus's rhythm: never hold one back to fill a segment.
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::freeaddrinfo(found);
        // Set after the attempt has succeeded, so a non-negative m_fd means a connected socket to
        // Open and Close.
        m_fd = fd;
        return true;
    }
    ::freeaddrinfo(found);
    std::string why = lastErr == ETIMEDOUT ? "no answer within " + std::to_string(m_limits.connectMs) + " ms"
                                           : ErrnoText(lastErr);
    std::string hint;
    // A refusal means the host was reached but nothing accepts connections on that port, which is
    // why the hint names the server and the port.
    if (lastErr == ECONNREFUSED) hint = " (is the device server running, and is this its TCP port?)";
    return Fail("Cannot connect to device server " + label + " (" + m_name + "): " + why + hint, lastErr);
}

// The test for an open connection comes before the resets, so a second Open leaves the running
// connection's state as it is. After it everything kept per connection is set back, so that a
// reopened object does not act on answers or input of the previous one.
bool NetworkSerialPort::Open(const std::string& name) {
    m_lastError.clear();
    m_lastErrno = 0;
    if (m_fd >= 0) return Fail("Serial port " + m_name + " is already open", EBUSY);
    m_gone = false;
    std::string error;
    std::optional<NetworkPortAddress> address = ParseNetworkPortName(name, &error);
    // A bad name is noted under the text the caller passed, which is the key the caller will ask
    // with. m_name still holds the previous name here.
    if (!address) {
        NoteProblem(name, error);
        return Fail(error, EINVAL);
    }
    m_address = *address;
    m_name = name;
    m_path = address->Label();
    m_pending.clear();
    m_io = SerialIoCounts{};
    m_warnings.clear();
    m_timeouts = SerialTimeouts{};
    m_decoder = SerialInputDecoder{};
    // A previous connection may have ended in the middle of a Telnet command. Starting from that
    // state would swallow the first bytes of the new one.
    m_rx = RxState::Data;
    m_sub.clear();
    m_rxCr = false;
    for (auto& o : m_us) o = OptionState{};
    for (auto& o : m_him) o = OptionState{};
    m_suspended = false;
    m_purgeUnanswered = false;
    m_lineState.reset();
    m_modemState.reset();
    for (auto& a : m_answer) a.reset();
    m_purgeAnswers = 0;
    // Until the server says otherwise: what the bus would ask for.
    m_settings = SerialSettings{};
    // These three stay as set here until SetState. The rate, character size, parity and stop bits
    // are replaced by Negotiate as far as the server tells them.
    m_settings.nullStrip = false;
    m_settings.eofChar = 0;
    m_settings.rtsControl = RtsControl::Enable;

    if (!Connect(*address)) {
        NoteProblem(name, m_lastError);
        return false;
    }
    if (address->mode == NetworkPortAddress::Mode::Rfc2217 && !Negotiate()) {
        // The cause is set aside while the socket is closed and then restored, so the caller sees
        // why the negotiation failed. Without the Close, the next Open would be refused as already
        // open.
        std::string err = m_lastError;
        int code = m_lastErrno;
        Close();
        m_lastError = err;
        m_lastErrno = code;
        NoteProblem(name, err);
        return false;
    }
    NoteProblem(name, std::string());
    return true;
}

// May be called again or without a connection; it then does nothing. Input not yet read is
// dropped, while the name, the last error and the warnings remain for a caller that reports a
// failure afterwards.
void NetworkSerialPort::Close() {
    if (m_fd < 0) return;
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_fd = -1;
    m_pending.clear();
    m_decoder.Reset();
}

// ---- Telnet ----

bool NetworkSerialPort::SendRaw(const std::string& bytes, std::optional<Clock::time_point> deadline,
                                const char* what) {
    // send may take part of the bytes, so done marks where the next attempt continues. It also
    // supplies the count in the time-out message.
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error code; otherwise SIGPIPE
        // could end the process.
        ssize_t w = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        ++m_io.writes;
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        // A send that took nothing without an error is treated like a full socket: wait for room,
        // then try again.
        int err = w < 0 ? errno : EAGAIN;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) return FailGone(ErrnoText(err), err);
        // Without a deadline poll gets -1 and waits as long as it takes. With one, each pass gets
        // the time still left, so partial progress does not extend it.
        int waitMs = deadline ? MsUntil(*deadline) : -1;
        if (waitMs == 0)
            return Fail(std::string("Writing ") + what + " to device server " + m_path + " (" + m_name +
                            ") timed out (" + std::to_string(done) + " of " + std::to_string(bytes.size()) +
                            " bytes sent)",
                        ETIMEDOUT);
        // Keep reading while the server cannot take more: it may be waiting for us to read.
        pollfd p{m_fd, static_cast<short>(m_receiving ? POLLOUT : POLLOUT | POLLIN), 0};
        // While Receive is running, input is not asked for. It could not be read at that point,
        // and poll would return at once again and again because of it.
        int r = ::poll(&p, 1, waitMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Fail("Waiting on device server " + m_path + " failed: " + ErrnoText(errno), errno);
        }
        if ((p.revents & POLLIN) && !m_receiving)
            if (!Pump(0)) return false;
        // When POLLOUT is set as well, the loop goes round and lets send report the exact error.
        if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLOUT))
            return FailGone("the server closed the connection", ECONNRESET);
    }
    return true;
}

// The length is passed explicitly because the bytes are not text: kOptBinary is 0, a NUL. A failed
// send is seen by the caller in m_lastError.
void NetworkSerialPort::SendOption(unsigned char command, unsigned char option) {
    const char bytes[] = {static_cast<char>(kIac), static_cast<char>(command), static_cast<char>(option)};
    SendRaw(std::string(bytes, 3), DeadlineAfter(m_limits.settingMs), "a Telnet option");
}

// Frames the value as IAC SB, option, command, value, IAC SE. A 255 in the value is doubled so
// that it is not taken for the start of the end mark: rate 65280, bytes 00 00 FF 00, goes out as
// 00 00 FF FF 00.
void NetworkSerialPort::SendComPort(unsigned char command, const std::string& value) {
    std::string bytes = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kOptComPort),
                         static_cast<char>(command)};
    for (char c : value) {
        bytes.push_back(c);
        if (static_cast<unsigned char>(c) == kIac) bytes.push_back(c);
    }
    bytes.push_back(static_cast<char>(kIac));
    bytes.push_back(static_cast<char>(kSe));
    SendRaw(bytes, DeadlineAfter(m_limits.settingMs), "a COM port command");
}

// Takes in what has arrived, after waiting up to waitMs for it (0 does not wait, a negative value
// has no limit). True does not mean that something came, so callers look at the state they wait
// for; false means a failed wait or a lost connection.
bool NetworkSerialPort::Pump(int waitMs) {
    if (waitMs != 0) {
        const InputWait waited = WaitForInput(waitMs);
        if (waited == InputWait::Failed) return false;
        if (waited == InputWait::Nothing) return true;
    }
    return TakeInput(0);
}

// An interrupted wait counts as Nothing and may end early, so callers with a time limit work out
// the remaining time and ask again. A closed connection counts as Ready; the read in TakeInput
// then finds out.
SerialPortBase::InputWait NetworkSerialPort::WaitForInput(int ms) {
    pollfd p{m_fd, POLLIN, 0};
    ++m_io.waits;
    const int r = ::poll(&p, 1, ms);
    const int err = errno;
    if (r < 0 && err != EINTR) {
        Fail("Waiting on device server " + m_path + " failed: " + ErrnoText(err), err);
        return InputWait::Failed;
    }
    return r > 0 ? InputWait::Ready : InputWait::Nothing;
}

bool NetworkSerialPort::TakeInput(size_t /*want*/) {
    // All the socket holds: Telnet commands among the data are answered as they come.
    unsigned char chunk[4096];
    for (;;) {
        ssize_t r = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (r > 0) {
            ++m_io.reads;
            Receive(chunk, static_cast<size_t>(r));
            // A read that did not fill the chunk has emptied the socket for now, which saves one
            // more call. After a full chunk more may be waiting.
            if (static_cast<size_t>(r) < sizeof chunk) return true;
            continue;
        }
        // Zero bytes from a stream socket mean that the server has ended the connection, unlike
        // EAGAIN below, which means that nothing has come yet.
        if (r == 0) {
            ++m_io.reads;
            return FailGone("the server closed the connection", ECONNRESET);
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            ++m_io.emptyReads;
            return true;
        }
        ++m_io.reads;
        return FailGone(ErrnoText(errno), errno);
    }
}

// Separates Telnet commands from data, one byte at a time. The parser's state lives in members
// because TCP may cut a command anywhere: a 255 that ends one chunk leaves RxState::Iac, and the
// next call goes on with the command byte.
void NetworkSerialPort::Receive(const unsigned char* data, size_t n) {
    // An answer sent from here must not read more input in the middle of this input.
    m_receiving = true;
    const bool telnet = m_address.mode == NetworkPortAddress::Mode::Rfc2217;
    std::string plain;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = data[i];
        // A raw connection has no commands, so 255 is data there like any other byte.
        if (!telnet) {
            plain.push_back(static_cast<char>(c));
            continue;
        }
        switch (m_rx) {
            case RxState::Data:
                if (c == kIac) {
                    m_rx = RxState::Iac;
                } else if (c == 0 && m_rxCr && !m_him[kOptBinary].enabled) {
                    m_rxCr = false;  // NVT's CR NUL is a bare CR
                } else {
                    // Remembered across calls, since the NUL that belongs to a CR may come in the
                    // next chunk.
                    m_rxCr = c == '\r';
                    plain.push_back(static_cast<char>(c));
                }
                break;
            case RxState::Iac:
                if (c == kIac) {
                    // A doubled 255 stands for one data byte 255. It is not a CR, so a NUL that
                    // follows it must be kept.
                    m_rxCr = false;
                    plain.push_back(static_cast<char>(c));
                    m_rx = RxState::Data;
                } else if (c == kWill || c == kWont || c == kDo || c == kDont) {
                    m_rxCommand = c;
                    m_rx = RxState::Option;
                } else if (c == kSb) {
                    m_sub.clear();
                    m_rx = RxState::Sub;
                } else {
                    m_rx = RxState::Data;  // NOP, GA, data mark...: nothing to do
                }
                break;
            case RxState::Option:
                m_rx = RxState::Data;
                OnCommand(m_rxCommand, c);
                break;
            case RxState::Sub:
                // Bytes past 512 are dropped, so a subnegotiation that does not end cannot use up
                // memory. The end mark is still looked for, and parsing recovers there.
                if (c == kIac)
                    m_rx = RxState::SubIac;
                else if (m_sub.size() < 512)
                    m_sub.push_back(static_cast<char>(c));
                break;
            case RxState::SubIac:
                if (c == kIac) {
                    if (m_sub.size() < 512) m_sub.push_back(static_cast<char>(c));
                    m_rx = RxState::Sub;
                } else {
                    // IAC SE ends it; anything else is a broken server: end it there too.
                    m_rx = RxState::Data;
                    // Data before the end of a purge answer belongs to what was purged.
                    if (!plain.empty()) {
                        // Fed after the answer instead, these bytes would land in m_pending once
                        // OnSubnegotiation had emptied it and would survive the purge.
                        m_decoder.Feed(plain.data(), plain.size(), m_pending);
                        plain.clear();
                    }
                    OnSubnegotiation(m_sub);
                }
                break;
        }
    }
    if (!plain.empty()) m_decoder.Feed(plain.data(), plain.size(), m_pending);
    m_receiving = false;
}

// Keeps the option states, m_us for what this side does and m_him for the server's side. A reply
// goes out when the server changes something on its own, not when it answers a request of ours, or
// the two sides would confirm each other without end. After our WILL, asked is set, so the
// server's DO enables the option silently; a repeated DO finds it enabled and sends nothing.
void NetworkSerialPort::OnCommand(unsigned char command, unsigned char option) {
    // The COM port option is offered from this side alone. A server that announces it for itself
    // gets DONT.
    const bool usSupported = option == kOptBinary || option == kOptSga || option == kOptComPort;
    const bool himSupported = option == kOptBinary || option == kOptSga;
    switch (command) {
        case kDo: {
            OptionState& s = m_us[option];
            if (!usSupported) {
                SendOption(kWont, option);
            } else if (!s.enabled) {
                s.enabled = true;
                // A server may accept after having refused, so the earlier refusal must not stand.
                s.refused = false;
                if (!s.asked) SendOption(kWill, option);
            }
            s.asked = false;
            break;
        }
        case kDont: {
            OptionState& s = m_us[option];
            if (s.enabled && !s.asked) SendOption(kWont, option);
            // Recorded even though the option was not enabled: Negotiate waits for either enabled
            // or refused, and a plain refusal would otherwise look like silence until the
            // time-out.
            if (s.asked || usSupported) s.refused = true;
            s.enabled = false;
            s.asked = false;
            break;
        }
        case kWill: {
            OptionState& s = m_him[option];
            if (!himSupported) {
                SendOption(kDont, option);
            } else if (!s.enabled) {
                s.enabled = true;
                if (!s.asked) SendOption(kDo, option);
            }
            s.asked = false;
            break;
        }
        case kWont: {
            OptionState& s = m_him[option];
            if (s.enabled && !s.asked) SendOption(kDont, option);
            s.enabled = false;
            s.asked = false;
            break;
        }
        default:
            break;
    }
}

// Files an answer under the command it belongs to: code 101 answers command 1, the baud rate.
// Bodies for other options, bodies without a code and codes below 100 are ignored.
void NetworkSerialPort::OnSubnegotiation(const std::string& body) {
    if (body.size() < 2 || static_cast<unsigned char>(body[0]) != kOptComPort) return;
    const unsigned char code = static_cast<unsigned char>(body[1]);
    const std::string value = body.substr(2);
    if (code < kServerOffset) return;
    const unsigned char command = code - kServerOffset;
    // 0 stands in for a missing value, so an empty answer can be handled without a test in each
    // case.
    const unsigned char first = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
    switch (command) {
        case kSignature:
            // Empty: the server asks who we are; otherwise it tells who it is.
            if (value.empty()) SendComPort(kSignature, kSignatureText);
            return;
        case kNotifyLineState:
            m_lineState = first;
            return;
        case kNotifyModemState:
            m_modemState = first;
            return;
        case kFlowSuspend:
            // Write holds its data back until a resume clears this.
            m_suspended = true;
            return;
        case kFlowResume:
            m_suspended = false;
            return;
        case kPurgeData:
            // Everything that came before this answer was on its way before the purge.
            m_pending.clear();
            m_decoder.Reset();
            // Counted so that Purge can compare with the number before its request. An empty
            // m_pending would prove nothing, as it may have been empty already.
            ++m_purgeAnswers;
            return;
        case kSetControl:
            // Answers to several control settings may be under way: keep them all, in order.
            if (!m_answer[kSetControl]) m_answer[kSetControl] = std::string();
            m_answer[kSetControl]->push_back(static_cast<char>(first));
            return;
        default:
            // Codes past the known commands are dropped here and not used as an index into
            // m_answer.
            if (command < 13) m_answer[command] = value;
            return;
    }
}

// Pumps input until done holds or ms have passed. done is tested after each pump and before the
// time is checked, so even 0 ms uses what has already arrived. False covers both a time-out and a
// lost connection; callers tell them apart by m_lastError.
template <class Done>
bool NetworkSerialPort::WaitUntil(Done done, uint32_t ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (!Pump(0)) return false;
        if (done()) return true;
        int left = MsUntil(deadline);
        if (left == 0) return false;
        if (!Pump(left)) return false;
        if (done()) return true;
    }
}

// Offers the options in one message, waits for the verdict on the COM port option alone, then asks
// for the line's present settings. Answers about binary mode and go-ahead just update their
// states, because Write and Receive adapt when binary mode is not granted.
bool NetworkSerialPort::Negotiate() {
    // Binary both ways: the bus's bytes (CR among them) must pass unchanged.
    std::string hello;
    auto ask = [&](unsigned char command, unsigned char option) {
        (command == kWill ? m_us : m_him)[option].asked = true;
        // Appended as a list of characters, since the option may be 0 and a C string would end
        // there.
        hello += {static_cast<char>(kIac), static_cast<char>(command), static_cast<char>(option)};
    };
    ask(kWill, kOptBinary);
    ask(kDo, kOptBinary);
    ask(kWill, kOptSga);
    ask(kDo, kOptSga);
    ask(kWill, kOptComPort);
    if (!SendRaw(hello, DeadlineAfter(m_limits.negotiationMs), "the Telnet negotiation")) return false;
    const OptionState& com = m_us[kOptComPort];
    bool answered = WaitUntil([&] { return com.enabled || com.refused; }, m_limits.negotiationMs);
    // Tested before answered, so that a lost connection is reported as such and not as a server
    // that kept silent.
    if (!m_lastError.empty()) return false;
    if (!answered)
        return Fail("Device server " + m_path + " (" + m_name +
                        ") did not answer the Telnet negotiation of " +
                        "the COM port option (RFC 2217) within " + std::to_string(m_limits.negotiationMs) +
                        " ms; if it is a raw TCP port, use socket://" + m_path,
                    ETIMEDOUT);
    if (com.refused)
        return Fail("Device server " + m_path + " (" + m_name +
                        ") refuses the COM port option (RFC 2217); if it is a raw TCP port, use socket://" +
                        m_path,
                    EPROTONOSUPPORT);

    // What the server's line runs with now: the settings the bus keeps where it has none.
    for (auto& a : m_answer) a.reset();
    // A zero value asks the server to tell its setting without changing it.
    SendComPort(kSetBaudRate, BaudValue(0));
    SendComPort(kSetDataSize, std::string(1, '\0'));
    SendComPort(kSetParity, std::string(1, '\0'));
    SendComPort(kSetStopSize, std::string(1, '\0'));
    if (!m_lastError.empty()) return false;
    auto all = [&] {
        return m_answer[kSetBaudRate] && m_answer[kSetDataSize] && m_answer[kSetParity] &&
               m_answer[kSetStopSize];
    };
    // The result is not needed: each setting is taken over if its answer came, and the defaults
    // from Open stay for the rest. A lost connection is caught by the next test.
    WaitUntil(all, m_limits.settingMs);
    if (!m_lastError.empty()) return false;
    // BaudOf gives 0 for an answer of the wrong length, and the default rate then stays.
    if (m_answer[kSetBaudRate])
        if (uint32_t rate = BaudOf(*m_answer[kSetBaudRate])) m_settings.baudRate = rate;
    if (m_answer[kSetDataSize] && m_answer[kSetDataSize]->size() == 1) {
        int size = static_cast<unsigned char>((*m_answer[kSetDataSize])[0]);
        if (size >= 5 && size <= 8) m_settings.byteSize = size;
    }
    if (m_answer[kSetParity] && m_answer[kSetParity]->size() == 1)
        if (auto p = ParityOfCode(static_cast<unsigned char>((*m_answer[kSetParity])[0])))
            m_settings.parity = *p;
    if (m_answer[kSetStopSize] && m_answer[kSetStopSize]->size() == 1)
        if (auto s = StopOfCode(static_cast<unsigned char>((*m_answer[kSetStopSize])[0])))
            m_settings.stopBits = *s;
    return true;
}

// ---- settings ----

bool NetworkSerialPort::GetState(SerialSettings& out) {
    if (!Begin()) return false;
    // Answers from what was last recorded and does not ask the server.
    out = m_settings;
    return true;
}

// Sends the line settings, which must be confirmed, then the control lines, which may fail with a
// warning. m_settings is replaced at the very end, so after a failure GetState still gives the old
// values, although the server may have taken some of the new ones.
bool NetworkSerialPort::SetState(const SerialSettings& s) {
    if (!Begin()) return false;
    m_warnings.clear();
    // What GetState will report later. It departs from s where a request cannot be passed on, as
    // with non-binary mode.
    SerialSettings recorded = s;
    if (!s.binary) {
        Warn("Non-binary mode is not available on " + m_name + ", using binary mode");
        recorded.binary = true;
    }
    if (m_address.mode == NetworkPortAddress::Mode::Raw) {
        Warn("The line settings of " + m_name +
             " are the device server's own (raw TCP): " + std::to_string(s.baudRate) + " baud, parity " +
             ParityName(s.parity) + ", " + std::to_string(s.byteSize) +
             " data bits and the stop bits are not sent; set them on the server");
        // Recorded although nothing is sent, so that a caller reading the state back finds what it
        // set.
        m_settings = recorded;
        m_decoder.Configure(false, s.nullStrip, s.errorChar);
        return true;
    }

    // The line settings: each must be answered with the value asked for.
    struct Asked {
        unsigned char command;
        // The value in wire form. The server's answer must equal it byte for byte.
        std::string value;
        std::string what;  // "baud rate 19200"
    };
    std::vector<Asked> asked;
    // Rate 0 is kept back because the server would take it as a question about the current rate.
    if (s.baudRate > 0)
        asked.push_back({kSetBaudRate, BaudValue(s.baudRate), "baud rate " + std::to_string(s.baudRate)});
    else
        Warn("Baud rate 0 is not a speed; the speed of " + m_name + " is left as the server has it");
    if (s.byteSize >= 5 && s.byteSize <= 8)
        asked.push_back({kSetDataSize, std::string(1, static_cast<char>(s.byteSize)),
                         "byte size " + std::to_string(s.byteSize)});
    else
        Warn("Byte size " + std::to_string(s.byteSize) + " is not available on " + m_name +
             "; the character size is left as the server has it");
    if (unsigned char p = ParityCode(s.parity))
        asked.push_back({kSetParity, std::string(1, static_cast<char>(p)),
                         std::string("parity ") + ParityName(s.parity)});
    else
        Warn("Parity " + std::to_string(static_cast<int>(s.parity)) + " is not available on " + m_name +
             "; the parity is left as the server has it");
    if (unsigned char st = StopCode(s.stopBits))
        asked.push_back(
            {kSetStopSize, std::string(1, static_cast<char>(st)), std::string(StopName(st)) + " stop bits"});
    else
        Warn("Stop bits code " + std::to_string(static_cast<int>(s.stopBits)) + " is not available on " +
             m_name + "; the stop bits are left as the server has them");

    // Old answers, such as those from Negotiate, would end the wait at once. They are cleared
    // before the first command goes out, because SendRaw may already take in the first answer
    // while a later command is being sent.
    for (const Asked& a : asked) m_answer[a.command].reset();
    // Sending the commands together costs one round trip, and settingMs bounds the wait for the
    // whole group.
    for (const Asked& a : asked) SendComPort(a.command, a.value);
    if (!m_lastError.empty()) return false;
    auto answered = [&] {
        return std::all_of(asked.begin(), asked.end(),
                           [&](const Asked& a) { return m_answer[a.command].has_value(); });
    };
    // The result is left aside because the loop below looks at each setting and names the ones
    // that are missing.
    WaitUntil(answered, m_limits.settingMs);
    if (!m_lastError.empty()) return false;
    std::string problems;
    bool timedOut = false;
    for (const Asked& a : asked) {
        const std::optional<std::string>& got = m_answer[a.command];
        std::string problem;
        if (!got) {
            problem = "did not answer the " + a.what + " setting within " +
                      std::to_string(m_limits.settingMs) + " ms";
            timedOut = true;
        } else if (*got != a.value) {
            std::string now;
            // An empty answer becomes 0, which the name functions show as "unknown" or "?".
            const unsigned char first = got->empty() ? 0 : static_cast<unsigned char>((*got)[0]);
            switch (a.command) {
                case kSetBaudRate:
                    now = std::to_string(BaudOf(*got)) + " baud";
                    break;
                case kSetDataSize:
                    now = std::to_string(first) + " data bits";
                    break;
                case kSetParity:
                    now = std::string("parity ") + ParityCodeName(first);
                    break;
                default:
                    now = std::string(StopName(first)) + " stop bits";
                    break;
            }
            // A server that answers a request for 115200 with 00 00 4B 00 gives "refused baud rate
            // 115200 (it runs with 19200 baud)".
            problem = "refused " + a.what + " (it runs with " + now + ")";
        }
        if (!problem.empty()) problems += (problems.empty() ? "" : "; ") + problem;
    }
    if (!problems.empty()) {
        // One unanswered setting is enough for ETIMEDOUT, even when others were refused; EINVAL
        // means that each answer came and at least one differed.
        Fail("Device server " + m_path + " (" + m_name + ") " + problems, timedOut ? ETIMEDOUT : EINVAL);
        NoteProblem(m_name, m_lastError);
        return false;
    }

    // The control lines: a server may leave them unanswered (a pseudo-terminal has no modem
    // lines), which only costs a short wait and a warning.
    std::vector<unsigned char> controls;
    switch (s.rtsControl) {
        case RtsControl::Handshake:
            // RTS is not set by a command of its own here, because hardware flow control drives
            // that line.
            controls = {kFlowHardware, kDtrOn};
            break;
        case RtsControl::Enable:
            controls = {kFlowNone, kDtrOn, kRtsOn};
            break;
        case RtsControl::Disable:
            controls = {kFlowNone, kDtrOn, kRtsOff};
            break;
        case RtsControl::Toggle:
            controls = {kFlowNone, kDtrOn};
            Warn("RTS toggle (RS-485 mode) cannot be asked of device server " + m_path + " (" + m_name +
                 "); RTS is left as the server has it");
            break;
        default:
            Warn("RTS control " + std::to_string(static_cast<int>(s.rtsControl)) + " is not available on " +
                 m_name + "; RTS is left as the server has it");
            // No RTS command is sent in this case, so the record keeps the previous RTS mode and
            // not the unusable one.
            recorded.rtsControl = m_settings.rtsControl;
            controls = {kFlowNone, kDtrOn};
            break;
    }
    // The control settings share one command code and so one slot, which collects a byte for each
    // answer. Clearing it between two sends could lose an answer.
    m_answer[kSetControl].reset();
    for (unsigned char c : controls) SendComPort(kSetControl, std::string(1, static_cast<char>(c)));
    if (!m_lastError.empty()) return false;
    // Finds the answer by its group, whatever the order of arrival. With 1, 8 and 11 sent and 1, 8
    // and 12 received, the lookup for 11 returns 12, which the loop below reports as a refusal.
    auto controlAnswer = [&](unsigned char c) -> std::optional<unsigned char> {
        if (!m_answer[kSetControl]) return std::nullopt;
        for (char a : *m_answer[kSetControl])
            if (ControlGroup(static_cast<unsigned char>(a)) == ControlGroup(c))
                return static_cast<unsigned char>(a);
        return std::nullopt;
    };
    // Ends early once each setting has an answer in its group. A server that leaves one out costs
    // the full controlMs, then a warning.
    WaitUntil(
        [&] {
            return std::all_of(controls.begin(), controls.end(),
                               [&](unsigned char c) { return controlAnswer(c).has_value(); });
        },
        m_limits.controlMs);
    if (!m_lastError.empty()) return false;
    for (unsigned char c : controls) {
        std::optional<unsigned char> got = controlAnswer(c);
        if (!got)
            Warn("Device server " + m_path + " (" + m_name + ") did not answer the control setting " +
                 ControlName(c) + " within " + std::to_string(m_limits.controlMs) +
                 " ms; the line is left as the server has it");
        else if (*got != c)
            Warn("Device server " + m_path + " (" + m_name + ") refused the control setting " +
                 ControlName(c) + " (it keeps " + ControlName(*got) + ")");
    }

    m_settings = recorded;
    // Null stripping and the error character are handled by the decoder on this side; the server
    // is not told of them.
    m_decoder.Configure(false, s.nullStrip, s.errorChar);
    NoteProblem(m_name, std::string());
    return true;
}

// ---- data ----

bool NetworkSerialPort::Write(const void* data, size_t n) {
    if (!Begin()) return false;
    // Comes before the check for a null buffer, so writing nothing from nowhere succeeds.
    if (n == 0) return true;
    if (!data) return Fail("Write from no buffer", EINVAL);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const bool telnet = m_address.mode == NetworkPortAddress::Mode::Rfc2217;
    std::string bytes;
    bytes.reserve(n + 4);
    for (size_t i = 0; i < n; ++i) {
        bytes.push_back(static_cast<char>(p[i]));
        if (!telnet) continue;
        // A data byte 255 is doubled so that the server does not read it as a command; Receive
        // undoes the same in the other direction.
        if (p[i] == kIac) bytes.push_back(static_cast<char>(kIac));
        // Outside binary mode a bare CR goes as CR NUL (NVT).
        if (p[i] == '\r' && !m_us[kOptBinary].enabled) bytes.push_back('\0');
    }
    // The multiplier is widened first, so the product is not cut to 32 bits. Ten bytes with
    // multiplier 2 and constant 100 give 120 ms. n counts the caller's bytes, without those added
    // for Telnet. A result of 0 means no time limit.
    uint64_t limit = uint64_t{m_timeouts.writeTotalMultiplier} * n + m_timeouts.writeTotalConstant;
    std::optional<Clock::time_point> deadline;
    if (limit > 0) deadline = DeadlineAfter(limit);
    // Only a Telnet server can hold the flow; a raw connection's input waits for the next read.
    if (telnet && !Pump(0)) return false;
    // The resume arrives as input, so the flag can change just through Pump. A raw connection does
    // not parse commands and so does not get held here.
    while (m_suspended) {
        int waitMs = deadline ? MsUntil(*deadline) : -1;
        if (waitMs == 0)
            return Fail("Writing to " + m_name + " timed out after " + std::to_string(limit) +
                            " ms: device server " + m_path + " holds the flow (FLOWCONTROL-SUSPEND)",
                        ETIMEDOUT);
        if (!Pump(waitMs)) return false;
    }
    // The same deadline goes on, so time spent waiting for the resume is taken from the time for
    // sending.
    return SendRaw(bytes, deadline, "data");
}

// Drops input that has not been read: first what is held here, then, through a command, what the
// server still holds from the device.
bool NetworkSerialPort::Purge() {
    if (!Begin()) return false;
    m_pending.clear();
    m_decoder.Reset();
    if (m_address.mode == NetworkPortAddress::Mode::Rfc2217 && !m_purgeUnanswered) {
        // Taken before sending, because the answer may already be taken in while the command goes
        // out.
        const uint64_t before = m_purgeAnswers;
        SendComPort(kPurgeData, std::string(1, static_cast<char>(kPurgeReceive)));
        if (!m_lastError.empty()) return false;
        bool answered = WaitUntil([&] { return m_purgeAnswers != before; }, m_limits.purgeMs);
        if (!m_lastError.empty()) return false;
        // A server that does not answer is not asked to wait for again: what has come is dropped.
        if (!answered) m_purgeUnanswered = true;
    }
    // What has arrived by now was sent before the purge.
    if (!Pump(0)) return false;
    // After an answered purge the old input was dropped when the answer was parsed, and what is
    // pending now came later, so it must be kept. Without an answer there is no such mark, and
    // whatever has arrived is dropped.
    if (m_address.mode == NetworkPortAddress::Mode::Raw || m_purgeUnanswered) {
        m_pending.clear();
        m_decoder.Reset();
    }
    return true;
}

}  // namespace ostrel::platform
