#pragma once
// The master's side of the simulated bus for the simulator's own suites: the slave device opened
// as a raw POSIX fd, with the few master moves the framing needs.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/talbus_framing.h"

namespace ostrel::sim::test {

class MasterPort {
  public:
    explicit MasterPort(const std::string& device) {
        m_fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        if (m_fd < 0) return;
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_fd, TCSANOW, &t);
    }
    ~MasterPort() {
        if (m_fd >= 0) ::close(m_fd);
    }
    MasterPort(const MasterPort&) = delete;
    MasterPort& operator=(const MasterPort&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    bool Write(uint8_t byte) { return ::write(m_fd, &byte, 1) == 1; }
    bool Write(const std::string& bytes) {
        for (unsigned char c : bytes)
            if (!Write(c)) return false;
        return true;
    }

    // One byte, or nothing within the time-out.
    std::optional<uint8_t> Read(int timeoutMs = 1000) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) return std::nullopt;
        uint8_t b;
        if (::read(m_fd, &b, 1) != 1) return std::nullopt;
        return b;
    }

    // Everything that arrives until the line has been quiet for quietMs.
    std::vector<uint8_t> ReadAll(int quietMs = 100) {
        std::vector<uint8_t> out;
        while (auto b = Read(quietMs)) out.push_back(*b);
        return out;
    }

    // Writes the connect byte and returns the first byte answered, if any.
    std::optional<uint8_t> Connect(int id, int timeoutMs = 1000) {
        Write(static_cast<uint8_t>(platform::talbus::ConnectByte(id)));
        return Read(timeoutMs);
    }

    // The master's immediate command: the command, then one acknowledge per reply character
    // until one comes with the high bit set; "#" is not a character of the reply and is read
    // past without an acknowledge while the reply is empty.
    struct ImmediateResult {
        std::string reply;  // high bit cleared, "#" left out
        int acks = 0;
        bool complete = false;  // the last character had the high bit
    };
    ImmediateResult Immediate(char command, int timeoutMs = 1000) {
        ImmediateResult r;
        platform::talbus::ReplyDecoder decoder;
        Write(static_cast<uint8_t>(command));
        for (;;) {
            std::optional<uint8_t> b = Read(timeoutMs);
            if (!b) return r;
            decoder.Feed(*b);
            r.reply = decoder.Reply();
            r.complete = decoder.EndOfReply();
            if (r.complete) return r;
            if (r.reply.empty()) continue;
            if (r.acks > 38) return r;
            Write(platform::talbus::kAcknowledge);
            ++r.acks;
        }
    }

    // The master's buffered command: LF, the text, CR, one character at a time, each followed
    // by the wait for its echo. Returns the echoes received (stops at the first missing one).
    std::string Buffered(const std::string& line, int timeoutMs = 1000) {
        std::string echoes;
        for (char c : platform::talbus::BufferedFrame(line)) {
            Write(static_cast<uint8_t>(c));
            std::optional<uint8_t> b = Read(timeoutMs);
            if (!b) break;
            echoes += static_cast<char>(*b);
        }
        return echoes;
    }

    int Fd() const { return m_fd; }

  private:
    int m_fd = -1;
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

}  // namespace ostrel::sim::test
