// What keeping the batch log costs the batch's own thread, the thread that also handles the
// messages the bus workers send to the host's windows:
//
// BM_BatchLogWrite: time on the calling thread of one BatchLog::Write of a status event (the
//   batch's most frequent event, about 900 bytes), in a file in $TMPDIR.
// BM_BatchLogSampleBoundary: a sample's worth of events (sample_start, 40 status events,
//   injected, acquisition_start and _end, sample_end), then the wait until all of them are on disk,
//   as the batch waits before it starts the next sample's injection.
//
// Counters: "fsyncs" (per iteration) and "caller_us" (time the caller spent per event).
//
// On the development machine (ext4 on a virtual disk): BM_BatchLogWrite took 641 us of the
// caller's time per event while each line was forced to disk on the caller's thread, 12 to 23 us
// with the log's own thread forcing it; a sample's 45 events cost 2 fdatasyncs instead of 45.
// In a one-sample `ostrel run --speed 20` (strace -f) the batch's thread made no fsync for the
// log (48 before); the log's thread made 46 fdatasyncs.
#include "run/batch_log.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

ostrel::BatchEvent StatusEvent(int sample) {
    ostrel::BatchEvent e;
    e.event = ostrel::batch_event::kStatus;
    e.time = "2026-12-24T06:46:51";
    e.t = 95.012;
    e.sample = sample;
    e.data = {{"index", 1},
              {"count", 3},
              {"task", "Rinse Outside Needle: drawing"},
              {"acquiring", true},
              {"autosampler", {{"running", true}, {"paused", false}, {"error", false}, {"text", ""}}},
              {"pump",
               {{"flow", 1.0},
                {"percent", {{"A", 59.0}, {"B", 41.0}, {"C", 0.0}, {"D", 0.0}}},
                {"pressure", 37.0},
                {"on", true},
                {"running", true},
                {"time_min", 0.25}}},
              {"uv", {{"lamp", true}}},
              {"error", ""}};
    return e;
}

std::filesystem::path TempFile(const char* name) {
    const char* dir = ::getenv("TMPDIR");
    std::filesystem::path folder = dir && *dir ? dir : "/tmp";
    return folder / (std::string("ostrel-bench-") + std::to_string(::getpid()) + "-" + name);
}

void BM_BatchLogWrite(benchmark::State& state) {
    const auto file = TempFile("write.log.jsonl");
    std::filesystem::remove(file);
    ostrel::BatchLog log;
    if (!log.Open(file)) {
        state.SkipWithError(log.Error().c_str());
        return;
    }
    const ostrel::BatchEvent e = StatusEvent(1);
    for (auto _ : state) {
        if (!log.Write(e)) {
            state.SkipWithError(log.Error().c_str());
            break;
        }
    }
    log.Close();
    std::filesystem::remove(file);
}
BENCHMARK(BM_BatchLogWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BatchLogSampleBoundary(benchmark::State& state) {
    const auto file = TempFile("sample.log.jsonl");
    std::filesystem::remove(file);
    ostrel::BatchLog log;
    if (!log.Open(file)) {
        state.SkipWithError(log.Error().c_str());
        return;
    }
    ostrel::BatchEvent start = StatusEvent(1), other = StatusEvent(1);
    start.event = ostrel::batch_event::kSampleStart;
    other.data = {{"complete", true}};
    const ostrel::BatchEvent status = StatusEvent(1);
    double callerSeconds = 0;
    int events = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        log.Write(start);
        for (int i = 0; i < 40; ++i) log.Write(status);
        for (const char* name : {ostrel::batch_event::kInjected, ostrel::batch_event::kAcquisitionStart,
                                 ostrel::batch_event::kAcquisitionEnd, ostrel::batch_event::kSampleEnd}) {
            other.event = name;
            log.Write(other);
        }
        callerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        events += 45;
        if (!log.WaitSynced(log.Written(), 10000)) {
            state.SkipWithError("the log did not reach the disk within 10 s");
            break;
        }
    }
    state.counters["caller_us"] = events ? callerSeconds * 1e6 / events : 0;
    state.counters["fsyncs"] =
        benchmark::Counter(static_cast<double>(log.Syncs()), benchmark::Counter::kAvgIterations);
    log.Close();
    std::filesystem::remove(file);
}
BENCHMARK(BM_BatchLogSampleBoundary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
