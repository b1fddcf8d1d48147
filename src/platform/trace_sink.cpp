/*
 * Hands each trace line to the one process-wide sink, or to stderr on request when none is set.
 */
#include "platform/trace_sink.h"

#include <cstdlib>
#include <iostream>
#include <mutex>

namespace ostrel::platform {
namespace {
std::mutex g_sinkMutex;
TraceSink g_sink;
}  // namespace

void SetTraceSink(TraceSink sink) {
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

void PlatformTrace(const std::string& line) {
    TraceSink sink;
    {
        // Copied under the lock and called outside it, so a sink may itself trace or replace the
        // sink.
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink) {
        sink(line);
    } else if (std::getenv("OSTREL_VERBOSE")) {
        std::cerr << line << (line.empty() || line.back() != '\n' ? "\n" : "");
    }
}

}  // namespace ostrel::platform
