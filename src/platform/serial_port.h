#pragma once
// A serial port over POSIX termios.
//
// Names: "COMn" opens /dev/ttyS(n-1); any other name is a device path (USB adapter,
// pseudo-terminal slave). The port is opened exclusively (TIOCEXCL plus an flock), so two
// processes can never drive one bus.
//
// Settings follow the Windows device-control block that the registry describes: speed, parity
// (0 none, 1 odd, 2 even, 3 mark, 4 space), data bits, stop bits (0 one, 1 one and a half, 2 two),
// parity checking, binary mode, NUL stripping and the parity-error replacement character (done on
// input here), RTS control (3 = toggle uses the kernel's RS-485 mode where the driver has it),
// end-of-data character and abort-on-error. A setting the device cannot take is reported as a
// WARNING line in warnings(), never as a failure.
//
// Every call returns a result and leaves a readable message in LastError().
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::platform {

struct SerialSettings {
    uint32_t baudRate = 19200;
    int parity = 2;
    int stopBits = 2;
    int byteSize = 8;
    bool binary = true;
    bool parityCheck = true;
    bool nullStrip = true;
    int rtsControl = 3;
    char eofChar = 26;
    char errorChar = 0;
    bool abortOnError = false;
};

// Read time-out in the Windows sense: with readIntervalTimeout and readTotalMultiplier both
// 0xFFFFFFFF and readTotalConstant = T, a read returns at once with what is waiting, else waits up
// to T ms (real time) for the first byte. Any other combination is taken as "wait up to
// readTotalConstant + n * readTotalMultiplier ms for all n bytes".
struct SerialTimeouts {
    uint32_t readIntervalTimeout = 0xFFFFFFFFu;
    uint32_t readTotalMultiplier = 0xFFFFFFFFu;
    uint32_t readTotalConstant = 500;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 10000;
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Translates "COMn" to a device path; other names are returned as they are.
    static std::string DevicePath(const std::string& name);

    bool Open(const std::string& name);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Name() const { return m_name; }

    // Current settings as read back from the device (GetCommState).
    bool GetState(SerialSettings& out);
    // Applies the settings (SetCommState); unsupported parts become WARNING lines.
    bool SetState(const SerialSettings& settings);
    bool GetTimeouts(SerialTimeouts& out) const;
    bool SetTimeouts(const SerialTimeouts& timeouts);

    // Reads up to n bytes under the read time-out; returns the count (0 on time-out), -1 on error.
    long Read(void* buffer, size_t n);
    // Writes all n bytes within the write time-out; false on error or time-out.
    bool Write(const void* data, size_t n);
    // Discards unread input.
    bool Purge();

    const std::string& LastError() const { return m_lastError; }
    int LastErrno() const { return m_lastErrno; }
    // WARNING lines produced by the last SetState.
    const std::vector<std::string>& Warnings() const { return m_warnings; }

private:
    bool Fail(const std::string& what, int err);

    int m_fd = -1;
    std::string m_name;
    SerialSettings m_settings;
    SerialTimeouts m_timeouts;
    std::string m_lastError;
    int m_lastErrno = 0;
    std::vector<std::string> m_warnings;
};

}  // namespace ostrel::platform

namespace ostrel {
using platform::SerialPort;
using platform::SerialSettings;
using platform::SerialTimeouts;
}  // namespace ostrel
