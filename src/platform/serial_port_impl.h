#pragma once
// The kinds of port behind SerialPort (serial_port.h), internal to the platform layer: the
// termios port and the port of a serial device server (network_serial_port.h says what the
// names and the two network schemes mean). The bus and everything above it get a port from
// CreateSerialPort and see only the interface; the platform's own code and its tests use these.
//
// Both kinds read through one loop (SerialPortBase::Read): it applies the read time-outs, waits
// first and then takes everything that has arrived in one call, and hands out what arrived
// before the device went away before it reports the loss. A kind supplies the two steps below
// it: waiting for input, and moving what the device holds now into the decoded input.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/network_serial_port.h"
#include "platform/serial_port.h"

namespace ostrel::platform {

// Turns the bytes the terminal driver delivers into what a reader sees: with error marking on
// (termios PARMRK), "\377\377" is one 0xFF byte and "\377\0x" is a character received with a line
// error, replaced by errorChar; with NUL stripping on, received NUL bytes are dropped. A marking
// split between two reads is held until its rest arrives.
class SerialInputDecoder {
  public:
    void Configure(bool markErrors, bool nullStrip, char errorChar);
    // Decodes data and appends what a reader sees to out.
    void Feed(const char* data, size_t n, std::string& out);
    // Forgets a partial marking (after a purge).
    void Reset() { m_held.clear(); }

  private:
    bool m_markErrors = false;
    bool m_nullStrip = false;
    char m_errorChar = 0;
    std::string m_held;
};

// What both kinds keep: the name, settings and time-outs, the decoded input not yet handed to a
// reader, the counts of system calls, the last error and the warnings; and the read loop.
class SerialPortBase : public SerialPort {
  public:
    bool IsOpen() const override { return m_fd >= 0; }
    const std::string& Name() const override { return m_name; }
    const std::string& Path() const override { return m_path; }

    bool GetTimeouts(SerialTimeouts& out) const override;
    bool SetTimeouts(const SerialTimeouts& timeouts) override;

    // Reads up to n bytes under the read time-out; returns the count (0 on time-out), -1 on error
    // (the device gone, or the port not open). Bytes that arrived before the device went away
    // are handed out first; the next call reports the loss.
    long Read(void* buffer, size_t n) final;

    const std::string& LastError() const override { return m_lastError; }
    int LastErrno() const override { return m_lastErrno; }
    bool Gone() const override { return m_gone; }
    const std::vector<std::string>& Warnings() const override { return m_warnings; }
    SerialIoCounts IoCounts() const override { return m_io; }

  protected:
    enum class InputWait { Ready, Nothing, Failed };
    // Waits up to ms (-1: no limit) for input: Ready when some may be read, Nothing when none
    // came in time (or a signal broke the wait), Failed with the error recorded.
    virtual InputWait WaitForInput(int ms) = 0;
    // Moves what the device holds now, without waiting, into m_pending (want: how many bytes the
    // reader still asks for). False, with the error recorded, when the device is gone.
    virtual bool TakeInput(size_t want) = 0;

    bool Fail(const std::string& what, int err);
    // Clears the last error; false (with an error) when the port is not open.
    bool Begin();
    void Warn(const std::string& line);

    int m_fd = -1;
    std::string m_name;
    std::string m_path;
    SerialSettings m_settings;
    SerialTimeouts m_timeouts;
    SerialInputDecoder m_decoder;
    std::string m_pending;  // decoded input not yet handed to a reader
    SerialIoCounts m_io;
    std::string m_lastError;
    int m_lastErrno = 0;
    bool m_gone = false;
    std::vector<std::string> m_warnings;
};

// A serial port over POSIX termios.
class TermiosSerialPort final : public SerialPortBase {
  public:
    TermiosSerialPort() = default;
    ~TermiosSerialPort() override;
    TermiosSerialPort(const TermiosSerialPort&) = delete;
    TermiosSerialPort& operator=(const TermiosSerialPort&) = delete;

    // Translates "COMn" to a device path; other names are returned as they are. An invalid COM
    // name ("COM0", "COMx") gives an empty text.
    static std::string DevicePath(const std::string& name);

    // Opens the port raw, keeping its speed, parity and character size until SetState. Fails when
    // the name is invalid, the device is missing, not a terminal, in use, or already open here.
    bool Open(const std::string& name) override;
    void Close() override;

    // Current settings as read back from the device (GetCommState), completed by the recorded
    // values the device cannot hold (NUL stripping, characters, abort-on-error, RTS mode).
    bool GetState(SerialSettings& out) override;
    // Applies the settings (SetCommState); unsupported parts become WARNING lines.
    bool SetState(const SerialSettings& settings) override;

    // Writes all n bytes within the write time-out; false on error or time-out.
    bool Write(const void* data, size_t n) override;
    // Discards unread input.
    bool Purge() override;

  protected:
    InputWait WaitForInput(int ms) override;
    // A terminal that poll said hung up and that holds nothing more is gone.
    bool TakeInput(size_t want) override;

  private:
    bool FailGone(int err);
    void ApplyRts(RtsControl mode);

    bool m_hangup = false;  // the last wait saw the line hung up
};

// How long each step of a network port may take, in real milliseconds.
struct NetworkPortLimits {
    uint32_t connectMs = 5000;      // TCP connect, all addresses of the host together
    uint32_t negotiationMs = 3000;  // the server's answer to the COM-PORT-OPTION
    uint32_t settingMs = 3000;      // answers to baud rate, data size, parity and stop size
    uint32_t controlMs = 300;       // answers to RTS, DTR and flow control: a short wait
    uint32_t purgeMs = 1000;        // the answer to PURGE-DATA
};

// The port of a serial device server (socket:// or rfc2217://; see network_serial_port.h).
class NetworkSerialPort final : public SerialPortBase {
  public:
    NetworkSerialPort() = default;
    explicit NetworkSerialPort(const NetworkPortLimits& limits) : m_limits(limits) {}
    ~NetworkSerialPort() override;
    NetworkSerialPort(const NetworkSerialPort&) = delete;
    NetworkSerialPort& operator=(const NetworkSerialPort&) = delete;

    // Connects (and negotiates, for rfc2217://). Fails when the name is not a network port name,
    // the server cannot be reached in time, or it refuses or ignores the COM-PORT-OPTION.
    bool Open(const std::string& name) override;
    void Close() override;
    // Path(): "HOST:PORT".

    // The settings last applied or reported by the server (rfc2217://), or recorded (socket://).
    bool GetState(SerialSettings& out) override;
    bool SetState(const SerialSettings& settings) override;

    bool Write(const void* data, size_t n) override;
    bool Purge() override;

    // The last line state and modem state the server reported (NOTIFY-LINESTATE and
    // NOTIFY-MODEMSTATE, RFC 2217 bit masks); nullopt before the first report.
    std::optional<uint8_t> LineState() const { return m_lineState; }
    std::optional<uint8_t> ModemState() const { return m_modemState; }

  protected:
    InputWait WaitForInput(int ms) override;
    bool TakeInput(size_t want) override;

  private:
    bool FailGone(const std::string& how, int err);
    bool Connect(const NetworkPortAddress& address);
    bool Negotiate();
    // Sends bytes as they are (Telnet commands, or data already escaped) within the deadline.
    bool SendRaw(const std::string& bytes, std::optional<std::chrono::steady_clock::time_point> deadline,
                 const char* what);
    // Reads what the socket holds now, or waits up to waitMs (-1: no limit) for something; false
    // when the connection is lost.
    bool Pump(int waitMs);
    void Receive(const unsigned char* data, size_t n);
    void OnCommand(unsigned char command, unsigned char option);
    void OnSubnegotiation(const std::string& body);
    void SendOption(unsigned char command, unsigned char option);
    void SendComPort(unsigned char command, const std::string& value);
    // Waits until done() holds, the deadline passes (false, no error) or the line is lost
    // (false, with the error).
    template <class Done>
    bool WaitUntil(Done done, uint32_t ms);

    NetworkPortLimits m_limits;
    NetworkPortAddress m_address;

    // Telnet state (rfc2217:// only).
    enum class RxState { Data, Iac, Option, Sub, SubIac };
    RxState m_rx = RxState::Data;
    unsigned char m_rxCommand = 0;
    std::string m_sub;
    bool m_rxCr = false;  // the last data byte was a CR (for CR NUL outside binary mode)
    struct OptionState {
        bool enabled = false;
        bool asked = false;  // we asked and have no answer yet
        bool refused = false;
    };
    OptionState m_us[256];
    OptionState m_him[256];
    bool m_suspended = false;  // the server asked us to stop sending
    bool m_purgeUnanswered = false;
    bool m_receiving = false;
    std::optional<uint8_t> m_lineState, m_modemState;
    // The answers to the COM-PORT commands under way, by command code (1 .. 12), and a count of
    // purge answers.
    std::optional<std::string> m_answer[13];
    uint64_t m_purgeAnswers = 0;
};

}  // namespace ostrel::platform

namespace ostrel {
using platform::TermiosSerialPort;
}  // namespace ostrel
