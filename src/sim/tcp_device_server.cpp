/*
 * Bridges one TCP client at a time to a serial device. Start parses the address, binds a listening
 * socket, makes a wake pipe and hands both to a worker thread, whose Serve loop polls them
 * together with the client and the device and copies bytes both ways. Other threads reach that
 * loop through the stop token or the dropClient flag, each followed by a byte in the pipe so that
 * poll returns. One mutex guards the address, the last error, the listener and the changes to the
 * listening and pipe descriptors, while the client and device descriptors belong to the serving
 * thread alone.
 */
#include "sim/tcp_device_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/worker.h"

namespace ostrel::sim {
namespace {

// Far longer than kSliceMs, so a thread waiting for room in WriteAll has many chances to see the
// stop before StopServing gives up on it.
constexpr uint32_t kStopWaitMs = 10000;
// Longest single wait for room on a socket or the device, so that a stop is seen at once.
constexpr int kSliceMs = 100;

std::string PeerName(const sockaddr_storage& addr) {
    char host[INET6_ADDRSTRLEN] = "?";
    uint16_t port = 0;
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    return host;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(const std::string& text, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<ListenAddress> {
        if (error) *error = "\"" + text + "\": " + why;
        return std::nullopt;
    };
    ListenAddress a;
    std::string portText = text;
    // For "[::1]:4001" the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the port starts at index 6.
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return fail("expected [IPV6-ADDRESS]:PORT");
        a.host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        // The split is at the last colon, so a bare "::1" gives the host ":", and the colon left
        // in it shows that the brackets are missing.
        a.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (a.host.find(':') != std::string::npos)
            return fail("write an IPv6 address in brackets, as in [::1]:4001");
    }
    if (a.host.empty()) return fail("the address before the \":\" is missing");
    if (portText.empty() || portText.size() > 5)
        return fail("expected [ADDRESS:]PORT with PORT from 0 to 65535");
    for (unsigned char c : portText)
        if (!std::isdigit(c)) return fail("expected [ADDRESS:]PORT with PORT from 0 to 65535");
    // At most five digits get here, so the value is at most 99999: stol can neither throw nor
    // overflow, and just the upper limit is left to check.
    long port = std::stol(portText);
    if (port > 65535) return fail("expected [ADDRESS:]PORT with PORT from 0 to 65535");
    a.port = static_cast<uint16_t>(port);
    return a;
}

struct TcpDeviceServer::Impl {
    mutable std::mutex mutex;
    std::string address;
    uint16_t port = 0;
    std::string lastError;
    std::string device;
    std::shared_ptr<const std::function<void(const std::string&)>> listener;
    int listenFd = -1;
    int wakeRead = -1, wakeWrite = -1;
    platform::Worker worker;
    // Atomic so that ClientConnected can read it without the mutex.
    std::atomic<bool> connected{false};
    std::atomic<bool> dropClient{false};

    // Serving state, of the serving thread only.
    int client = -1;
    int deviceFd = -1;
    std::string clientName;

    ~Impl() { StopServing(); }

    // Copies the pointer under the mutex and calls outside it, so a listener may call Address or
    // LastError without deadlock, and one replaced during the call stays alive until it returns.
    void Event(const std::string& text) {
        std::shared_ptr<const std::function<void(const std::string&)>> l;
        {
            std::lock_guard lock(mutex);
            l = listener;
        }
        if (l && *l) (*l)(text);
    }

    // The byte's value means nothing. The pipe does not block, and a failed write to a full one
    // does no harm: it is readable already, so poll returns anyway.
    void Wake() const {
        char c = 0;
        [[maybe_unused]] ssize_t n = ::write(wakeWrite, &c, 1);
    }

    void DrainWake() const {
        char buf[64];
        while (::read(wakeRead, buf, sizeof buf) > 0) {
        }
    }

    void EndClient(const std::string& why) {
        // Makes repeated calls harmless: a drop request with no client, or the final call in
        // Serve, does nothing and reports nothing.
        if (client < 0) return;
        ::close(client);
        client = -1;
        if (deviceFd >= 0) ::close(deviceFd);  // releases the lock too
        deviceFd = -1;
        connected = false;
        Event("client " + clientName + " left (" + why + ")");
    }

    // Writes all bytes to fd, waiting in short slices for room; false when fd fails or a stop
    // comes first.
    static bool WriteAll(int fd, const char* data, size_t n, bool socket, const std::stop_token& stop) {
        // Counts what has been taken so far: if 1000 of 4096 bytes go out, the next call offers
        // the 3096 that start at data + 1000.
        size_t done = 0;
        while (done < n) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE could end the process.
            ssize_t w = socket ? ::send(fd, data + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                               : ::write(fd, data + done, n - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (stop.stop_requested()) return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, kSliceMs);
        }
        return true;
    }

    void Accept(const std::string& devicePath) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        const std::string name = PeerName(peer);
        // The surplus connection is accepted and then closed, because one left in the queue would
        // keep the listening socket readable and make the poll in Serve return without pause.
        if (client >= 0) {
            ::close(fd);
            Event("connection from " + name + " refused: client " + clientName + " is connected");
            return;
        }
        // O_NOCTTY keeps a terminal device from becoming the controlling terminal of the process.
        int dev = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // The lock is tried without waiting, so a device locked by another opener refuses this
        // client instead of stalling the serving thread.
        if (dev < 0 || ::flock(dev, LOCK_EX | LOCK_NB) != 0) {
            // Saved before the closes, which may change errno. A held lock gives EWOULDBLOCK,
            // reported as EBUSY so that the message says the device is busy.
            const int err = errno;
            if (dev >= 0) ::close(dev);
            ::close(fd);
            Event("connection from " + name + " refused: " + devicePath + " cannot be opened (" +
                  std::strerror(err == EWOULDBLOCK ? EBUSY : err) + ")");
            return;
        }
        // Turns off Nagle's algorithm, which would hold back small writes such as single echoed
        // characters.
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        client = fd;
        deviceFd = dev;
        clientName = name;
        connected = true;
        Event("client " + name + " connected");
    }

    void Serve(std::stop_token token, std::string devicePath) {
        // Runs Wake on the thread that requests the stop, or right here if the stop came first.
        // Without it the poll below, which has no timeout, could sleep through a stop.
        std::stop_callback wake(token, [this] { Wake(); });
        char buf[4096];
        while (!token.stop_requested()) {
            // Reads and clears the flag in one step. It is looked at after the pipe was drained in
            // the previous pass, so a request that arrives later still leaves a byte to wake poll.
            if (dropClient.exchange(false)) EndClient("dropped");
            pollfd fds[4] = {
                {listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}, {client, POLLIN, 0}, {deviceFd, POLLIN, 0}};
            // Without a client the last two entries hold -1 and are left out of the count.
            const int n = ::poll(fds, client >= 0 ? 4 : 2, -1);
            if (token.stop_requested()) break;
            if (n <= 0) continue;
            if (fds[1].revents & POLLIN) DrainWake();
            // Any event counts, not just POLLIN: a hangup or error is then found by recv, which
            // gives the reason to report.
            if (client >= 0 && fds[2].revents) {
                ssize_t r = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                    EndClient(r == 0 ? "closed" : std::strerror(errno));
                } else if (r > 0 && !WriteAll(deviceFd, buf, static_cast<size_t>(r), false, token)) {
                    EndClient("the device failed");
                }
            }
            // The client is tested again because the block above may have ended it and closed the
            // device with it.
            if (client >= 0 && fds[3].revents) {
                ssize_t r = ::read(deviceFd, buf, sizeof buf);
                if (r > 0) {
                    if (!WriteAll(client, buf, static_cast<size_t>(r), true, token))
                        EndClient("the client failed");
                } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    EndClient("the device is gone");
                }
            }
            // Last on purpose: the events above belong to the old client, and a newcomer can take
            // its place in the same pass if it has just left.
            if (fds[0].revents & POLLIN) Accept(devicePath);
        }
        EndClient("stopped");
    }

    void CloseFds() {
        for (int* fd : {&listenFd, &wakeRead, &wakeWrite}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    void StopServing() {
        // Joined before the mutex is taken, since the serving thread needs that mutex in Event to
        // report its client as "stopped".
        if (!worker.StopAndJoin(kStopWaitMs)) {
            std::lock_guard lock(mutex);
            lastError = "the serving thread did not stop";
            return;  // it still uses its descriptors: keep them
        }
        std::lock_guard lock(mutex);
        CloseFds();
        address.clear();
        port = 0;
    }

    // Takes the mutex itself, so it must not be called with it held.
    bool Fail(const std::string& what) {
        std::lock_guard lock(mutex);
        lastError = what;
        CloseFds();
        return false;
    }

    bool Start(const std::string& listen, const std::string& devicePath) {
        // Does not go through Fail, which would close the descriptors that the running server is
        // using.
        if (worker.Running()) {
            std::lock_guard lock(mutex);
            lastError = "already started";
            return false;
        }
        std::string error;
        std::optional<ListenAddress> a = ParseListenAddress(listen, &error);
        if (!a) return Fail(error);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(a->port);
        if (int rc = ::getaddrinfo(a->host.c_str(), service.c_str(), &hints, &found); rc != 0)
            return Fail("cannot listen on " + listen + ": " + ::gai_strerror(rc));
        std::string why = "no address";
        int fd = -1;
        // Tries each resolved address until one can be bound and listened on; if none can, why
        // holds the reason of the last failure.
        for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
            fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
            if (fd < 0) {
                why = std::strerror(errno);
                continue;
            }
            // Lets a restarted server bind the port again while connections of the previous one
            // are still in TIME_WAIT.
            int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
                why = std::strerror(errno);
                ::close(fd);
                fd = -1;
            }
        }
        ::freeaddrinfo(found);
        if (fd < 0) return Fail("cannot listen on " + listen + ": " + why);
        // Asks the socket for its address, since port 0 in the request lets the system choose one.
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
        int pipeFds[2];
        if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
            ::close(fd);
            return Fail(std::string("cannot make a pipe: ") + std::strerror(errno));
        }
        // Held until the worker has started, so DropClient and the getters see either none or all
        // of the new state.
        std::lock_guard lock(mutex);
        listenFd = fd;
        wakeRead = pipeFds[0];
        wakeWrite = pipeFds[1];
        address = PeerName(bound);
        port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                           : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        device = devicePath;
        lastError.clear();
        if (!worker.Start([this, devicePath](std::stop_token token) { Serve(token, devicePath); })) {
            CloseFds();
            lastError = "already started";
            return false;
        }
        return true;
    }
};

TcpDeviceServer::TcpDeviceServer() : m_impl(std::make_unique<Impl>()) {}
TcpDeviceServer::~TcpDeviceServer() = default;

bool TcpDeviceServer::Start(const std::string& listen, const std::string& devicePath) {
    return m_impl->Start(listen, devicePath);
}

void TcpDeviceServer::Stop() {
    m_impl->StopServing();
}

bool TcpDeviceServer::Running() const {
    return m_impl->worker.Running();
}

std::string TcpDeviceServer::Address() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->address;
}

uint16_t TcpDeviceServer::Port() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->port;
}

std::string TcpDeviceServer::LastError() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->lastError;
}

bool TcpDeviceServer::ClientConnected() const {
    return m_impl->connected.load();
}

// The mutex keeps StopServing from closing the pipe between the test and the write. The flag is
// set before the wake, so the loop finds it once poll returns.
void TcpDeviceServer::DropClient() {
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->wakeWrite < 0) return;
    m_impl->dropClient = true;
    m_impl->Wake();
}

void TcpDeviceServer::SetEventListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->listener = std::make_shared<const std::function<void(const std::string&)>>(std::move(listener));
}

}  // namespace ostrel::sim
