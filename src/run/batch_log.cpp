/*
 * Keeps batch events in an append-only file, one JSON object per line, and reads such a file back.
 * Open prepares the descriptor and closes off a torn last line, Write sends one line and syncs it,
 * and Close lets the descriptor go. Both Open and Write report failure by returning false with the
 * reason in m_error. ReadBatchLog needs no open log and keeps every line that parses.
 */
#include "run/batch_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace ostrel {

BatchLog::~BatchLog() {
    Close();
}

bool BatchLog::Open(const std::filesystem::path& file) {
    Close();
    m_error.clear();
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        m_error = file.parent_path().string() + ": " + ec.message();
        return false;
    }
    // Asked before the open, because O_CREAT would make the file exist either way.
    const bool existed = std::filesystem::exists(file, ec);
    // Reading is needed for the look at the last byte below; O_APPEND puts each write at the end
    // whatever the file position.
    m_fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    m_path = file;
    if (!existed) {
        // The new file's name must survive a crash as well as its lines.
        std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
        int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    // A line cut short by an earlier crash must not swallow the first line of this run.
    off_t size = ::lseek(m_fd, 0, SEEK_END);
    if (size > 0) {
        char last = '\n';
        if (::pread(m_fd, &last, 1, size - 1) == 1 && last != '\n') {
            if (::write(m_fd, "\n", 1) != 1) {
                m_error = file.string() + ": " + std::strerror(errno);
                Close();
                return false;
            }
        }
    }
    return true;
}

bool BatchLog::Write(const BatchEvent& event) {
    if (m_fd < 0) {
        m_error = "the batch log is not open";
        return false;
    }
    std::string line = event.ToJson() + "\n";
    const char* p = line.data();
    size_t left = line.size();
    // write may take only part of the line, so the loop goes on from the first byte not yet taken.
    while (left > 0) {
        ssize_t n = ::write(m_fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_error = m_path.string() + ": " + std::strerror(errno);
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    while (::fsync(m_fd) != 0) {
        if (errno == EINTR) continue;
        m_error = m_path.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void BatchLog::Close() {
    if (m_fd >= 0) ::close(m_fd);
    // Marks the log closed, so that a second Close, such as the destructor's, does nothing.
    m_fd = -1;
}

std::vector<BatchEvent> ReadBatchLog(const std::filesystem::path& file) {
    std::vector<BatchEvent> events;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        try {
            events.push_back(BatchEvent::FromJson(line));
        } catch (const std::exception&) {
            // a line torn by a crash
        }
    }
    return events;
}

}  // namespace ostrel
