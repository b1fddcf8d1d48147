#pragma once
// The simulator's line served over raw TCP, as a serial device server in raw mode serves a port:
// the system reaches it as "socket://HOST:PORT" instead of opening the pseudo-terminal.
//
// One client at a time: while one is connected, another connection is accepted and closed at
// once. The device is opened (and locked, as the system's own serial port locks it) when a client
// connects and closed when it leaves, so a local opener and a network client never share the line.
// Bytes pass unchanged both ways; the line settings are whatever the device has.
//
// Thread safety: every public member may be called from any thread; the serving runs on one
// platform::Worker thread, and Stop ends it within a bounded real time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::sim {

// "[ADDRESS:]PORT": ADDRESS is a host name, an IPv4 address or an IPv6 address in brackets,
// 127.0.0.1 when left out; PORT 0 to 65535 (0: any free port).
struct ListenAddress {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
};
std::optional<ListenAddress> ParseListenAddress(const std::string& text, std::string* error = nullptr);

class TcpDeviceServer {
  public:
    TcpDeviceServer();
    ~TcpDeviceServer();  // stops
    TcpDeviceServer(const TcpDeviceServer&) = delete;
    TcpDeviceServer& operator=(const TcpDeviceServer&) = delete;

    // Listens on the address and serves devicePath to the client that connects. False (with
    // LastError) when the address is invalid, cannot be listened on, or already started.
    bool Start(const std::string& listen, const std::string& devicePath);
    void Stop();
    bool Running() const;
    // What is listened on, "HOST:PORT" with the port actually bound; empty before Start.
    std::string Address() const;
    uint16_t Port() const;
    std::string LastError() const;
    // True while a client is connected.
    bool ClientConnected() const;
    // Drops the connected client at once, as a device server that restarts does.
    void DropClient();

    // "client 127.0.0.1:40000 connected", "client ... left", "connection from ... refused: ...";
    // called from the serving thread. Set before Start.
    void SetEventListener(std::function<void(const std::string&)> listener);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ostrel::sim
