#pragma once
// Serial ports: the interface the bus talks through, and the one way to get a port for a "Comm
// Port" text. The kinds of port behind it (the termios port, the port of a serial device server)
// are the platform's own (serial_port_impl.h); what they do is said here and in
// network_serial_port.h.
//
// Termios names: "COMn" (n >= 1, any letter case, optionally written "\\.\COMn") opens /dev/ttyS(n-1);
// "COM0" or anything else after "COM" is refused. Any other name is a device path (USB adapter,
// pseudo-terminal slave). The port is opened exclusively (TIOCEXCL plus an flock), so two
// processes can never drive one bus; a second open fails with an "in use" message and EBUSY.
//
// Settings follow the Windows device-control block that the registry describes: speed, parity
// (0 none, 1 odd, 2 even, 3 mark, 4 space), data bits, stop bits (0 one, 1 one and a half, 2 two),
// parity checking, binary mode, NUL stripping and the parity-error replacement character (done on
// input here), RTS control (0 disable, 1 enable, 2 handshake, 3 toggle = the kernel's RS-485 mode
// where the driver has it), end-of-data character and abort-on-error. A setting the device cannot
// take is reported as a "WARNING : ..." line in Warnings(), never as a failure:
//   - a speed termios has no constant for: the nearest standard speed is used;
//   - one and a half stop bits: two are used;
//   - RTS toggle without an RS-485 capable driver (a pseudo-terminal), or RTS enable/disable on a
//     device without modem lines: the RTS line is left as it is;
//   - binary mode off: the port always runs raw, so binary mode stays on.
// The port always runs raw (no echo, no line editing, no output processing, CLOCAL|CREAD), so the
// end-of-data character has no effect on reads; it and abort-on-error are only recorded.
// With parity checking on, a character received with a parity or framing error (and a break)
// arrives as errorChar; the replacement is delivered even when it is NUL, so that a line error
// never silently disappears under NUL stripping.
//
// All time-outs run in real time, whatever the time scale of the rest of the system.
//
// Every call returns a result and leaves a readable message in LastError() (empty after a call
// that succeeded, and after a read that timed out). One port is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::platform {

// Line settings, as the registry numbers them.
enum class Parity { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class StopBits { One = 0, OneAndHalf = 1, Two = 2 };
enum class RtsControl { Disable = 0, Enable = 1, Handshake = 2, Toggle = 3 };

// The setting of a registry number; nullopt when the number is none of the codes above.
std::optional<Parity> ParityFromCode(long code);
std::optional<StopBits> StopBitsFromCode(long code);
std::optional<RtsControl> RtsControlFromCode(long code);
// "none", "odd", "even", "mark", "space".
const char* ParityName(Parity parity);

struct SerialSettings {
    uint32_t baudRate = 19200;
    Parity parity = Parity::Even;
    StopBits stopBits = StopBits::Two;
    int byteSize = 8;
    bool binary = true;
    bool parityCheck = true;
    bool nullStrip = true;
    RtsControl rtsControl = RtsControl::Toggle;
    char eofChar = 26;
    char errorChar = 0;
    bool abortOnError = false;
};

// Read and write time-outs in the Windows sense, in milliseconds:
//   - readIntervalTimeout and readTotalMultiplier both 0xFFFFFFFF: a read returns at once with what
//     is waiting, else waits up to readTotalConstant ms for the first byte and returns what has
//     arrived by then (0 bytes on time-out). A constant of 0 returns at once; 0xFFFFFFFF waits for
//     ever for the first byte.
//   - readIntervalTimeout 0xFFFFFFFF with both read totals 0: return at once with what is waiting.
//   - otherwise: wait up to readTotalConstant + n * readTotalMultiplier ms for all n bytes (both 0:
//     no total limit), and, once a byte has arrived, at most readIntervalTimeout ms between two
//     bytes (0 or 0xFFFFFFFF: no interval limit).
//   - a write must complete within writeTotalConstant + n * writeTotalMultiplier ms (both 0: no
//     limit); one that cannot fails with a "timed out" message and ETIMEDOUT.
struct SerialTimeouts {
    uint32_t readIntervalTimeout = 0xFFFFFFFFu;
    uint32_t readTotalMultiplier = 0xFFFFFFFFu;
    uint32_t readTotalConstant = 500;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 10000;
};

// What a port has asked of the operating system since it was opened: reads (those that found
// nothing waiting counted apart), waits for input, and writes. For figures and tests of the work
// each character costs; counting costs nothing measurable.
struct SerialIoCounts {
    uint64_t reads = 0;       // reads that returned data, an end or an error
    uint64_t emptyReads = 0;  // reads that found nothing waiting (EAGAIN)
    uint64_t waits = 0;       // polls for input
    uint64_t writes = 0;
};

// A port the bus talks through. The termios port is one kind; which kind a name opens is decided
// by CreateSerialPort, so the bus above cannot tell them apart.
class SerialPort {
  public:
    virtual ~SerialPort() = default;

    // Opens the named port. Fails when the name is invalid, the device is missing or in use, or
    // the port is already open here.
    virtual bool Open(const std::string& name) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // The name given to Open, and what it was opened as (a device path for a terminal).
    virtual const std::string& Name() const = 0;
    virtual const std::string& Path() const = 0;

    // Current settings (GetCommState), and applying them (SetCommState; what the device cannot
    // take becomes a WARNING line in Warnings()).
    virtual bool GetState(SerialSettings& out) = 0;
    virtual bool SetState(const SerialSettings& settings) = 0;
    virtual bool GetTimeouts(SerialTimeouts& out) const = 0;
    virtual bool SetTimeouts(const SerialTimeouts& timeouts) = 0;

    // Reads up to n bytes under the read time-out; returns the count (0 on time-out), -1 on error
    // (the device gone, or the port not open).
    virtual long Read(void* buffer, size_t n) = 0;
    // Writes all n bytes within the write time-out; false on error or time-out.
    virtual bool Write(const void* data, size_t n) = 0;
    // Discards unread input.
    virtual bool Purge() = 0;

    virtual const std::string& LastError() const = 0;
    virtual int LastErrno() const = 0;
    // True once the device has gone away (closed by the other side, unplugged) since Open.
    virtual bool Gone() const = 0;
    // WARNING lines produced by the last SetState.
    virtual const std::vector<std::string>& Warnings() const = 0;
    // The system calls made for input and output since Open (zero for a port that does not count).
    virtual SerialIoCounts IoCounts() const { return {}; }
};

// The port for a "Comm Port" text: "COMn" and device paths are termios ports; "socket://HOST:PORT"
// and "rfc2217://HOST:PORT" are ports of a serial device server (network_serial_port.h).
std::unique_ptr<SerialPort> CreateSerialPort(const std::string& commPort);
// Why the named port cannot be opened now, as the port says it (with the device a COM name maps
// to and the OS error); empty when it opens. For messages after an open that failed elsewhere.
// For a network port, the problem its last open or set-up in this process met, if any.
std::string PortOpenProblem(const std::string& commPort);
// True when the text names a network port (socket:// or rfc2217://).
bool IsNetworkPortName(const std::string& commPort);

}  // namespace ostrel::platform

namespace ostrel {
using platform::SerialPort;
using platform::SerialSettings;
using platform::SerialTimeouts;
}  // namespace ostrel
