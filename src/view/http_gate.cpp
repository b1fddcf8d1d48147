/*
 * Runs one poll() loop that accepts connections, collects their request heads and decides what
 * becomes of them. A complete head is parsed and shown to the check; the loop then writes a short
 * answer itself or moves the socket, with the bytes read so far, into a GateConnection for the
 * serve callback. Connections are kept in the order accepted, which is how the oldest is found
 * when a limit is passed. The counts per address sit behind a mutex, because a connection stays
 * counted after it leaves the loop. Listen has to succeed before Start.
 */
#include "view/http_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace ostrel::view {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Connections accepted in one pass, so that a flood of them cannot starve the reading of heads.
constexpr int kAcceptsPerPass = 64;
// How long the gate lets a refused client read its answer before the socket is closed.
constexpr auto kDrainTime = std::chrono::milliseconds(1000);
// The gate wakes at least this often to see its stop flag and the deadlines.
constexpr auto kTick = std::chrono::milliseconds(100);

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a query component, '+' as a blank (as form encoding has it).
std::string Decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A; i then stands on the last digit and the
            // loop's own step goes past it. A '%' without two hex digits after it, as in "100%",
            // is kept as it is.
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

const char* Reason(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 408:
            return "Request Timeout";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

bool Address(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    } else {
        return false;
    }
    ip = text;
    return true;
}

}  // namespace

// The open connections of each client address, shared by the gate and the connections it handed
// over (which may outlive the gate's thread).
struct ClientCounts {
    std::mutex mutex;
    std::map<std::string, size_t> open;
};

// One counted connection: constructing it adds one to the address's number, destroying it takes
// one away. It is shared by pointer and cannot be copied, so a connection passing from Held to
// GateConnection is still counted once.
struct GateConnection::Count {
    Count(std::shared_ptr<ClientCounts> c, std::string address)
        : counts(std::move(c)), ip(std::move(address)) {
        std::lock_guard lock(counts->mutex);
        ++counts->open[ip];
    }
    ~Count() {
        std::lock_guard lock(counts->mutex);
        auto it = counts->open.find(ip);
        // An entry that reaches 0 is erased, so the map holds just the addresses with open
        // connections.
        if (it != counts->open.end() && --it->second == 0) counts->open.erase(it);
    }
    Count(const Count&) = delete;
    Count& operator=(const Count&) = delete;
    size_t Open() const {
        std::lock_guard lock(counts->mutex);
        auto it = counts->open.find(ip);
        return it == counts->open.end() ? 0 : it->second;
    }

    std::shared_ptr<ClientCounts> counts;
    std::string ip;
};

// The count member goes after this body has run, so the address's place is given back once the
// socket is closed. A moved-from connection has fd -1 and closes nothing.
GateConnection::~GateConnection() {
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

GateConnection::GateConnection(GateConnection&& other) noexcept
    : fd(other.fd),
      peerIp(std::move(other.peerIp)),
      localIp(std::move(other.localIp)),
      peerPort(other.peerPort),
      localPort(other.localPort),
      bytes(std::move(other.bytes)),
      count(std::move(other.count)) {
    // Without this both objects would close the same descriptor, and by the second close the
    // number could belong to another connection.
    other.fd = -1;
}

// Starts at the first '\n', so the request line is not taken for a header. "Host: a:80" is split
// at its first colon, and the value keeps its own: "a:80".
std::string RequestHead::Header(const std::string& name) const {
    const std::string wanted = Lower(name);
    size_t start = text.find('\n');
    while (start != std::string::npos && start + 1 < text.size()) {
        const size_t end = text.find('\n', start + 1);
        const std::string line =
            text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(Trim(line.substr(0, colon))) == wanted)
            return Trim(line.substr(colon + 1));
        start = end;
    }
    return {};
}

// For target "/api/events?token=a%2Bb&x" and name "token" the first part is "token=a%2Bb" and the
// result "a+b". The split at '&' and '=' comes before the decoding, so an encoded '&' stays part
// of its value. A parameter without '=' gives the same empty string as a missing one.
std::string RequestHead::Query(const std::string& name) const {
    const size_t mark = target.find('?');
    if (mark == std::string::npos) return {};
    const std::string query = target.substr(
        mark + 1, target.find('#') == std::string::npos ? std::string::npos : target.find('#') - mark - 1);
    size_t start = 0;
    while (start <= query.size()) {
        const size_t amp = query.find('&', start);
        const std::string part =
            query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const size_t eq = part.find('=');
        if (Decoded(part.substr(0, eq)) == name)
            return eq == std::string::npos ? std::string() : Decoded(part.substr(eq + 1));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return {};
}

// "GET /x HTTP/1.1" has its blanks at a = 3 and b = 6, which gives the method "GET" and the target
// "/x". A missing, doubled or third blank fails, as does a version not beginning with "HTTP/".
// head is written only on success.
bool ParseRequestHead(const std::string& text, RequestHead& head) {
    const std::string line = Trim(text.substr(0, text.find('\n')));
    const size_t a = line.find(' ');
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (a == 0 || a == std::string::npos || b == std::string::npos || b == a + 1 ||
        line.find(' ', b + 1) != std::string::npos || line.compare(b + 1, 5, "HTTP/") != 0)
        return false;
    head.method = line.substr(0, a);
    head.target = line.substr(a + 1, b - a - 1);
    head.text = text;
    return true;
}

// A connection while the gate holds it.
struct Held {
    // -1 marks an entry that is finished, whether closed or handed over. Such entries stay in the
    // list until the end of the pass, and until then the loop and its searches skip them.
    int fd = -1;
    std::string peerIp, localIp;
    int peerPort = 0, localPort = 0;
    std::string bytes;
    SteadyClock::time_point deadline;
    bool answering = false;  // the gate's own answer: being written, then the socket drained
    std::string answer;
    size_t written = 0;
    std::shared_ptr<GateConnection::Count> count;

    // Giving up the count at once, rather than when the entry is erased, lets the accept pass see
    // the freed place straight away. Calling it again does nothing.
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        count.reset();
    }
};

struct HttpGate::State {
    std::shared_ptr<ClientCounts> counts = std::make_shared<ClientCounts>();
    std::vector<std::unique_ptr<Held>> held;  // in the order accepted
};

HttpGate::HttpGate(GateLimits limits, Check check, Serve serve)
    : m_limits(limits),
      m_check(std::move(check)),
      m_serve(std::move(serve)),
      m_state(std::make_unique<State>()) {}

HttpGate::~HttpGate() {
    Stop();
}

bool HttpGate::Listen(const std::string& host, int port, std::string& why) {
    const std::string where = port == 0 ? host : host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        why = "cannot listen on " + where + ": " + ::gai_strerror(rc);
        return false;
    }
    int error = 0;
    for (addrinfo* a = found; a && m_listen < 0; a = a->ai_next) {
        const int sock =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (sock < 0) {
            error = errno;
            continue;
        }
        // Not SO_REUSEPORT: a second run given the same port must fail to listen rather than
        // share it, and have the requests of one page answered by the other run.
        int yes = 1, no = 0;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (a->ai_family == AF_INET6) ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        if (::bind(sock, a->ai_addr, a->ai_addrlen) != 0 || ::listen(sock, SOMAXCONN) != 0) {
            error = errno;
            ::close(sock);
            continue;
        }
        m_listen = sock;
    }
    ::freeaddrinfo(found);
    if (m_listen < 0) {
        why = "cannot listen on " + where + ": " + std::strerror(error);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    std::string ip;
    if (::getsockname(m_listen, reinterpret_cast<sockaddr*>(&bound), &size) != 0 ||
        !Address(bound, ip, m_port)) {
        why = "cannot listen on " + where + ": " + std::strerror(errno);
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    return true;
}

bool HttpGate::Start() {
    if (m_listen < 0) return false;
    return m_thread.Start([this](std::stop_token token) { Run(token); });
}

void HttpGate::Stop() {
    m_thread.StopAndJoin();  // bounded: the gate wakes every tick and never blocks on a socket
    // Closed after the join, because the thread polls and accepts on this descriptor until it
    // ends. With m_listen at -1 a second Stop, such as the destructor's, closes nothing.
    if (m_listen >= 0) ::close(m_listen);
    m_listen = -1;
    m_waiting = 0;
}

// One pass polls, writes or reads the sockets that are ready, accepts, applies the deadlines,
// drops finished entries and publishes the number waiting. The lambdas work on held without a
// lock, as they run on this thread alone, and none of them erases from it, so indexes stay good.
void HttpGate::Run(const std::stop_token& token) {
    std::vector<std::unique_ptr<Held>>& held = m_state->held;
    const auto io = std::chrono::milliseconds(m_limits.ioTimeoutMs);

    const auto tryWrite = [](Held& c) {
        while (c.written < c.answer.size()) {
            const ssize_t n =
                ::send(c.fd, c.answer.data() + c.written, c.answer.size() - c.written, MSG_NOSIGNAL);
            if (n > 0) {
                c.written += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            c.Close();
            return;
        }
        ::shutdown(c.fd, SHUT_WR);
    };
    // After the answer only the sending side is shut down. Closing while unread input is pending
    // can make TCP reset the connection and cost the client the answer, so the socket stays open
    // for reading until the client closes or the deadline passes.
    const auto answer = [&](Held& c, int status, const std::string& text) {
        c.answering = true;
        c.answer =
            "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
            "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
            "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n" +
            text;
        c.written = 0;
        c.deadline = SteadyClock::now() + io + kDrainTime;
        tryWrite(c);
    };
    // A complete head: answered here, or handed over.
    const auto complete = [&](Held& c, size_t headEnd) {
        RequestHead head;
        // Takes the bytes up to headEnd as the head; what came after it, such as the start of a
        // body, stays in c.bytes and goes along to the server.
        if (!ParseRequestHead(c.bytes.substr(0, headEnd), head)) {
            answer(c, 400, "The request line is not METHOD TARGET HTTP/VERSION.\n");
            return;
        }
        std::string text;
        const int status = m_check(head, text);
        if (status != 0) {
            answer(c, status, text);
            return;
        }
        GateConnection connection;
        connection.fd = c.fd;
        connection.peerIp = c.peerIp;
        connection.peerPort = c.peerPort;
        connection.localIp = c.localIp;
        connection.localPort = c.localPort;
        connection.bytes = std::move(c.bytes);
        // The count goes with the socket, so a request being served still fills one of its
        // address's places.
        connection.count = std::move(c.count);
        // Makes the loop drop the entry without closing the socket, which now belongs to
        // connection.
        c.fd = -1;
        m_serve(std::move(connection));
    };
    const auto read = [&](Held& c) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {  // gone, or an error
                c.Close();
                return;
            }
            if (c.answering) continue;  // draining what a refused client still sends
            const size_t before = c.bytes.size();
            c.bytes.append(buffer, static_cast<size_t>(n));
            // The end mark may be split between two reads, so the search steps back: 3 bytes for
            // "\r\n\r\n", 1 for "\n\n". If the bytes so far end in "\r\n\r" and "\n" arrives,
            // starting at before would miss it.
            const size_t from = before >= 3 ? before - 3 : 0;
            size_t end = c.bytes.find("\r\n\r\n", from);
            if (end != std::string::npos) end += 4;
            const size_t bare = c.bytes.find("\n\n", before >= 1 ? before - 1 : 0);
            // When both marks are present, the earlier one ends the head. "GET / HTTP/1.1" with
            // two CRLFs gives end = 14 + 4 = 18.
            if (bare != std::string::npos && (end == std::string::npos || bare + 2 < end)) end = bare + 2;
            if (end <= kMaxRequestHead) {  // npos (no end yet) is never within the limit
                complete(c, end);
                return;
            }
            // Tested after the search, so a head of exactly 16384 bytes is still accepted. With no
            // '\n' in all of it, the request line alone is too long, hence 414; otherwise the
            // headers are, hence 431.
            if (c.bytes.size() >= kMaxRequestHead) {
                if (c.bytes.find('\n') == std::string::npos)
                    answer(c, 414, "The request line is too long.\n");
                else
                    answer(c, 431, "The request head is too long.\n");
                return;
            }
        }
    };
    // The oldest connection of ip still sending its head (any ip when empty), else nullptr.
    const auto oldestWaiting = [&](const std::string& ip) -> Held* {
        for (auto& c : held)
            if (c->fd >= 0 && !c->answering && (ip.empty() || c->peerIp == ip)) return c.get();
        return nullptr;
    };
    const auto oldestAnswering = [&](const std::string& ip) -> Held* {
        for (auto& c : held)
            if (c->fd >= 0 && c->answering && (ip.empty() || c->peerIp == ip)) return c.get();
        return nullptr;
    };
    const auto countWaiting = [&] {
        size_t n = 0;
        for (auto& c : held) n += c->fd >= 0 && !c->answering ? 1 : 0;
        return n;
    };
    SteadyClock::time_point acceptPausedUntil{};
    const auto accept = [&] {
        for (int i = 0; i < kAcceptsPerPass; ++i) {
            sockaddr_storage peer{};
            socklen_t size = sizeof peer;
            const int fd =
                ::accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE) {
                    // Out of descriptors: the oldest waiting connection makes room, or, when
                    // there is none, accepting pauses for a tick instead of spinning.
                    if (Held* c = oldestWaiting({}))
                        c->Close();
                    else
                        acceptPausedUntil = SteadyClock::now() + kTick;
                }
                return;
            }
            auto c = std::make_unique<Held>();
            c->fd = fd;
            if (!Address(peer, c->peerIp, c->peerPort)) c->peerIp = "?";
            sockaddr_storage local{};
            socklen_t localSize = sizeof local;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0)
                Address(local, c->localIp, c->localPort);
            // Set once and not moved by later reads, so sending the head in small pieces gains a
            // client no time.
            c->deadline = SteadyClock::now() + std::chrono::milliseconds(m_limits.headerTimeoutMs);
            c->count = std::make_shared<GateConnection::Count>(m_state->counts, c->peerIp);
            Held& added = *c;
            const std::string ip = c->peerIp;
            held.push_back(std::move(c));
            if (added.count->Open() > m_limits.maxPerClient) {
                // Room is made from the address's own connections: those being refused, then the
                // oldest still sending its head; if all are being served, this one is refused.
                Held* old = oldestAnswering(ip);
                // oldestWaiting may find the new connection itself when the address has no other
                // one waiting; that is the case answered 503.
                if (!old || old == &added) old = oldestWaiting(ip);
                if (old && old != &added)
                    old->Close();
                else
                    answer(added, 503, "Too many connections from this address.\n");
            }
            size_t inGate = 0;
            for (auto& h : held) inGate += h->fd >= 0 ? 1 : 0;
            if (inGate > m_limits.maxWaiting) {
                if (Held* old = oldestAnswering({})) {
                    old->Close();
                } else {
                    // The address holding the most waiting connections gives up its oldest.
                    std::map<std::string, size_t> byIp;
                    for (auto& h : held)
                        if (h->fd >= 0 && !h->answering) ++byIp[h->peerIp];
                    // With a limit of 256 and 257 sockets waiting, nine addresses with 25 each and
                    // one with 32, the last gives up its oldest. On a tie the address first in the
                    // map's order does.
                    const auto most =
                        std::max_element(byIp.begin(), byIp.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
                    if (most != byIp.end())
                        if (Held* old = oldestWaiting(most->first)) old->Close();
                }
            }
        }
    };

    std::vector<pollfd> fds;
    while (!token.stop_requested()) {
        fds.clear();
        // While accepting is paused, the listening socket is polled for no events; with POLLIN a
        // pending connection would make poll() return at once, over and over.
        fds.push_back({m_listen, static_cast<short>(SteadyClock::now() < acceptPausedUntil ? 0 : POLLIN), 0});
        auto wake = SteadyClock::now() + kTick;
        for (auto& c : held) {
            const bool writing = c->answering && c->written < c->answer.size();
            fds.push_back({c->fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0});
            wake = std::min(wake, c->deadline);
        }
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(wake - SteadyClock::now()).count();
        // wait is cut to whole milliseconds, so 1 is added: a deadline 0.4 ms away gives 1 rather
        // than 0, which would spin until it passed. The clamp keeps a past deadline from turning
        // into a negative, endless wait.
        const int ready =
            ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait + 1, 0, 100)));
        if (ready < 0 && errno != EINTR) break;
        // fds[i + 1] belongs to held[i], as fds[0] is the listening socket. Accepting comes after
        // this loop, so that new entries, which have no pollfd, do not upset the pairing.
        const size_t polled = held.size();
        for (size_t i = 0; i < polled; ++i) {
            Held& c = *held[i];
            const short revents = fds[i + 1].revents;
            if (c.fd < 0 || revents == 0) continue;
            if (c.answering && c.written < c.answer.size()) {
                if (revents & (POLLERR | POLLHUP | POLLNVAL))
                    c.Close();
                else
                    tryWrite(c);
            } else {
                read(c);
            }
        }
        if (fds[0].revents & POLLIN) accept();
        // Deadlines are applied after reading, so a head that came in during this pass is not
        // answered 408.
        const auto now = SteadyClock::now();
        for (auto& c : held) {
            if (c->fd < 0 || now < c->deadline) continue;
            if (c->answering)
                c->Close();
            else
                answer(*c, 408, "The request did not arrive in time.\n");
        }
        held.erase(std::remove_if(held.begin(), held.end(), [](const auto& c) { return c->fd < 0; }),
                   held.end());
        m_waiting = countWaiting();
    }
    // Reached on a stop request or a failed poll(). Heads still coming in and answers half written
    // are cut off here.
    for (auto& c : held) c->Close();
    held.clear();
    m_waiting = 0;
}

}  // namespace ostrel::view
