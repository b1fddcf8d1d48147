// The serial port against a pseudo-terminal: the test plays the instrument on the master side.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/network_serial_port.h"
#include "platform/serial_port_impl.h"
#include "support/test_support.h"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a test cannot bend the result. The
// cast cuts off fractions: 149.9 ms counts as 149.
long long MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A pseudo-terminal pair. The slave stays open here too, so its settings can be read back and
// the pair lives on while the port under test is closed and reopened.
class Pty : public ::testing::Test {
  protected:
    // The order matters: the slave can be opened only after grantpt and unlockpt have run on the
    // master. O_NOCTTY keeps the pair from becoming the controlling terminal of the test process.
    // A failed ASSERT here leaves SetUp early and skips the test body, but TearDown still runs, so
    // both descriptors start at -1.
    void SetUp() override {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        char name[128];
        ASSERT_EQ(::ptsname_r(m_master, name, sizeof name), 0);
        m_slavePath = name;
        m_slave = ::open(name, O_RDWR | O_NOCTTY);
        ASSERT_GE(m_slave, 0);
    }
    // The port goes first, while the pair is still alive. This also runs after a test that has
    // closed the port or the master itself, so each step has to bear being repeated.
    void TearDown() override {
        m_port.Close();
        CloseMaster();
        if (m_slave >= 0) ::close(m_slave);
    }
    void CloseMaster() {
        // The exchange hands the descriptor to one caller only. When a test's thread has closed
        // the master, the later call from TearDown gets -1 and does not close a number the system
        // may have given out again.
        int fd = m_master.exchange(-1);
        if (fd >= 0) ::close(fd);
    }

    // SetState needs an open port, so Open comes first. A failed ASSERT in this helper leaves only
    // the helper; the calling test is marked failed but runs on.
    void OpenPort(const SerialSettings& s = Plain()) {
        ASSERT_TRUE(m_port.Open(m_slavePath)) << m_port.LastError();
        ASSERT_TRUE(m_port.SetState(s)) << m_port.LastError();
    }
    // Speed and byte size are left at the SerialSettings defaults. The tests below count on that
    // speed being 19200.
    static SerialSettings Plain() {
        SerialSettings s;
        s.parity = Parity::None;
        s.stopBits = StopBits::One;
        s.parityCheck = false;
        s.nullStrip = false;
        s.rtsControl = RtsControl::Handshake;  // termios only: no warning on a pty
        return s;
    }
    void SetReadTimeout(uint32_t ms) {
        // Starts from a fresh SerialTimeouts, so an earlier call's values are not kept: the
        // interval, multiplier and write fields go back to their defaults.
        SerialTimeouts t;
        t.readTotalConstant = ms;
        ASSERT_TRUE(m_port.SetTimeouts(t));
    }

    // Expects the master to take the bytes in one write, which holds for the few bytes the tests
    // send. Some tests call it from a second thread, where a failed ASSERT ends this function and
    // not the thread.
    void Send(const std::string& bytes) {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Bytes waiting in the slave's input queue, not yet read by the port.
    int Waiting() const {
        // In line mode the count would cover finished lines only, so tests call this after
        // OpenPort has made the line raw. The -1 on failure never equals a count that a test waits
        // for.
        int n = 0;
        return ::ioctl(m_slave, FIONREAD, &n) == 0 ? n : -1;
    }
    // What the port wrote, read on the master side until n bytes came or the deadline passed.
    std::string Received(size_t n) {
        std::string got;
        auto end = Clock::now() + 5s;
        while (got.size() < n && Clock::now() < end) {
            // Polls in slices of 50 ms so that the deadline is looked at again even when nothing
            // comes. A timeout and a poll error are treated alike: try again until the 5 seconds
            // are over.
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[256];
            ssize_t r = ::read(m_master, buf, sizeof buf);
            // Up to 256 bytes are taken whatever n is, so the result can be longer than n. Extra
            // bytes from the port then show up in the caller's comparison.
            if (r > 0) got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }
    // Reads through the port until n bytes came (a pty may hand over a write in pieces).
    std::string ReadPort(size_t n) {
        std::string got;
        auto end = Clock::now() + 5s;
        while (got.size() < n && Clock::now() < end) {
            char buf[256];
            // Asks for no more than is still missing, so the result never exceeds n and later
            // bytes stay in the port. A return of 0 is a timeout and the loop goes on; a negative
            // one is an error and ends it with what has come so far.
            long r = m_port.Read(buf, std::min(sizeof buf, n - got.size()));
            if (r < 0) break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }
    termios SlaveTermios() const {
        termios t{};
        // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. On
        // failure the caller gets a zeroed termios.
        EXPECT_EQ(::tcgetattr(m_slave, &t), 0);
        return t;
    }

    // Atomic because CloseMaster may run on a test's instrument thread as well as in TearDown.
    std::atomic<int> m_master{-1};
    int m_slave = -1;
    std::string m_slavePath;
    TermiosSerialPort m_port;
};

// ---- names ----

TEST(SerialPortName, ComNamesMapToTtyS) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"COM1", "/dev/ttyS0"},          {"COM2", "/dev/ttyS1"},
        {"COM10", "/dev/ttyS9"},         {"com3", "/dev/ttyS2"},
        {"\\\\.\\COM12", "/dev/ttyS11"}, {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/pts/7", "/dev/pts/7"},    {"ttyS0", "ttyS0"},
    };
    for (const auto& [name, path] : cases) EXPECT_EQ(TermiosSerialPort::DevicePath(name), path) << name;
}

TEST(SerialPortName, InvalidComNamesAreRefused) {
    // After COM there must be digits up to the end of the name, with a value of at least 1. COM0
    // would need a ttyS number of -1. A refused name gives an empty path, and Open must then fail
    // without leaving the port open.
    for (const std::string name : {"COM0", "COM", "COMx", "COM1x", "COM-1", "COM 1"}) {
        EXPECT_EQ(TermiosSerialPort::DevicePath(name), "") << name;
        TermiosSerialPort port;
        EXPECT_FALSE(port.Open(name)) << name;
        EXPECT_TRUE(Contains(port.LastError(), name)) << port.LastError();
        EXPECT_TRUE(Contains(port.LastError(), "COM1")) << port.LastError();
        EXPECT_FALSE(port.IsOpen());
    }
}

TEST(SerialPortOpen, MissingDeviceFailsNamingIt) {
    TermiosSerialPort port;
    EXPECT_FALSE(port.Open("/nonexistent/ttyX"));
    EXPECT_EQ(port.LastErrno(), ENOENT);
    EXPECT_TRUE(Contains(port.LastError(), "/nonexistent/ttyX")) << port.LastError();
}

TEST(SerialPortOpen, ReasonsSayWhatToDo) {
    TermiosSerialPort missing;
    EXPECT_FALSE(missing.Open("COM99"));
    // Where the name was translated, the message gives both forms, 99 - 1 = 98. This relies on the
    // machine having no such device.
    EXPECT_TRUE(Contains(missing.LastError(), "COM99 (/dev/ttyS98)")) << missing.LastError();
    EXPECT_TRUE(Contains(missing.LastError(), "no such device")) << missing.LastError();
    // The free function has to give the same text as a failed Open, so the two must be changed
    // together.
    EXPECT_EQ(ostrel::platform::PortOpenProblem("COM99"), missing.LastError());

    if (::geteuid() == 0) return;  // root opens any file
    ostrel::test::TempHome home;
    std::string file = (home.Path() / "locked-tty").string();
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Mode 0 shuts out the owner too, so open fails with EACCES before the question of whether the
    // file is a terminal comes up.
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    TermiosSerialPort denied;
    EXPECT_FALSE(denied.Open(file));
    EXPECT_EQ(denied.LastErrno(), EACCES);
    EXPECT_TRUE(Contains(denied.LastError(), "join the dialout group")) << denied.LastError();
}

TEST(SerialPortOpen, NonTerminalFails) {
    ostrel::test::TempHome home;
    std::string file = (home.Path() / "plain.txt").string();
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A regular file and a character device that is not a terminal: being a character device is
    // not enough. Both can be opened by the system, so the port has to give the descriptor up
    // again to report itself closed.
    for (const std::string& path : {file, std::string("/dev/null")}) {
        TermiosSerialPort port;
        EXPECT_FALSE(port.Open(path)) << path;
        EXPECT_TRUE(Contains(port.LastError(), "not a serial port")) << port.LastError();
        EXPECT_FALSE(port.IsOpen());
    }
}

TEST(SerialPortOpen, CallsOnAClosedPortFail) {
    TermiosSerialPort port;
    char buf[4];
    // A closed port returns -1, which callers can tell from the 0 of a timeout.
    EXPECT_EQ(port.Read(buf, sizeof buf), -1);
    EXPECT_TRUE(Contains(port.LastError(), "not open"));
    EXPECT_FALSE(port.Write("x", 1));
    EXPECT_FALSE(port.SetState(SerialSettings{}));
    SerialSettings s;
    EXPECT_FALSE(port.GetState(s));
    EXPECT_FALSE(port.Purge());
}

TEST_F(Pty, OpensAndClosesAndReopens) {
    ASSERT_TRUE(m_port.Open(m_slavePath)) << m_port.LastError();
    EXPECT_TRUE(m_port.IsOpen());
    EXPECT_EQ(m_port.Name(), m_slavePath);
    EXPECT_TRUE(m_port.LastError().empty());
    // The refusal must leave the object usable: the Close and Open that follow work as before.
    EXPECT_FALSE(m_port.Open(m_slavePath));  // already open here
    m_port.Close();
    EXPECT_FALSE(m_port.IsOpen());
    EXPECT_TRUE(m_port.Open(m_slavePath)) << m_port.LastError();
}

// The claim on a device has to hold between two objects of one process, not just between
// processes. The descriptor the fixture keeps on the slave does not count as a use. Close gives
// the claim up, and the object that was refused can then open the device.
TEST_F(Pty, SecondOpenInThisProcessFailsInUse) {
    ASSERT_TRUE(m_port.Open(m_slavePath)) << m_port.LastError();
    TermiosSerialPort second;
    EXPECT_FALSE(second.Open(m_slavePath));
    EXPECT_TRUE(Contains(second.LastError(), "in use")) << second.LastError();
    EXPECT_EQ(second.LastErrno(), EBUSY);
    m_port.Close();
    EXPECT_TRUE(second.Open(m_slavePath)) << second.LastError();
}

TEST_F(Pty, SecondOpenFromAnotherProcessFailsInUse) {
    ASSERT_TRUE(m_port.Open(m_slavePath)) << m_port.LastError();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child inherits the parent's open descriptor, yet its own Open must still be refused. It
    // reports through its exit code and leaves by _exit, so that it does not run the fixture's
    // cleanup or the rest of the test program.
    if (child == 0) {
        TermiosSerialPort other;
        bool opened = other.Open(m_slavePath);
        ::_exit(opened ? 1 : (Contains(other.LastError(), "in use") ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the second open succeeded; 2: it failed for another reason";
}

// ---- settings ----

struct LineCase {
    uint32_t baud;
    Parity parity;
    int byteSize;
    StopBits stopBits;
    // From here on, the fields hold what termios should show for the settings above: the speed
    // constant, the parity flags and the size flag.
    speed_t speed;
    tcflag_t parityBits;
    tcflag_t size;
};

bool HasWarning(const TermiosSerialPort& port, const std::string& part) {
    for (const std::string& w : port.Warnings())
        if (Contains(w, part)) return true;
    return false;
}

// PARENB is looked at first because a device can drop it and keep the other flags. PARODD with
// CMSPAR but no PARENB is therefore None, not Mark.
Parity ParityBitsToCode(tcflag_t c) {
    if (!(c & PARENB)) return Parity::None;
    if (c & CMSPAR) return (c & PARODD) ? Parity::Mark : Parity::Space;
    return (c & PARODD) ? Parity::Odd : Parity::Even;
}

// Speed and stop bits always reach a pty. Linux pseudo-terminals run 8 bits without parity
// whatever is asked, so parity and byte size either arrive or are warned about, and GetState
// reports what the device really runs.
TEST_F(Pty, SettingsReachTheDeviceAndReadBack) {
    const LineCase cases[] = {
        {9600, Parity::None, 8, StopBits::One, B9600, 0, CS8},
        {19200, Parity::Even, 8, StopBits::Two, B19200, PARENB, CS8},
        {115200, Parity::Odd, 7, StopBits::One, B115200, PARENB | PARODD, CS7},
        {4800, Parity::Mark, 8, StopBits::Two, B4800, PARENB | PARODD | CMSPAR, CS8},
        {2400, Parity::Space, 5, StopBits::One, B2400, PARENB | CMSPAR, CS5},
        {38400, Parity::Even, 6, StopBits::Two, B38400, PARENB, CS6},
    };
    // The port stays open through the cases, so they also show that old flags are cleared: 19200
    // sets two stop bits and the 115200 case after it must go back to one.
    ASSERT_TRUE(m_port.Open(m_slavePath)) << m_port.LastError();
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.baud);
        SerialSettings s = Plain();
        s.baudRate = c.baud;
        s.parity = c.parity;
        s.byteSize = c.byteSize;
        s.stopBits = c.stopBits;
        s.parityCheck = c.parity != Parity::None;
        ASSERT_TRUE(m_port.SetState(s)) << m_port.LastError();
        for (const std::string& w : m_port.Warnings())
            EXPECT_TRUE(Contains(w, "did not take parity") || Contains(w, "did not take byte size")) << w;

        // Read through the fixture's own descriptor. The settings belong to the terminal and not
        // to a descriptor, so this shows what SetState really applied.
        termios t = SlaveTermios();
        EXPECT_EQ(::cfgetospeed(&t), c.speed);
        EXPECT_EQ(::cfgetispeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stopBits == StopBits::Two);
        // These two flags must arrive exactly, while PARENB and the byte size below may differ if
        // a warning says so.
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityBits & (PARODD | CMSPAR));
        if ((t.c_cflag & PARENB) != (c.parityBits & PARENB)) {
            EXPECT_TRUE(HasWarning(m_port, "did not take parity"));
        }
        if ((t.c_cflag & CSIZE) != c.size) {
            EXPECT_TRUE(HasWarning(m_port, "did not take byte size"));
        }
        EXPECT_EQ((t.c_iflag & INPCK) != 0, s.parityCheck);
        // Raw, local, receiving.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});

        SerialSettings back;
        ASSERT_TRUE(m_port.GetState(back));
        EXPECT_EQ(back.baudRate, c.baud);
        EXPECT_EQ(back.stopBits, c.stopBits);
        // The expected value comes from the device, not from the request. If the pty turns 7 bits
        // with odd parity into 8 without, GetState has to report None and 8.
        EXPECT_EQ(back.parity, ParityBitsToCode(t.c_cflag));
        EXPECT_EQ(back.byteSize, (t.c_cflag & CSIZE) == CS8   ? 8
                                 : (t.c_cflag & CSIZE) == CS7 ? 7
                                 : (t.c_cflag & CSIZE) == CS6 ? 6
                                                              : 5);
        EXPECT_EQ(back.parityCheck, s.parityCheck);
        EXPECT_EQ(back.rtsControl, RtsControl::Handshake);
    }
}

// These values are checked through GetState alone, not on the device: the port has to remember
// them itself. The test does not set binary, which must still read back as true.
TEST_F(Pty, RecordedSettingsReadBack) {
    SerialSettings s = Plain();
    s.nullStrip = true;
    s.eofChar = 4;
    s.errorChar = '?';
    s.abortOnError = true;
    OpenPort(s);
    SerialSettings back;
    ASSERT_TRUE(m_port.GetState(back));
    EXPECT_TRUE(back.nullStrip);
    EXPECT_EQ(back.eofChar, 4);
    EXPECT_EQ(back.errorChar, '?');
    EXPECT_TRUE(back.abortOnError);
    EXPECT_TRUE(back.binary);
}

// One change to the plain settings that the device cannot honour, the text its warning must
// contain, and a check of what the line runs instead. The lambdas capture nothing, so they convert
// to plain function pointers.
struct WarningCase {
    const char* what;
    void (*change)(SerialSettings&);
    const char* mentions;
    void (*check)(const termios&);
};

TEST_F(Pty, UnsupportedSettingsWarnAndFallBack) {
    // For 19000 the nearest standard speed is 19200, 200 away, against 9400 for 9600. A byte size
    // or parity with no meaning leaves the current one in place.
    const WarningCase cases[] = {
        {"odd speed uses the nearest", [](SerialSettings& s) { s.baudRate = 19000; }, "19000",
         [](const termios& t) { EXPECT_EQ(::cfgetospeed(&t), speed_t{B19200}); }},
        {"one and a half stop bits use two", [](SerialSettings& s) { s.stopBits = StopBits::OneAndHalf; },
         "stop bits", [](const termios& t) { EXPECT_NE(t.c_cflag & CSTOPB, 0u); }},
        {"nine data bits keep the size", [](SerialSettings& s) { s.byteSize = 9; }, "Byte size 9",
         [](const termios& t) { EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8}); }},
        {"unknown parity keeps the parity", [](SerialSettings& s) { s.parity = static_cast<Parity>(7); },
         "Parity 7", [](const termios& t) { EXPECT_EQ(t.c_cflag & PARENB, 0u); }},
        {"RTS toggle without RS-485", [](SerialSettings& s) { s.rtsControl = RtsControl::Toggle; }, "RS-485",
         [](const termios&) {}},
        {"RTS enable without modem lines", [](SerialSettings& s) { s.rtsControl = RtsControl::Enable; },
         "RTS", [](const termios&) {}},
    };
    ASSERT_TRUE(m_port.Open(m_slavePath)) << m_port.LastError();
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts a known state back before each case. Without it the two stop bits of one case would
        // carry over, and the cases that keep a setting would have nothing fixed to keep.
        ASSERT_TRUE(m_port.SetState(Plain())) << m_port.LastError();  // 19200 8N1
        SerialSettings s = Plain();
        c.change(s);
        ASSERT_TRUE(m_port.SetState(s)) << m_port.LastError();
        // Exactly one, case after case, so SetState must start its list of warnings afresh on each
        // call.
        ASSERT_EQ(m_port.Warnings().size(), 1u);
        const std::string& w = m_port.Warnings().front();
        EXPECT_EQ(w.rfind("WARNING : ", 0), 0u) << w;
        EXPECT_TRUE(Contains(w, c.mentions)) << w;
        c.check(SlaveTermios());
    }
}

TEST_F(Pty, DefaultSettingsOnAPtyWarnButSucceed) {
    ASSERT_TRUE(m_port.Open(m_slavePath)) << m_port.LastError();
    ASSERT_TRUE(m_port.SetState(SerialSettings{})) << m_port.LastError();
    EXPECT_TRUE(HasWarning(m_port, "RS-485"));
    for (const std::string& w : m_port.Warnings()) {
        EXPECT_EQ(w.rfind("WARNING : ", 0), 0u) << w;
        // Nothing else may be warned about. As the stop bits are not in this list and CSTOPB is
        // set below, the default must be two stop bits and not one and a half. The parity warning
        // is allowed but not demanded, since it depends on what the pty takes.
        EXPECT_TRUE(Contains(w, "RS-485") || Contains(w, "did not take parity")) << w;
    }
    termios t = SlaveTermios();
    EXPECT_EQ(::cfgetospeed(&t), speed_t{B19200});
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
}

// ---- reading ----

TEST_F(Pty, ReadReturnsWaitingBytesAtOnce) {
    OpenPort();
    SetReadTimeout(5000);
    Send("ABC");
    // A pty may deliver a write in pieces; without this wait the read could rightly return fewer
    // than 3 bytes.
    ASSERT_TRUE(ostrel::test::WaitFor([&] { return Waiting() == 3; }));
    char buf[16];
    auto t0 = Clock::now();
    long n = m_port.Read(buf, sizeof buf);
    // Half the timeout is the limit: with 3 of 16 bytes there, Read must return them and not wait
    // for a full buffer.
    EXPECT_LT(MsSince(t0), 2500);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::string(buf, 3), "ABC");
}

TEST_F(Pty, ReadWaitsForTheFirstByte) {
    OpenPort();
    SetReadTimeout(5000);
    // Taken before the thread starts, so its 150 ms sleep lies wholly within the measured time.
    // The bounds show that Read waited for the byte and did not run its 5000 ms out.
    auto t0 = Clock::now();
    std::thread instrument([&] {
        std::this_thread::sleep_for(150ms);  // the reply comes late
        Send("Z");
    });
    char buf[16];
    long n = m_port.Read(buf, sizeof buf);
    long long took = MsSince(t0);
    // Joined before the first ASSERT: a failure there returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    instrument.join();
    ASSERT_EQ(n, 1) << m_port.LastError();
    EXPECT_EQ(buf[0], 'Z');
    EXPECT_GE(took, 140);
    EXPECT_LT(took, 4500);
}

TEST_F(Pty, ReadTimesOutWithNothing) {
    OpenPort();
    SetReadTimeout(100);
    char buf[16];
    auto t0 = Clock::now();
    EXPECT_EQ(m_port.Read(buf, sizeof buf), 0);
    long long took = MsSince(t0);
    EXPECT_GE(took, 80);
    EXPECT_LT(took, 5000);
    // Running out of time is a normal result: 0 bytes and no error text.
    EXPECT_TRUE(m_port.LastError().empty()) << m_port.LastError();
}

// What a read asks of the system: a reply that comes after the read began is waited for, then
// read, with no read that finds nothing; a reply that has arrived is read in one call; a read
// that times out reads nothing at all.
TEST_F(Pty, ReadWaitsFirstThenReadsWhatHasCome) {
    OpenPort();
    SetReadTimeout(5000);
    std::thread instrument([&] {
        std::this_thread::sleep_for(50ms);  // the reply comes after the read has begun
        Send("Z");
    });
    char c = 0;
    // The counters run on over the life of the port, so the tests compare differences. The second
    // thread touches only the master and cannot change them.
    const SerialIoCounts before = m_port.IoCounts();
    long n = m_port.Read(&c, 1);
    instrument.join();
    ASSERT_EQ(n, 1) << m_port.LastError();
    EXPECT_EQ(c, 'Z');
    const SerialIoCounts after = m_port.IoCounts();
    EXPECT_EQ(after.emptyReads - before.emptyReads, 0u);
    EXPECT_EQ(after.reads - before.reads, 1u);
    EXPECT_EQ(after.waits - before.waits, 1u);
}

TEST_F(Pty, AReplyThatHasArrivedIsReadInOneCall) {
    OpenPort();
    SetReadTimeout(5000);
    Send("12345");
    ASSERT_TRUE(ostrel::test::WaitFor([&] { return Waiting() == 5; }));
    char buf[5];
    const SerialIoCounts before = m_port.IoCounts();
    ASSERT_EQ(m_port.Read(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "12345");
    const SerialIoCounts after = m_port.IoCounts();
    EXPECT_EQ(after.reads - before.reads, 1u);
    EXPECT_EQ(after.emptyReads - before.emptyReads, 0u);
    // With the bytes already there, the port may check for input once or go straight to the read.
    EXPECT_LE(after.waits - before.waits, 1u);
}

TEST_F(Pty, AReadThatTimesOutMakesNoRead) {
    OpenPort();
    SetReadTimeout(30);
    char c;
    const SerialIoCounts before = m_port.IoCounts();
    EXPECT_EQ(m_port.Read(&c, 1), 0);
    const SerialIoCounts after = m_port.IoCounts();
    EXPECT_EQ(after.reads - before.reads, 0u);
    EXPECT_EQ(after.emptyReads - before.emptyReads, 0u);
    // Only a lower bound, as the port may need more than one wait to fill the time.
    EXPECT_GE(after.waits - before.waits, 1u);
}

TEST_F(Pty, ReadWithZeroTimeoutReturnsAtOnce) {
    OpenPort();
    // Zero means do not wait at all, not wait without end.
    SetReadTimeout(0);
    char buf[16];
    auto t0 = Clock::now();
    EXPECT_EQ(m_port.Read(buf, sizeof buf), 0);
    EXPECT_LT(MsSince(t0), 2500);
}

TEST_F(Pty, ReadWithTotalTimeoutCollectsAllBytes) {
    OpenPort();
    SerialTimeouts t;
    // With no interval timeout, Read goes on until the buffer is full or the total time is over.
    // It must not return with just "AB", as it may under the defaults that SetReadTimeout leaves
    // in place.
    t.readIntervalTimeout = 0;
    t.readTotalMultiplier = 0;
    t.readTotalConstant = 5000;
    ASSERT_TRUE(m_port.SetTimeouts(t));
    std::thread instrument([&] {
        Send("AB");
        std::this_thread::sleep_for(100ms);
        Send("CD");
    });
    char buf[4];
    long n = m_port.Read(buf, sizeof buf);
    instrument.join();
    ASSERT_EQ(n, 4) << m_port.LastError();
    EXPECT_EQ(std::string(buf, 4), "ABCD");
}

TEST_F(Pty, NulStrippingOnInput) {
    const struct {
        bool strip;
        std::string sent, seen;
    } cases[] = {
        {true, std::string("A\0B\0\0C", 6), "ABC"},
        {false, std::string("A\0B\0\0C", 6), std::string("A\0B\0\0C", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strip);
        SerialSettings s = Plain();
        s.nullStrip = c.strip;
        // Open refuses a port that is already open, so the second pass needs this; on the first it
        // has nothing to do.
        m_port.Close();
        OpenPort(s);
        SetReadTimeout(200);
        Send(c.sent);
        EXPECT_EQ(ReadPort(c.seen.size()), c.seen);
    }
}

TEST_F(Pty, OnlyNulBytesWhileStrippingIsATimeout) {
    SerialSettings s = Plain();
    s.nullStrip = true;
    OpenPort(s);
    SetReadTimeout(100);
    Send(std::string("\0\0\0", 3));
    // Makes sure the NULs have arrived, or the read would time out simply because nothing was
    // there. Bytes that are all stripped must not count as data, nor be reported as an error.
    ASSERT_TRUE(ostrel::test::WaitFor([&] { return Waiting() == 3; }));
    char buf[8];
    EXPECT_EQ(m_port.Read(buf, sizeof buf), 0);
}

// A terminal that marks bad bytes doubles a real FF so that it cannot be taken for the start of a
// mark. The port has to undo that, so the same three bytes come out with checking on and off.
TEST_F(Pty, ParityCheckingPassesFFBytesThrough) {
    for (bool check : {true, false}) {
        SCOPED_TRACE(check);
        SerialSettings s = Plain();
        s.parity = Parity::Even;
        s.parityCheck = check;
        s.nullStrip = true;
        m_port.Close();
        OpenPort(s);
        SetReadTimeout(200);
        // The literal is split because A is a hex digit: written in one piece, the escape would
        // swallow it.
        Send(
            "\xFF"
            "A\xFF");
        EXPECT_EQ(ReadPort(3),
                  "\xFF"
                  "A\xFF");
    }
}

TEST_F(Pty, PurgeDiscardsUnreadInput) {
    OpenPort();
    SetReadTimeout(100);
    Send("junk");
    // Purge can drop only what has arrived. Without the wait the bytes could come after it and be
    // read below.
    ASSERT_TRUE(ostrel::test::WaitFor([&] { return Waiting() == 4; }));
    ASSERT_TRUE(m_port.Purge()) << m_port.LastError();
    char buf[8];
    EXPECT_EQ(m_port.Read(buf, sizeof buf), 0);
    Send("ok");
    EXPECT_EQ(ReadPort(2), "ok");
}

TEST_F(Pty, MasterClosingMidReadFailsAsDeviceGone) {
    OpenPort();
    // Far above the 5000 ms allowed below, so a quick return proves that the hang-up ended the
    // read and not the timeout.
    SetReadTimeout(10000);
    auto t0 = Clock::now();
    std::thread instrument([&] {
        std::this_thread::sleep_for(150ms);  // let the read start waiting
        CloseMaster();
    });
    char buf[8];
    long n = m_port.Read(buf, sizeof buf);
    instrument.join();
    EXPECT_EQ(n, -1);
    EXPECT_LT(MsSince(t0), 5000);
    EXPECT_TRUE(Contains(m_port.LastError(), "gone")) << m_port.LastError();
    EXPECT_TRUE(Contains(m_port.LastError(), m_slavePath)) << m_port.LastError();
    EXPECT_NE(m_port.LastErrno(), 0);
    EXPECT_FALSE(m_port.Write("x", 1));
}

// ---- writing ----

TEST_F(Pty, WriteReachesTheMaster) {
    OpenPort();
    // Ten bytes, with a newline, a carriage return and two values above 127. They must arrive
    // unchanged, which needs output processing off: otherwise the newline could gain a carriage
    // return.
    const std::string text = std::string("\n<04>L1\r\x86\xFF", 10);
    ASSERT_TRUE(m_port.Write(text.data(), text.size())) << m_port.LastError();
    EXPECT_EQ(Received(text.size()), text);
}

TEST_F(Pty, WriteThatCannotCompleteTimesOut) {
    OpenPort();
    SerialTimeouts t;
    t.writeTotalConstant = 200;
    ASSERT_TRUE(m_port.SetTimeouts(t));
    // Nobody reads the master, so the line backs up long before this is written.
    std::vector<char> lots(4 << 20, 'x');
    auto t0 = Clock::now();
    // About 4 million bytes against a limit of 200 ms. A false result does not mean that nothing
    // was sent, as the line takes what it can hold before it backs up.
    EXPECT_FALSE(m_port.Write(lots.data(), lots.size()));
    long long took = MsSince(t0);
    EXPECT_GE(took, 150);
    EXPECT_LT(took, 5000);
    EXPECT_EQ(m_port.LastErrno(), ETIMEDOUT);
    EXPECT_TRUE(Contains(m_port.LastError(), "timed out")) << m_port.LastError();
}

// ---- input decoding (line errors cannot be made on a pty) ----

TEST(SerialInputDecoder, DecodesMarkingsAndStripsNuls) {
    const struct {
        bool mark, strip;
        char errorChar;
        std::vector<std::string> pieces;
        std::string seen;
    } cases[] = {
        {true,
         false,
         '?',
         {std::string("A\xFF\0\x41"
                      "B",
                      5)},
         "A?B"},
        {true, false, '?', {"\xFF\xFF"}, "\xFF"},
        {true,
         false,
         '?',
         {"A\xFF", std::string("\0", 1),
          "\x41"
          "B"},
         "A?B"},
        {true,
         false,
         '?',
         {"\xFF",
          "\xFF"
          "C"},
         "\xFF"
         "C"},
        {true, true, '\0', {std::string("\0A\xFF\0\x41", 5)}, std::string("A\0", 2)},
        {false,
         true,
         '?',
         {std::string("\xFF\0A", 3)},
         "\xFF"
         "A"},
        {false, false, '?', {std::string("\xFF\0A", 3)}, std::string("\xFF\0A", 3)},
    };
    // With marking on, FF 00 41 stands for a bad byte 41 and comes out as the error character,
    // while FF FF is one real FF. Stripping drops only NULs from the line: in the case with '\0'
    // as error character, the leading NUL goes but the NUL put in for the mark stays. With marking
    // off, FF has no special meaning.
    for (const auto& c : cases) {
        SerialInputDecoder d;
        d.Configure(c.mark, c.strip, c.errorChar);
        std::string out;
        // One decoder takes the pieces in turn, so a mark cut at any of its bytes must be carried
        // over to the next call.
        for (const std::string& p : c.pieces) d.Feed(p.data(), p.size(), out);
        EXPECT_EQ(out, c.seen);
    }
}

TEST(SerialInputDecoder, HeldMarkStartBecomesAByteWhenMarkingStops) {
    SerialInputDecoder d;
    d.Configure(true, false, '?');
    std::string out;
    // The FF could be the start of a mark, so it is held back and only A comes out.
    d.Feed("A\xFF", 2, out);
    EXPECT_EQ(out, "A");
    // Configure has no output to write to, so it must keep the held FF. The next Feed hands it out
    // ahead of its own bytes.
    d.Configure(false, false, '?');
    d.Feed("B", 1, out);
    EXPECT_EQ(out,
              "A\xFF"
              "B");
}

// ---- settings codes and the port for a name ----

TEST(SerialSettingCodes, RegistryNumbersConvertWithARangeCheck) {
    // The same number means different things per setting: 1 is odd parity but one and a half stop
    // bits. 258 is 256 + 2 and would pass for 2 if cut to eight bits, so the range has to be
    // checked on the full number.
    const struct {
        long code;
        std::optional<Parity> parity;
        std::optional<StopBits> stopBits;
        std::optional<RtsControl> rts;
    } cases[] = {
        {-1, std::nullopt, std::nullopt, std::nullopt},
        {0, Parity::None, StopBits::One, RtsControl::Disable},
        {1, Parity::Odd, StopBits::OneAndHalf, RtsControl::Enable},
        {2, Parity::Even, StopBits::Two, RtsControl::Handshake},
        {3, Parity::Mark, std::nullopt, RtsControl::Toggle},
        {4, Parity::Space, std::nullopt, std::nullopt},
        {5, std::nullopt, std::nullopt, std::nullopt},
        {258, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParityFromCode(c.code), c.parity) << c.code;
        EXPECT_EQ(StopBitsFromCode(c.code), c.stopBits) << c.code;
        EXPECT_EQ(RtsControlFromCode(c.code), c.rts) << c.code;
    }
    EXPECT_STREQ(ParityName(Parity::Mark), "mark");
}

TEST(SerialPortFactory, TheCommPortTextChoosesTheKindOfPort) {
    // The scheme is matched with its "://" and without regard to case. A name that merely begins
    // with the same letters, such as "sockets", is a device path.
    const struct {
        const char* name;
        bool network;
    } cases[] = {
        {"COM1", false},
        {"/dev/ttyUSB0", false},
        {"/tmp/talbus", false},
        {"socket://127.0.0.1:4001", true},
        {"RFC2217://localhost:2217", true},
        {"sockets", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsNetworkPortName(c.name), c.network);
        std::unique_ptr<SerialPort> port = CreateSerialPort(c.name);
        ASSERT_NE(port, nullptr);
        // The two casts together show that the port is of the expected kind and not of the other.
        EXPECT_EQ(dynamic_cast<TermiosSerialPort*>(port.get()) != nullptr, !c.network);
        EXPECT_EQ(dynamic_cast<NetworkSerialPort*>(port.get()) != nullptr, c.network);
        // The factory only builds the port. Opening is left to the caller, so no device or host is
        // needed here, and a read before that fails with a negative result.
        EXPECT_FALSE(port->IsOpen());
        char byte;
        EXPECT_LT(port->Read(&byte, 1), 0);
    }
}

}  // namespace
}  // namespace ostrel::platform
