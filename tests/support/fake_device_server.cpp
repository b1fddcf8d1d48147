/*
 * Plays a serial device server on a loopback TCP port, either as a raw byte stream or as Telnet
 * with the com port option of RFC 2217, answering as the chosen behaviour says. One worker thread
 * runs Serve, which accepts a client and hands its bytes to OnBytes; there Telnet commands go to
 * OnOption and OnSub, and the rest is recorded and perhaps echoed. Test threads read the records,
 * send bytes of their own and swap the behaviour under the same mutex. The constructor is already
 * listening when it returns, so Url can be used at once.
 */
#include "support/fake_device_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>

#include "platform/worker.h"

namespace ostrel::test {
namespace {

// The verbs from kWill (251) to kDont (254) are consecutive, and OnBytes relies on that when it
// tests for the range.
constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr unsigned char kComPort = 44;

}  // namespace

struct FakeDeviceServer::Impl {
    mutable std::mutex mutex;
    Behaviour behaviour;
    // Set before the worker starts and closed after it has been joined, so the serving thread
    // reads it without the lock.
    int listenFd = -1;
    uint16_t port = 0;
    int client = -1;  // guarded by mutex for Send; owned by the serving thread
    // raw holds every received byte, including Telnet commands, while data holds only the payload.
    // Both grow across connections; only dataOnConnection starts again with each client.
    std::string data, raw;
    std::vector<std::string> commands;
    // Atomic, so that Connections and Connected can be polled without taking the mutex.
    std::atomic<int> connections{0};
    std::atomic<bool> connected{false};
    size_t dataOnConnection = 0;
    platform::Worker worker;

    // Telnet parsing, serving thread only.
    enum class Rx { Data, Iac, Option, Sub, SubIac } rx = Rx::Data;
    // The verb is kept as a member because its option byte may arrive only with the next read.
    unsigned char command = 0;
    std::string sub;

    // The caller must hold the mutex. A send may take only part of the bytes, hence the loop.
    // Without a client, or after an error, the rest is dropped silently. MSG_NOSIGNAL keeps a
    // client that has left from ending the test process with SIGPIPE.
    void SendLocked(const std::string& bytes) {
        if (client < 0) return;
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t w = ::send(client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (w <= 0) return;
            done += static_cast<size_t>(w);
        }
    }

    // Frames a value as IAC SB 44 code value IAC SE. A 255 inside the value is doubled, or it
    // would be read as the start of the closing pair. Code 101 with 9600 becomes 255 250 44 101 0
    // 0 37 128 255 240.
    static std::string ComPort(uint8_t code, const std::string& value) {
        std::string out = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
                           static_cast<char>(code)};
        for (char c : value) {
            out.push_back(c);
            if (static_cast<unsigned char>(c) == kIac) out.push_back(c);
        }
        out.push_back(static_cast<char>(kIac));
        out.push_back(static_cast<char>(kSe));
        return out;
    }

    // WILL is answered with DO or DONT, and DO with WILL or WONT. WONT and DONT leave the reply
    // empty, so nothing is sent. A client's WILL 44 gets DO 44, or DONT 44 under refuseComPort,
    // while its DO 44 gets WONT 44.
    void OnOption(unsigned char cmd, unsigned char option) {
        const Behaviour& b = behaviour;
        if (!b.answerNegotiation) return;
        std::string reply;
        auto say = [&](unsigned char c) {
            reply += {static_cast<char>(kIac), static_cast<char>(c), static_cast<char>(option)};
        };
        if (cmd == kWill && option == kComPort)
            say(b.refuseComPort ? kDont : kDo);
        else if (cmd == kWill)
            say(option == 0 || option == 3 ? kDo : kDont);
        else if (cmd == kDo)
            say(option == 0 || option == 3 ? kWill : kWont);
        SendLocked(reply);
    }

    void OnSub(const std::string& body) {
        // Needs at least the option and the command code. The value after them may be empty, in
        // which case first counts as 0.
        if (body.size() < 2 || static_cast<unsigned char>(body[0]) != kComPort) return;
        const uint8_t code = static_cast<uint8_t>(body[1]);
        std::string value = body.substr(2);
        const Behaviour& b = behaviour;
        const unsigned char first = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
        bool answer = false;
        switch (code) {
            case 1: {
                uint32_t rate = 0;
                // The rate arrives with its highest byte first: 0, 0, 0x25, 0x80 gives 0x2580 =
                // 9600. A rate of 0 asks for the current setting, so the answer carries a real
                // rate instead of the 0. The length 4 is given because the text begins with zero
                // bytes.
                for (unsigned char c : value) rate = (rate << 8) | c;
                commands.push_back("baud " + std::to_string(rate));
                if (rate == 0) value = std::string("\0\0\x25\x80", 4);  // 9600
                answer = b.answerSettings;
                break;
            }
            case 2:
            case 3:
            case 4: {
                static const char* names[] = {"", "", "size", "parity", "stop"};
                commands.push_back(std::string(names[code]) + " " + std::to_string(first));
                // Again 0 is a question, answered with 8 for the size and 1 for parity or stop.
                // Other values are confirmed as they came, unless parityAnswer overrides the
                // parity so that the client is told something it did not ask for.
                if (first == 0) value = std::string(1, code == 2 ? 8 : 1);
                if (code == 3 && b.parityAnswer) value = std::string(1, static_cast<char>(*b.parityAnswer));
                answer = b.answerSettings;
                break;
            }
            case 5:
                commands.push_back("control " + std::to_string(first));
                answer = b.answerControl;
                break;
            case 12:
                commands.push_back("purge " + std::to_string(first));
                answer = b.answerPurge;
                break;
            case 0:
                commands.push_back("signature " + value);
                break;
            default:
                commands.push_back("command " + std::to_string(code));
                break;
        }
        // An answer uses the command's code plus 100, so 1 becomes 101 and 12 becomes 112.
        // Signatures and unknown codes are recorded but get no answer.
        if (answer) SendLocked(ComPort(static_cast<uint8_t>(code + 100), value));
    }

    // Handles received bytes; false when the connection is to be dropped.
    bool OnBytes(const unsigned char* p, size_t n) {
        // Held for the whole chunk, so OnOption, OnSub and SendLocked run under it, and the
        // behaviour cannot change halfway through.
        std::lock_guard lock(mutex);
        raw.append(reinterpret_cast<const char*>(p), n);
        std::string got;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = p[i];
            // Without Telnet a 255 is ordinary data, and the parser state is not touched.
            if (!behaviour.telnet) {
                got.push_back(static_cast<char>(c));
                continue;
            }
            switch (rx) {
                case Rx::Data:
                    if (c == kIac)
                        rx = Rx::Iac;
                    else
                        got.push_back(static_cast<char>(c));
                    break;
                case Rx::Iac:
                    // A doubled 255 stands for one data byte of 255. Commands without an option
                    // byte fall through to the last branch and are skipped.
                    if (c == kIac) {
                        got.push_back(static_cast<char>(c));
                        rx = Rx::Data;
                    } else if (c >= kWill && c <= kDont) {
                        command = c;
                        rx = Rx::Option;
                    } else if (c == kSb) {
                        sub.clear();
                        rx = Rx::Sub;
                    } else {
                        rx = Rx::Data;
                    }
                    break;
                case Rx::Option:
                    OnOption(command, c);
                    rx = Rx::Data;
                    break;
                case Rx::Sub:
                    if (c == kIac)
                        rx = Rx::SubIac;
                    else
                        sub.push_back(static_cast<char>(c));
                    break;
                case Rx::SubIac:
                    // A doubled 255 belongs to the value. Any other byte ends the block, and the
                    // collected body goes to OnSub.
                    if (c == kIac) {
                        sub.push_back(static_cast<char>(c));
                        rx = Rx::Sub;
                    } else {
                        rx = Rx::Data;
                        OnSub(sub);
                    }
                    break;
            }
        }
        for (char c : got) {
            data.push_back(c);
            ++dataOnConnection;
            // The byte that reaches the limit is still recorded but not echoed, and the rest of
            // the chunk stays out of data. With dropAfter 3, "abcde" records "abc", echoes "ab"
            // and ends the connection. 0 turns this off.
            if (behaviour.dropAfter > 0 && dataOnConnection >= behaviour.dropAfter) return false;
            if (behaviour.echo) {
                std::string e(1, c);
                if (behaviour.telnet && static_cast<unsigned char>(c) == kIac) e.push_back(c);
                SendLocked(e);
            }
        }
        return true;
    }

    // Closing and setting -1 happen under one lock, so a Send from a test thread cannot reach a
    // closed descriptor, or one already reused.
    void CloseClient() {
        std::lock_guard lock(mutex);
        if (client >= 0) ::close(client);
        client = -1;
        connected = false;
    }

    void Serve(std::stop_token token) {
        unsigned char buf[4096];
        while (!token.stop_requested()) {
            int fd;
            {
                std::lock_guard lock(mutex);
                fd = client;
            }
            // While a client is connected only its socket is watched, so a second one waits in the
            // listen queue until the first has gone. The 20 ms limit is how soon a stop request is
            // noticed.
            pollfd p{fd >= 0 ? fd : listenFd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            if (fd < 0) {
                int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                // Echoes go out one byte at a time. TCP_NODELAY keeps them from being held back to
                // be merged.
                int on = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                std::lock_guard lock(mutex);
                client = c;
                // A command cut off by the end of the previous connection must not swallow the
                // first bytes of this one.
                rx = Rx::Data;
                dataOnConnection = 0;
                ++connections;
                connected = true;
                continue;
            }
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            // 0 means that the client closed and a negative value is an error. Both are tested
            // first, so the cast never sees a negative count.
            if (r <= 0 || !OnBytes(buf, static_cast<size_t>(r))) CloseClient();
        }
        CloseClient();
    }
};

// The port in the address is 0, so the system picks a free one and getsockname tells which. The
// worker starts last because Serve uses listenFd without the lock. It holds a plain pointer to the
// Impl, which therefore has to outlive the thread.
FakeDeviceServer::FakeDeviceServer(Behaviour behaviour) : m_impl(std::make_unique<Impl>()) {
    m_impl->behaviour = behaviour;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on a loopback port");
    m_impl->listenFd = fd;
    m_impl->port = ntohs(addr.sin_port);
    m_impl->worker.Start([impl = m_impl.get()](std::stop_token token) { impl->Serve(token); });
}

FakeDeviceServer::~FakeDeviceServer() {
    // The thread still polls and accepts on the listening socket, so it is stopped before that
    // socket is closed.
    m_impl->worker.StopAndJoin(10000);
    ::close(m_impl->listenFd);
}

uint16_t FakeDeviceServer::Port() const {
    return m_impl->port;
}

std::string FakeDeviceServer::Url() const {
    // The scheme depends on telnet, which SetBehaviour may change meanwhile. The port is fixed
    // after construction.
    std::lock_guard lock(m_impl->mutex);
    return std::string(m_impl->behaviour.telnet ? "rfc2217://" : "socket://") +
           "127.0.0.1:" + std::to_string(m_impl->port);
}

// Sends payload as if it came from the device, doubling 255 under Telnet so that it arrives as
// data. With no client connected the bytes are lost, so a test should wait for Connected first.
void FakeDeviceServer::Send(const std::string& data) {
    std::lock_guard lock(m_impl->mutex);
    std::string out;
    for (char c : data) {
        out.push_back(c);
        if (m_impl->behaviour.telnet && static_cast<unsigned char>(c) == kIac) out.push_back(c);
    }
    m_impl->SendLocked(out);
}

// The code goes out as given, without the 100 that OnSub adds, so a test can send a notification
// that no command asked for.
void FakeDeviceServer::SendComPort(uint8_t code, const std::string& value) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->SendLocked(Impl::ComPort(code, value));
}

std::string FakeDeviceServer::Data() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->data;
}

std::vector<std::string> FakeDeviceServer::Commands() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->commands;
}

std::string FakeDeviceServer::Raw() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->raw;
}

int FakeDeviceServer::Connections() const {
    return m_impl->connections.load();
}

bool FakeDeviceServer::Connected() const {
    return m_impl->connected.load();
}

// Applies from the next received chunk. The records, the parser state and the current connection
// stay as they are.
void FakeDeviceServer::SetBehaviour(const Behaviour& behaviour) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->behaviour = behaviour;
}

}  // namespace ostrel::test
