#pragma once
// The front door of the live page's server: one thread that accepts every connection and reads
// request heads without blocking, all connections at once, so that clients that trickle their
// heads, or connect and send nothing, hold no thread that answers requests.
//
// - A request head must arrive whole within the header deadline; else the gate answers 408.
// - A client address holds at most maxPerClient open connections. A new connection over that
//   replaces the address's oldest one still sending its head (so a page reloaded from a machine
//   that also holds idle sockets still gets in); when none of them is still sending, the new one
//   is answered 503.
// - At most maxWaiting connections may be sending their heads at once; past that the oldest of
//   the address holding the most is closed.
// - A complete head goes to the check: the gate answers it itself when the check refuses it (a
//   missing token), and otherwise hands the connection over to be served.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/worker.h"

namespace ostrel::view {

struct GateLimits {
    uint32_t headerTimeoutMs = 5000;
    uint32_t ioTimeoutMs = 2000;  // writing the gate's own answers
    size_t maxPerClient = 32;
    size_t maxWaiting = 256;
};

// The longest request head read (a longer one is answered 414 or 431).
constexpr size_t kMaxRequestHead = 16 * 1024;

// A complete request head.
struct RequestHead {
    std::string method;
    std::string target;  // as sent: path and query
    std::string text;    // the whole head, request line to the empty line
    // The value of the first header of that name (compared without regard to case), trimmed;
    // empty when there is none.
    std::string Header(const std::string& name) const;
    // The query parameter of the target, decoded; empty when there is none.
    std::string Query(const std::string& name) const;
};
// Parses a head ending in an empty line; false when its request line is not METHOD TARGET VERSION.
bool ParseRequestHead(const std::string& text, RequestHead& head);

// A connection whose head has arrived, handed over to be served. Closes its socket when it goes.
class GateConnection {
  public:
    GateConnection() = default;
    ~GateConnection();
    GateConnection(GateConnection&& other) noexcept;
    GateConnection& operator=(GateConnection&&) = delete;
    GateConnection(const GateConnection&) = delete;

    int fd = -1;  // non-blocking
    std::string peerIp, localIp;
    int peerPort = 0, localPort = 0;
    std::string bytes;  // what was read: the head and whatever came after it

    struct Count;
    std::shared_ptr<Count> count;  // the client's open connections, released with this one
};

class HttpGate {
  public:
    // 0 to serve the request; otherwise the status to answer it with, and text the body.
    using Check = std::function<int(const RequestHead& head, std::string& text)>;
    // Takes a connection to serve (on the gate's thread: hand it over and return).
    using Serve = std::function<void(GateConnection connection)>;

    HttpGate(GateLimits limits, Check check, Serve serve);
    ~HttpGate();  // Stop()
    HttpGate(const HttpGate&) = delete;
    HttpGate& operator=(const HttpGate&) = delete;

    // Binds host:port (port 0: a free one) and listens; false with why.
    bool Listen(const std::string& host, int port, std::string& why);
    int Port() const { return m_port; }
    int ListeningSocket() const { return m_listen; }
    // Starts the gate's thread.
    bool Start();
    // Stops accepting, closes every connection the gate still holds and the listening socket.
    void Stop();

    size_t Waiting() const { return m_waiting.load(); }

    struct State;

  private:
    void Run(const std::stop_token& token);

    GateLimits m_limits;
    Check m_check;
    Serve m_serve;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<size_t> m_waiting{0};
    std::unique_ptr<State> m_state;  // the gate thread's own
    Worker m_thread;                 // last: stopped before the members above go
};

}  // namespace ostrel::view
