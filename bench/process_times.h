#pragma once
// What the benches read of a program they run as a separate process.
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace ostrel::bench {

// Run time of every thread of a process, in ms (the first field of each task's schedstat, ns).
inline std::optional<double> ProcessRunMs(pid_t pid) {
    namespace fs = std::filesystem;
    std::error_code ec;
    double total = 0;
    bool any = false;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) {
            total += ns / 1e6;
            any = true;
        }
    }
    if (!any) return std::nullopt;
    return total;
}

}  // namespace ostrel::bench
