#pragma once
// A serial device server on a loopback port, played in-process: raw TCP, or Telnet with the COM
// port option (RFC 2217) answering as configured. It records the data and the COM port commands it
// receives and can drop its client, so that the network ports' faults can be shown without a real
// server. One client at a time; the next connection is served once the last one has gone.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

class FakeDeviceServer {
  public:
    struct Behaviour {
        bool telnet = false;
        bool answerNegotiation = true;        // answer WILL COM-PORT-OPTION (and binary, SGA)
        bool refuseComPort = false;           // answer it with DONT
        bool answerSettings = true;           // baud rate, data size, parity, stop size
        std::optional<uint8_t> parityAnswer;  // answer SET-PARITY with this code instead
        bool answerControl = false;           // SET-CONTROL (ser2net on a pty never does)
        bool answerPurge = true;
        bool echo = false;  // send every data byte back, as a TALBUS unit echoes
        // Close the connection once this many data bytes have arrived on it (0: never).
        size_t dropAfter = 0;
    };

    explicit FakeDeviceServer(Behaviour behaviour);
    ~FakeDeviceServer();  // stops and closes every connection
    FakeDeviceServer(const FakeDeviceServer&) = delete;
    FakeDeviceServer& operator=(const FakeDeviceServer&) = delete;

    uint16_t Port() const;
    // "socket://127.0.0.1:PORT" or "rfc2217://127.0.0.1:PORT", after the behaviour.
    std::string Url() const;
    // Data to the client now (IAC doubled in Telnet mode); dropped when none is connected.
    void Send(const std::string& data);
    // Sends a COM port command to the client as it is (Telnet mode): IAC SB 44 code value IAC SE.
    void SendComPort(uint8_t code, const std::string& value);
    // Data received since the start (IAC IAC undoubled), every connection in turn.
    std::string Data() const;
    // COM port commands received: "baud 19200", "size 8", "parity 3", "stop 2", "control 11",
    // "purge 1", "signature TEXT" (a query has the value 0).
    std::vector<std::string> Commands() const;
    // The raw bytes received, Telnet and all.
    std::string Raw() const;
    int Connections() const;
    bool Connected() const;
    void SetBehaviour(const Behaviour& behaviour);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ostrel::test
