/*
 * Signals state through files whose mere existence is the message; each call maps its Windows path
 * afresh through FlagPath and answers 0 when that path is refused.
 */
#include "host/notify_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "host/inlet_utilities.h"

namespace ostrel {
namespace {

// Flag files are always Windows paths; a native path here would be a caller's mistake.
std::optional<std::filesystem::path> FlagPath(const std::string& windowsPath) {
    if (windowsPath.empty() || windowsPath[0] == '/') return std::nullopt;
    return ResolveHostPath(windowsPath);
}

}  // namespace

int CreateOANotifyFile(const std::string& windowsPath) {
    auto path = FlagPath(windowsPath);
    if (!path) return 0;
    // Without O_TRUNC an existing file opens with its content intact, and that counts as success.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    ::close(fd);
    return 1;
}

int ExistsOANotifyFile(const std::string& windowsPath) {
    auto path = FlagPath(windowsPath);
    if (!path) return 0;
    std::error_code ec;
    return std::filesystem::exists(*path, ec) ? 1 : 0;
}

int DeleteOANotifyFile(const std::string& windowsPath) {
    auto path = FlagPath(windowsPath);
    if (!path) return 0;
    std::error_code ec;
    std::filesystem::remove(*path, ec);
    // The answer comes from a second look at the disk because remove also reports false for a file
    // that was never there.
    return std::filesystem::exists(*path, ec) ? 0 : 1;
}

}  // namespace ostrel
