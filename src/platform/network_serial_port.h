#pragma once
// Serial ports reached through a serial device server on the network.
//
// "socket://HOST:PORT": raw TCP. Every byte goes through as it is; the line settings are the
// server's own, so SetState only records them (with one WARNING line saying so).
//
// "rfc2217://HOST:PORT": Telnet with the COM-PORT-OPTION of RFC 2217. Open connects, negotiates
// binary transmission both ways, suppress-go-ahead and the COM-PORT-OPTION, and asks the server
// for its line settings. SetState sends baud rate, data size, parity and stop size and waits for
// the server's answers: a setting refused (answered with another value) or unanswered fails the
// call with a message naming the server. The control lines (RTS, DTR, hardware flow control) are
// sent too, but a server may leave them unanswered (ser2net in front of a pseudo-terminal does):
// an unanswered or refused control option is a WARNING line after a short wait. Purge asks the
// server to discard what it holds from the device and drops every byte that came before its
// answer. IAC (0xFF) data bytes are doubled on the way out and undoubled on the way in; a server
// that asks to stop the flow (FLOWCONTROL-SUSPEND) holds writes until it resumes, within the
// write time-out.
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets ("[::1]"). Connecting, the
// negotiation and every answer wait are bounded (NetworkPortLimits); every message names
// HOST:PORT. A connection that the server closes or resets is a port gone, as an unplugged
// adapter is: Read returns -1 and Gone() is true until the next Open, which connects anew.
//
// Read and write time-outs follow SerialTimeouts exactly as on a terminal, in real time. One port
// is used by one thread at a time; no thread is started.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_port.h"

namespace ostrel::platform {

// What a network port name says: the scheme, the host (without brackets) and the TCP port.
struct NetworkPortAddress {
    enum class Mode { Raw, Rfc2217 };
    Mode mode = Mode::Raw;
    std::string host;
    uint16_t port = 0;
    // "HOST:PORT", with an IPv6 host in brackets: the name used in messages.
    std::string Label() const;
};

// Parses "socket://HOST:PORT" or "rfc2217://HOST:PORT" (scheme in any letter case). On failure
// returns nullopt and, when error is given, says what is wrong with the name.
std::optional<NetworkPortAddress> ParseNetworkPortName(const std::string& name, std::string* error = nullptr);

// The problem met by the last attempt in this process to open or set up the named network port
// (connect, negotiation, a line setting the server refused); empty when it succeeded. For
// messages given after the port has been closed again.
std::string LastNetworkPortProblem(const std::string& name);

// How long each step may take, in real milliseconds.
struct NetworkPortLimits {
    uint32_t connectMs = 5000;      // TCP connect, all addresses of the host together
    uint32_t negotiationMs = 3000;  // the server's answer to the COM-PORT-OPTION
    uint32_t settingMs = 3000;      // answers to baud rate, data size, parity and stop size
    uint32_t controlMs = 300;       // answers to RTS, DTR and flow control: a short wait
    uint32_t purgeMs = 1000;        // the answer to PURGE-DATA
};

class NetworkSerialPort final : public SerialPort {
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
    bool IsOpen() const override { return m_fd >= 0; }
    const std::string& Name() const override { return m_name; }
    // "HOST:PORT".
    const std::string& Path() const override { return m_path; }

    // The settings last applied or reported by the server (rfc2217://), or recorded (socket://).
    bool GetState(SerialSettings& out) override;
    bool SetState(const SerialSettings& settings) override;
    bool GetTimeouts(SerialTimeouts& out) const override;
    bool SetTimeouts(const SerialTimeouts& timeouts) override;

    long Read(void* buffer, size_t n) override;
    bool Write(const void* data, size_t n) override;
    bool Purge() override;

    const std::string& LastError() const override { return m_lastError; }
    int LastErrno() const override { return m_lastErrno; }
    bool Gone() const override { return m_gone; }
    const std::vector<std::string>& Warnings() const override { return m_warnings; }

    // The last line state and modem state the server reported (NOTIFY-LINESTATE and
    // NOTIFY-MODEMSTATE, RFC 2217 bit masks); nullopt before the first report.
    std::optional<uint8_t> LineState() const { return m_lineState; }
    std::optional<uint8_t> ModemState() const { return m_modemState; }
    SerialIoCounts IoCounts() const override { return m_io; }

  private:
    bool Fail(const std::string& what, int err);
    bool FailGone(const std::string& how, int err);
    bool Begin();
    void Warn(const std::string& line);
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
    int m_fd = -1;
    std::string m_name;
    std::string m_path;
    SerialSettings m_settings;
    SerialTimeouts m_timeouts;
    SerialInputDecoder m_decoder;
    std::string m_pending;  // data not yet handed to a reader
    SerialIoCounts m_io;
    std::string m_lastError;
    int m_lastErrno = 0;
    bool m_gone = false;
    std::vector<std::string> m_warnings;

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
