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
// negotiation and every answer wait are bounded (NetworkPortLimits in serial_port_impl.h); every
// message names HOST:PORT. A connection that the server closes or resets is a port gone, as an
// unplugged adapter is: Read returns -1 and Gone() is true until the next Open, which connects
// anew.
//
// Read and write time-outs follow SerialTimeouts exactly as on a terminal, in real time. One port
// is used by one thread at a time; no thread is started. CreateSerialPort makes such a port for
// either name; the class itself is the platform's own (serial_port_impl.h).
#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace ostrel::platform
