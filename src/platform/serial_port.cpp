/*
 * Opens serial ports by name and moves bytes through them with Windows-style settings and
 * time-outs on top of termios and poll. A name is first sorted into network or local, and a local
 * one of the form COMn is mapped to a device path. Input goes from the driver through the decoder
 * into m_pending, from which Read serves its callers while the wait and fetch steps come from the
 * concrete port. Open must succeed before anything else works, since most calls first check m_fd
 * and clear the last error. Failures are kept as text plus errno, while settings the device cannot
 * take become warnings and do not fail the call.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serial_port_impl.h"
#include "platform/serial_read_timer.h"
#if defined(__linux__)
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

namespace ostrel::platform {

namespace {

using Clock = std::chrono::steady_clock;
using detail::DeadlineAfter;
using detail::MsUntil;

// Pairs a rate in bits per second with the termios constant for it. The two are kept apart because
// a speed_t is an opaque code that need not equal the rate.
struct Speed {
    uint32_t rate;
    speed_t code;
};

// The speeds termios has constants for (B0, "hang up", is not a speed).
constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

// Linear search for the smallest distance. Only a strictly smaller distance replaces the best so
// far, so on a tie the earlier, lower entry wins: 14400 is 4800 away from both 9600 and 19200 and
// gives 9600. This relies on kSpeeds staying in ascending order.
const Speed* NearestSpeed(uint32_t rate) {
    const Speed* best = &kSpeeds[0];
    for (const Speed& s : kSpeeds) {
        // The larger number is always the one subtracted from, because the rates are unsigned and
        // a negative difference would wrap to a huge distance.
        uint64_t d = s.rate > rate ? s.rate - rate : rate - s.rate;
        uint64_t bd = best->rate > rate ? best->rate - rate : rate - best->rate;
        if (d < bd) best = &s;
    }
    return best;
}

// Answers 0 for a code the table lacks, B0 included. GetState takes that 0 as "unknown" and keeps
// the recorded rate.
uint32_t RateOf(speed_t code) {
    for (const Speed& s : kSpeeds)
        if (s.code == code) return s.rate;
    return 0;
}

int ByteSizeOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        // CSIZE covers four patterns, so what is left here is CS8.
        default:
            return 8;
    }
}

Parity ParityOf(tcflag_t cflag) {
    if (!(cflag & PARENB)) return Parity::None;
#ifdef CMSPAR
    // CMSPAR changes what PARODD means, from odd/even to mark/space, so it has to be tested before
    // the plain odd/even answer below.
    if (cflag & CMSPAR) return (cflag & PARODD) ? Parity::Mark : Parity::Space;
#endif
    return (cflag & PARODD) ? Parity::Odd : Parity::Even;
}

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// Parses "COMn" (n >= 1, digits only); 0 when name is a COM name but invalid, -1 when not a COM
// name at all.
long ComNumber(const std::string& name) {
    std::string s = name;
    // Drops the four characters of the Windows device prefix, so "\\.\COM10" counts as COM10.
    if (s.rfind("\\\\.\\", 0) == 0) s = s.substr(4);
    if (s.size() < 3) return -1;
    auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    if (upper(s[0]) != 'C' || upper(s[1]) != 'O' || upper(s[2]) != 'M') return -1;
    std::string digits = s.substr(3);
    // Six digits at most keep std::stol within range, so it cannot throw. "COM" alone gives 0
    // here, and "COM0" gives 0 through the conversion, so both count as invalid COM names rather
    // than as paths.
    if (digits.empty() || digits.size() > 6) return 0;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    return std::stol(digits);
}

}  // namespace

// ---- settings ----

std::optional<Parity> ParityFromCode(long code) {
    // A cast to an enum accepts any number, so this range check is what keeps an unknown code from
    // turning into a Parity without a name.
    if (code < 0 || code > 4) return std::nullopt;
    return static_cast<Parity>(code);
}

std::optional<StopBits> StopBitsFromCode(long code) {
    if (code < 0 || code > 2) return std::nullopt;
    return static_cast<StopBits>(code);
}

// SetState also sends an RtsControl it was given back through this check, to detect a value that
// was cast from an unknown number.
std::optional<RtsControl> RtsControlFromCode(long code) {
    if (code < 0 || code > 3) return std::nullopt;
    return static_cast<RtsControl>(code);
}

const char* ParityName(Parity parity) {
    switch (parity) {
        case Parity::None:
            return "none";
        case Parity::Odd:
            return "odd";
        case Parity::Even:
            return "even";
        case Parity::Mark:
            return "mark";
        case Parity::Space:
            return "space";
    }
    // Reached only by a value outside the enumerators above, which a cast can produce.
    return "unknown";
}

// ---- the port for a name ----

namespace {

// Only text is lowered, so prefix must be given in lower case or it never matches.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool IsNetworkPortName(const std::string& commPort) {
    return StartsWithNoCase(commPort, "socket://") || StartsWithNoCase(commPort, "rfc2217://");
}

// The name alone decides the kind of port; nothing is opened here. The caller owns the result and
// still has to call Open with the same name.
std::unique_ptr<SerialPort> CreateSerialPort(const std::string& commPort) {
    if (IsNetworkPortName(commPort)) return std::make_unique<NetworkSerialPort>();
    return std::make_unique<TermiosSerialPort>();
}

// Returns an empty string when the port can be opened now, otherwise the reason it cannot. A local
// port is really opened and closed again for this, so a port already held elsewhere is reported as
// in use.
std::string PortOpenProblem(const std::string& commPort) {
    // A device server may hold one connection only, and the one that failed may still be held:
    // what went wrong there is the answer, without asking the server again.
    if (IsNetworkPortName(commPort)) {
        std::string problem = LastNetworkPortProblem(commPort);
        if (!problem.empty()) return problem;
    }
    // Also reached by a network name for which no problem is on record.
    std::unique_ptr<SerialPort> probe = CreateSerialPort(commPort);
    if (probe->Open(commPort)) {
        probe->Close();
        return std::string();
    }
    return probe->LastError();
}

// ---- input decoding ----

void SerialInputDecoder::Configure(bool markErrors, bool nullStrip, char errorChar) {
    // A partial marking still held is decoded by the next Feed under the new rules.
    m_markErrors = markErrors;
    m_nullStrip = nullStrip;
    m_errorChar = errorChar;
}

// Undoes the marking that PARMRK makes in the driver: FF FF stands for a real FF, and FF 00 x for
// a character x received with a line error. With marking on, the bytes 41 FF 00 42 FF FF become
// 41, the error character, FF. Decoded bytes are appended to out, which may already hold earlier
// input.
void SerialInputDecoder::Feed(const char* data, size_t n, std::string& out) {
    m_held.append(data, n);
    size_t i = 0;
    const size_t size = m_held.size();
    while (i < size) {
        unsigned char c = static_cast<unsigned char>(m_held[i]);
        if (m_markErrors && c == 0xFF) {
            // A marking can be split between two reads. Its beginning stays in m_held, because
            // only the bytes before i are erased at the end, and the next Feed completes it.
            if (i + 1 >= size) break;
            unsigned char next = static_cast<unsigned char>(m_held[i + 1]);
            if (next == 0xFF) {
                out.push_back('\xFF');
                i += 2;
                continue;
            }
            if (next == 0) {
                if (i + 2 >= size) break;
                // The replacement is pushed directly and so is not subject to null stripping, even
                // when the error character is 0. The damaged character itself is skipped with the
                // marking.
                out.push_back(m_errorChar);
                i += 3;
                continue;
            }
            // Not a marking the driver makes; pass the byte on as it came.
        } else if (c == 0 && m_nullStrip) {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    m_held.erase(0, i);
}

// ---- what both kinds share ----

bool SerialPortBase::Fail(const std::string& what, int err) {
    m_lastError = what;
    m_lastErrno = err;
    return false;
}

// Starts a call on an open port: it wipes the error of the previous call, so LastError describes
// the latest one, and refuses when there is no descriptor.
bool SerialPortBase::Begin() {
    m_lastError.clear();
    m_lastErrno = 0;
    if (m_fd < 0) return Fail("Serial port is not open", EBADF);
    return true;
}

// Warnings pile up until the port is opened again or SetState starts, which both empty the list.
void SerialPortBase::Warn(const std::string& line) {
    m_warnings.push_back("WARNING : " + line);
}

// Does not go through Begin, so asking for the time-outs leaves the last error as it was.
bool SerialPortBase::GetTimeouts(SerialTimeouts& out) const {
    if (m_fd < 0) return false;
    out = m_timeouts;
    return true;
}

bool SerialPortBase::SetTimeouts(const SerialTimeouts& timeouts) {
    if (!Begin()) return false;
    m_timeouts = timeouts;
    return true;
}

// Returns the number of bytes copied, which may be less than n or 0 when the time-outs run out
// first, and -1 on failure. Bytes beyond n stay in m_pending for the next call.
long SerialPortBase::Read(void* buffer, size_t n) {
    if (!Begin()) return -1;
    if (n == 0) return 0;
    if (!buffer) {
        Fail("Read into no buffer", EINVAL);
        return -1;
    }
    // The count is returned as a long, so a larger request is cut to what a long can express.
    n = std::min<size_t>(n, LONG_MAX);
    char* out = static_cast<char*>(buffer);

    const detail::SerialReadTimer timer(m_timeouts, n);

    size_t got = 0;
    Clock::time_point lastByte = Clock::now();
    // Wait first, then read what has come, all of it in one call: an answer is seldom there when
    // its read begins, and a read that finds nothing costs as much as one that gets it. A read
    // that must not wait, or one that has part of its bytes taken in already, looks first, as a
    // read returns at once with what is waiting.
    bool look = timer.Immediate() || (!m_pending.empty() && m_pending.size() < n);
    for (;;) {
        // TakeInput gets the total that m_pending should reach, not an amount to add. Its false is
        // not acted on until the bytes already pending have been copied out below.
        const bool alive = !look || TakeInput(n - got);
        size_t take = std::min(n - got, m_pending.size());
        if (take > 0) {
            std::memcpy(out + got, m_pending.data(), take);
            m_pending.erase(0, take);
            got += take;
            lastByte = Clock::now();
        }
        if (!alive) {
            // What arrived before the device went is handed out first; the next call, which
            // finds it gone again, reports the loss.
            if (got == 0) return -1;
            // TakeInput has already recorded the loss, but this call succeeds with a positive
            // count and must not leave an error behind.
            m_lastError.clear();
            m_lastErrno = 0;
            return static_cast<long>(got);
        }
        if (timer.Done(got)) break;
        const int waitMs = timer.WaitMs(got, lastByte);
        if (waitMs == 0) break;
        // Nothing came within the wait: the time-out rules decide whether to wait on.
        const InputWait waited = WaitForInput(waitMs);
        if (waited == InputWait::Failed) return -1;
        // After a wait without input there is nothing to fetch, so the next round skips the device
        // and only asks the timer again.
        look = waited == InputWait::Ready;
    }
    return static_cast<long>(got);
}

// ---- port ----

TermiosSerialPort::~TermiosSerialPort() {
    Close();
}

// COM numbers start at 1 and ttyS numbers at 0, so COM1 is /dev/ttyS0 and COM3 is /dev/ttyS2. A
// name that is not a COM name is used as the path itself; an invalid COM name gives an empty
// string.
std::string TermiosSerialPort::DevicePath(const std::string& name) {
    long n = ComNumber(name);
    if (n < 0) return name;
    if (n == 0) return std::string();
    return "/dev/ttyS" + std::to_string(n - 1);
}

// Records that the device has vanished, but does not close the descriptor. Close must still be
// called before the port can be opened again, because Open refuses while m_fd is set.
bool TermiosSerialPort::FailGone(int err) {
    m_gone = true;
    return Fail("Serial port " + m_name + " (" + m_path + ") is gone: the device was closed or unplugged (" +
                    ErrnoText(err) + ")",
                err);
}

// Works on a local descriptor and stores it in m_fd only after every step has succeeded. Each
// failure after the open therefore closes fd itself and leaves the object closed.
bool TermiosSerialPort::Open(const std::string& name) {
    m_lastError.clear();
    m_lastErrno = 0;
    m_gone = false;
    if (m_fd >= 0) return Fail("Serial port " + m_name + " is already open", EBUSY);
    long com = ComNumber(name);
    if (com == 0)
        return Fail("Invalid serial port name \"" + name +
                        "\": expected COM followed by a port number from 1 (COM1, COM2, ...)",
                    EINVAL);
    if (name.empty()) return Fail("No serial port name given", ENOENT);
    std::string path = DevicePath(name);
    std::string label = "serial port " + name + (path == name ? "" : " (" + path + ")");
    std::string inUse = "The " + label + " is in use (another program or connection has it open)";

    // Non-blocking from the start: every wait goes through poll with our own time-outs, and an
    // open must not hang on a modem line.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // errno is copied at once here and below, since a later call such as close may overwrite
        // it before the message is built.
        int err = errno;
        // This is what the kernel answers when another holder has set TIOCEXCL on the terminal.
        if (err == EBUSY) return Fail(inUse, EBUSY);
        std::string hint;
        if (err == ENOENT || err == ENODEV || err == ENXIO)
            hint = ": no such device (is the adapter plugged in and the name right?)";
        else if (err == EACCES || err == EPERM)
            hint =
                ": permission denied (join the dialout group: sudo usermod -aG dialout $USER, then log in "
                "again)";
        return Fail("Cannot open " + label + ": " + ErrnoText(err) + hint, err);
    }
    termios tio{};
    if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return Fail("Cannot open " + label + ": it is not a serial port (not a terminal device)", ENOTTY);
    }
    // TIOCEXCL does not stop a privileged opener; the lock does, across processes and within one.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The lock belongs to the open file description, so a second Open of the same device in
        // this process is refused just like one from another process.
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return Fail(inUse, EBUSY);
        return Fail("Cannot lock " + label + ": " + ErrnoText(err), err);
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        int err = errno;
        ::close(fd);
        return Fail("Cannot open " + label + " exclusively: " + ErrnoText(err), err);
    }

    // Raw, keeping speed, parity and character size until the settings are applied.
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    // CLOCAL makes the driver ignore the modem status lines, so a cable without carrier detect
    // works; CREAD turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;  // with O_NONBLOCK: "nothing waiting" is EAGAIN, never a 0 read
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        int err = errno;
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return Fail("Cannot set " + label + " to raw mode: " + ErrnoText(err), err);
    }

    m_fd = fd;
    m_name = name;
    m_path = path;
    m_timeouts = SerialTimeouts{};
    m_pending.clear();
    m_io = SerialIoCounts{};
    m_warnings.clear();
    // What a freshly opened device holds beyond termios: nothing stripped or replaced yet.
    m_settings = SerialSettings{};
    m_settings.nullStrip = false;
    m_settings.eofChar = 0;
    m_settings.errorChar = 0;
    m_settings.abortOnError = false;
    m_settings.rtsControl = RtsControl::Enable;
    m_decoder = SerialInputDecoder{};
    m_hangup = false;
    // m_settings is both source and target here: fields termios cannot report keep the defaults
    // just set, and speed, parity, sizes and flow control are overwritten with what the device
    // really has.
    GetState(m_settings);
    return true;
}

// May be called repeatedly; the destructor relies on that. Undelivered input is dropped, so it
// cannot turn up after the next Open.
void TermiosSerialPort::Close() {
    if (m_fd < 0) return;
    // The exclusive flag stays on the terminal while anyone else holds it open: clear it.
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);  // releases the lock too
    m_fd = -1;
    m_pending.clear();
    m_decoder.Reset();
}

bool TermiosSerialPort::GetState(SerialSettings& out) {
    if (!Begin()) return false;
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) {
        int err = errno;
        if (err == EIO) return FailGone(err);
        return Fail("Cannot read the settings of serial port " + m_name + ": " + ErrnoText(err), err);
    }
    // Starts from the recorded settings because termios knows nothing of null stripping, the error
    // character and the like, then replaces what can be read from the device. One and a half stop
    // bits thus read back as two, which is what SetState programs for them.
    out = m_settings;
    if (uint32_t rate = RateOf(::cfgetospeed(&tio))) out.baudRate = rate;
    out.byteSize = ByteSizeOf(tio.c_cflag);
    out.parity = ParityOf(tio.c_cflag);
    out.stopBits = (tio.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
    out.parityCheck = (tio.c_iflag & INPCK) != 0;
    if (tio.c_cflag & CRTSCTS) {
        // Without CRTSCTS a recorded Handshake cannot be true any more, so the state of the RTS
        // line itself decides between Disable and Enable. Other recorded modes, Toggle included,
        // are kept.
        out.rtsControl = RtsControl::Handshake;
    } else if (out.rtsControl == RtsControl::Handshake) {
        int lines = 0;
        out.rtsControl = (::ioctl(m_fd, TIOCMGET, &lines) == 0 && !(lines & TIOCM_RTS)) ? RtsControl::Disable
                                                                                        : RtsControl::Enable;
    }
    return true;
}

// Problems end in a warning, never in a failed call. Handshake needs nothing from the modem-line
// calls here, since SetState has already put CRTSCTS into the termios flags.
void TermiosSerialPort::ApplyRts(RtsControl mode) {
#if defined(__linux__) && defined(TIOCSRS485)
    serial_rs485 rs{};
    // Reads the current RS-485 settings first, so that the later write changes only the flags and
    // keeps the driver's other values.
    bool haveRs485 = ::ioctl(m_fd, TIOCGRS485, &rs) == 0;
    int rsErr = haveRs485 ? 0 : errno;
    if (mode == RtsControl::Toggle) {
        if (haveRs485) {
            // RTS is high while sending and low afterwards, which switches an RS-485 transceiver
            // between sending and receiving.
            rs.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
            rs.flags &= ~static_cast<decltype(rs.flags)>(SER_RS485_RTS_AFTER_SEND);
            if (::ioctl(m_fd, TIOCSRS485, &rs) == 0) return;
            rsErr = errno;
        }
        Warn("RTS toggle (RS-485 mode) is not available on " + m_path + " (" + ErrnoText(rsErr) +
             "); RTS is left as it is");
        return;
    }
    // Leaving toggle mode: hand RTS back to the modem-line calls below.
    if (haveRs485 && (rs.flags & SER_RS485_ENABLED)) {
        rs.flags &= ~static_cast<decltype(rs.flags)>(SER_RS485_ENABLED);
        ::ioctl(m_fd, TIOCSRS485, &rs);
    }
#else
    if (mode == RtsControl::Toggle) {
        Warn("RTS toggle (RS-485 mode) is not available on " + m_path + "; RTS is left as it is");
        return;
    }
#endif
    if (mode == RtsControl::Disable || mode == RtsControl::Enable) {
        const bool raise = mode == RtsControl::Enable;
        int rts = TIOCM_RTS;
        if (::ioctl(m_fd, raise ? TIOCMBIS : TIOCMBIC, &rts) != 0) {
            int err = errno;
            Warn(std::string("Cannot ") + (raise ? "raise" : "drop") + " RTS on " + m_path + " (" +
                 ErrnoText(err) + "); RTS is left as it is");
        }
    }
}

// Edits a copy of the device's current termios, applies it, then reads it back to see what was
// taken. A setting the device lacks is replaced or left alone with a warning, and the call still
// returns true. m_settings and the decoder change only after the device accepted the rest.
bool TermiosSerialPort::SetState(const SerialSettings& s) {
    if (!Begin()) return false;
    m_warnings.clear();
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) {
        int err = errno;
        if (err == EIO) return FailGone(err);
        return Fail("Cannot read the settings of serial port " + m_name + ": " + ErrnoText(err), err);
    }
    SerialSettings recorded = s;

    const Speed* speed = nullptr;
    // Only an exact match passes silently; any other rate above 0 goes to the nearest speed with a
    // warning.
    for (const Speed& sp : kSpeeds)
        if (sp.rate == s.baudRate) speed = &sp;
    if (!speed && s.baudRate > 0) {
        speed = NearestSpeed(s.baudRate);
        Warn("Baud rate " + std::to_string(s.baudRate) + " is not available on " + m_path + ", using " +
             std::to_string(speed->rate));
    } else if (!speed) {
        Warn("Baud rate 0 is not a speed; the speed is left as it is");
    }
    if (speed) {
        ::cfsetispeed(&tio, speed->code);
        ::cfsetospeed(&tio, speed->code);
    }

    // All parity bits are cleared before the new ones are set. A CMSPAR left over from mark or
    // space parity would otherwise turn odd parity, PARENB with PARODD, into mark.
    tcflag_t parityBits = PARENB | PARODD;
#ifdef CMSPAR
    parityBits |= CMSPAR;
#endif
    switch (s.parity) {
        case Parity::None:
            tio.c_cflag &= ~parityBits;
            break;
        case Parity::Odd:
            tio.c_cflag = (tio.c_cflag & ~parityBits) | PARENB | PARODD;
            break;
        case Parity::Even:
            tio.c_cflag = (tio.c_cflag & ~parityBits) | PARENB;
            break;
#ifdef CMSPAR
        case Parity::Mark:
            tio.c_cflag = (tio.c_cflag & ~parityBits) | PARENB | CMSPAR | PARODD;
            break;
        case Parity::Space:
            tio.c_cflag = (tio.c_cflag & ~parityBits) | PARENB | CMSPAR;
            break;
#endif
        default:
            Warn("Parity " + std::to_string(static_cast<int>(s.parity)) + " is not available on " + m_path +
                 "; the parity is left as it is");
    }

    switch (s.byteSize) {
        case 5:
            tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS5;
            break;
        case 6:
            tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS6;
            break;
        case 7:
            tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7;
            break;
        case 8:
            tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS8;
            break;
        default:
            Warn("Byte size " + std::to_string(s.byteSize) + " is not available on " + m_path +
                 "; the character size is left as it is");
    }

    switch (s.stopBits) {
        case StopBits::One:
            tio.c_cflag &= ~CSTOPB;
            break;
        case StopBits::OneAndHalf:
            Warn("One and a half stop bits are not available on " + m_path + ", using two");
            tio.c_cflag |= CSTOPB;
            break;
        case StopBits::Two:
            tio.c_cflag |= CSTOPB;
            break;
        default:
            Warn("Stop bits code " + std::to_string(static_cast<int>(s.stopBits)) + " is not available on " +
                 m_path + "; the stop bits are left as they are");
    }

    if (!s.binary) {
        Warn("Non-binary mode is not available on " + m_path + ", using binary mode");
        recorded.binary = true;
    }

    bool rtsValid = RtsControlFromCode(static_cast<long>(s.rtsControl)).has_value();
    if (!rtsValid) {
        Warn("RTS control " + std::to_string(static_cast<int>(s.rtsControl)) + " is not available on " +
             m_path + "; RTS is left as it is");
        // An unknown code is not recorded, so GetState goes on reporting the last valid mode.
        recorded.rtsControl = m_settings.rtsControl;
    } else if (s.rtsControl == RtsControl::Handshake) {
        tio.c_cflag |= CRTSCTS;
    } else {
        tio.c_cflag &= ~CRTSCTS;
    }

    // Raw: no input translation, no output processing, no echo or signals. With checking on, a
    // character with a line error comes marked ("\377\0x") so that Read can replace it.
    tio.c_iflag = s.parityCheck ? (INPCK | PARMRK) : 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;

    termios now{};
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        int err = errno;
        if (err == EIO) return FailGone(err);
        // The C library reports EINVAL when the driver quietly dropped parity or character size
        // (a pseudo-terminal always runs 8 bits, no parity) although the rest was applied: that
        // is a setting the device cannot take, warned about below, not a failure.
        const tcflag_t kept = CSTOPB | CRTSCTS | CLOCAL | CREAD;
        // The mask leaves out character size and parity, the two things that may differ here. If
        // input flags, local flags, speed or the remaining control flags differ too, the call
        // fails.
        bool restTaken = err == EINVAL && ::tcgetattr(m_fd, &now) == 0 && now.c_iflag == tio.c_iflag &&
                         now.c_lflag == tio.c_lflag && (now.c_cflag & kept) == (tio.c_cflag & kept) &&
                         ::cfgetospeed(&now) == ::cfgetospeed(&tio);
        if (!restTaken)
            return Fail("Cannot apply the settings of serial port " + m_name + ": " + ErrnoText(err), err);
    }
    // tcsetattr succeeds when any part was taken: check that the line settings all were.
    if (::tcgetattr(m_fd, &now) == 0) {
        // The comparison is with tio, not with s, so a substitution already warned about above is
        // not reported a second time.
        if (::cfgetospeed(&now) != ::cfgetospeed(&tio))
            Warn("The device " + m_path + " did not take baud rate " +
                 std::to_string(RateOf(::cfgetospeed(&tio))) + "; it runs at " +
                 std::to_string(RateOf(::cfgetospeed(&now))));
        if (ParityOf(now.c_cflag) != ParityOf(tio.c_cflag))
            Warn(std::string("The device ") + m_path + " did not take parity " +
                 ParityName(ParityOf(tio.c_cflag)) + "; it runs with parity " +
                 ParityName(ParityOf(now.c_cflag)));
        if (ByteSizeOf(now.c_cflag) != ByteSizeOf(tio.c_cflag))
            Warn("The device " + m_path + " did not take byte size " +
                 std::to_string(ByteSizeOf(tio.c_cflag)) + "; it runs with " +
                 std::to_string(ByteSizeOf(now.c_cflag)) + " data bits");
        if ((now.c_cflag & CSTOPB) != (tio.c_cflag & CSTOPB))
            Warn("The device " + m_path + " did not take the stop bits asked for");
    }

    // Comes after tcsetattr so that hardware flow control is already off when RTS is raised or
    // dropped by hand.
    if (rtsValid) ApplyRts(s.rtsControl);

    m_settings = recorded;
    m_decoder.Configure(s.parityCheck, s.nullStrip, s.errorChar);
    return true;
}

// Reports readiness without reading. An interrupted poll counts as Nothing, and Read then works
// out the remaining wait afresh, so signals do not stretch the time-out.
SerialPortBase::InputWait TermiosSerialPort::WaitForInput(int ms) {
    pollfd p{m_fd, POLLIN, 0};
    ++m_io.waits;
    const int r = ::poll(&p, 1, ms);
    if (r < 0) {
        const int err = errno;
        if (err == EINTR) return InputWait::Nothing;
        Fail("Waiting on serial port " + m_name + " failed: " + ErrnoText(err), err);
        return InputWait::Failed;
    }
    if (p.revents & POLLNVAL) {
        Fail("Serial port " + m_name + " is not open", EBADF);
        return InputWait::Failed;
    }
    // poll reports a hang-up without being asked to. It is only noted here and answered as Ready,
    // so that TakeInput can still fetch bytes that came before it.
    m_hangup = (p.revents & (POLLHUP | POLLERR)) != 0;
    return r > 0 ? InputWait::Ready : InputWait::Nothing;
}

// Reads until m_pending holds want bytes or the driver has no more, and returns false only when
// the device is gone. It may fetch more than want, as each read takes up to a whole chunk.
bool TermiosSerialPort::TakeInput(size_t want) {
    const bool hangup = m_hangup;
    m_hangup = false;
    char chunk[4096];
    while (m_pending.size() < want) {
        ssize_t r = ::read(m_fd, chunk, sizeof chunk);
        if (r > 0) {
            ++m_io.reads;
            m_decoder.Feed(chunk, static_cast<size_t>(r), m_pending);
            // A short read means the driver's queue was emptied, so a further read that would only
            // answer EAGAIN is saved.
            if (static_cast<size_t>(r) < sizeof chunk) return true;
            continue;
        }
        int err = r < 0 ? errno : EIO;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            ++m_io.emptyReads;
            // The hang-up counts only once nothing is left to read. If bytes were returned
            // instead, the next poll raises it again.
            if (hangup) return FailGone(EIO);
            return true;
        }
        ++m_io.reads;
        // A hung-up terminal reads 0; a pty whose master closed reads EIO.
        return FailGone(err);
    }
    return true;
}

// Returns true once the driver has accepted all n bytes, which can be before they have left the
// line. After a failure part of the data may already have been sent.
bool TermiosSerialPort::Write(const void* data, size_t n) {
    if (!Begin()) return false;
    if (n == 0) return true;
    if (!data) return Fail("Write from no buffer", EINVAL);
    const char* p = static_cast<const char*>(data);
    // One limit covers the whole write, however many pieces it takes: with a multiplier of 2, a
    // constant of 100 and 50 bytes it is 200 ms. A limit of 0 means no deadline, and poll then
    // waits without end. The 64-bit arithmetic keeps the product from wrapping at 32 bits.
    uint64_t limit = uint64_t{m_timeouts.writeTotalMultiplier} * n + m_timeouts.writeTotalConstant;
    std::optional<Clock::time_point> deadline;
    if (limit > 0) deadline = DeadlineAfter(limit);

    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(m_fd, p + done, n - done);
        ++m_io.writes;
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        // A write that took nothing is treated like a full output queue: wait for room and try
        // again.
        int err = w < 0 ? errno : EAGAIN;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            if (err == EIO || err == ENXIO || err == ENODEV) return FailGone(err);
            return Fail("Writing to serial port " + m_name + " failed: " + ErrnoText(err), err);
        }
        int waitMs = deadline ? MsUntil(*deadline) : -1;
        // Checked only after a write attempt, so room that appears during the last wait is still
        // used before the time-out is declared.
        if (waitMs == 0)
            return Fail("Writing to serial port " + m_name + " timed out after " + std::to_string(limit) +
                            " ms (" + std::to_string(done) + " of " + std::to_string(n) + " bytes sent)",
                        ETIMEDOUT);
        pollfd pf{m_fd, POLLOUT, 0};
        int r = ::poll(&pf, 1, waitMs);
        if (r < 0) {
            int perr = errno;
            if (perr == EINTR) continue;
            return Fail("Waiting on serial port " + m_name + " failed: " + ErrnoText(perr), perr);
        }
        if (pf.revents & POLLNVAL) return Fail("Serial port " + m_name + " is not open", EBADF);
        // If the device still claims to be writable, the next write is left to find out and report
        // the actual error.
        if ((pf.revents & (POLLHUP | POLLERR)) && !(pf.revents & POLLOUT)) return FailGone(EIO);
    }
    return true;
}

// Unread input sits in three places: decoded bytes in m_pending, a half-received marking in the
// decoder, and the driver's queue. All three are emptied, as a leftover FF would otherwise be
// joined to the first byte of the next answer. Output still waiting to be sent is not touched.
bool TermiosSerialPort::Purge() {
    if (!Begin()) return false;
    m_pending.clear();
    m_decoder.Reset();
    if (::tcflush(m_fd, TCIFLUSH) != 0) {
        int err = errno;
        if (err == EIO) return FailGone(err);
        return Fail("Cannot discard the input of serial port " + m_name + ": " + ErrnoText(err), err);
    }
    return true;
}

}  // namespace ostrel::platform
