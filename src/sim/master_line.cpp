#include "sim/master_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace ostrel::sim {

MasterLine::MasterLine(const std::string& device) : m_fd(::open(device.c_str(), O_RDWR | O_NOCTTY)) {
    if (m_fd < 0) return;
    termios t{};
    ::tcgetattr(m_fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(m_fd, TCSANOW, &t);
}

MasterLine::~MasterLine() {
    if (m_fd >= 0) ::close(m_fd);
}

bool MasterLine::Write(uint8_t byte) {
    return ::write(m_fd, &byte, 1) == 1;
}

std::optional<uint8_t> MasterLine::Read(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    uint8_t b;
    if (::poll(&p, 1, timeoutMs) <= 0 || ::read(m_fd, &b, 1) != 1) return std::nullopt;
    return b;
}

}  // namespace ostrel::sim
