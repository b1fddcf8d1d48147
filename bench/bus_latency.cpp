// Time of one bus command through the whole bus (driver -> queue -> worker -> line -> simulator
// paced at 19200 baud 8E2 -> worker -> driver), against its line time.
//
// Line time, counted per character the master writes (12 bits at 19200 baud = 0.625 ms each).
// The port takes a written character at once and the line carries it while the master sleeps
// the communications delay, so:
//   - a character the unit answers (an echo of a buffered character, a reply character for the
//     command or an acknowledge, the echo of a connect byte) costs the delay or its round trip
//     (two character times: out and back), whichever is longer;
//   - a character nobody answers (the deselect byte 0xFF) costs the delay or one character time.
// So at Comms Delay 0 every answered character is a round trip of two character times, and at
// 50 ms every character costs the delay, as (n + 2) x delay counts a buffered command. Each
// case reports median_ms, floor_ms (that line time), ratio (median / floor) and goal_ratio, and
// its label states the count. Goal: at delay 0, ratio at most 1.10.
//
// BM_FourThreads: four threads queueing at once; the time per command is the batch time divided
// by the commands in it. BM_IdleBusCpu: CPU time the process uses per second of wall time while
// a bus object with an open port sits idle (no simulator running); goal at most 0.2 ms a second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus/ostrel.h"
#include "bus/ostrel_comms.h"
#include "bus/serial_comm.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"
#include "sim/scripted_unit.h"
#include "sim/sim_bus.h"

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

constexpr int kBaud = 19200;
constexpr int kBitsPerChar = 12;  // start + 8 data + even parity + 2 stop
constexpr double kCharMs = 1000.0 * kBitsPerChar / kBaud;
constexpr const char* kReply = "12345";     // immediate 'P': written P + 4 acknowledges, 5 received
constexpr const char* kBuffered = "F1000";  // framed LF F1000 CR: 7 written, 7 echoed

// A private OSTREL_HOME for the whole run.
struct BenchHome {
    BenchHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-bench-XXXXXX").string();
        if (char* made = ::mkdtemp(tmpl.data())) path = made;
        ::setenv("OSTREL_HOME", path.c_str(), 1);
        ::setenv("USERPROFILE", path.c_str(), 1);
    }
    ~BenchHome() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

BenchHome& Home() {
    static BenchHome home;
    return home;
}

void SetNumber(const char* key, const char* name, uint32_t value) {
    RegistryStore::Machine().SetValue(key, name, RegValue{value});
}

// A simulator with four scripted pumps (IDs 1..4) and a bus opened on it with the given delay.
struct Rig {
    explicit Rig(int commsDelay) {
        Home();
        SetNumber(kCommsKey, "Timeout", 500);
        SetNumber(kCommsKey, "Comms Delay", static_cast<uint32_t>(commsDelay));
        SetNumber(kCommsKey, "Baud Rate", kBaud);
        const char* pumpKey = keys::kPumpConfiguration;
        const char* names[] = {"PumpAID", "PumpBID", "PumpCID", "PumpDID"};
        for (int i = 0; i < 4; ++i) {
            SetNumber(pumpKey, names[i], static_cast<uint32_t>(i + 1));
            auto unit = std::make_shared<sim::ScriptedUnit>();
            unit->SetReply('P', kReply);
            sim.AddUnit(i + 1, unit);
        }
        sim.SetPacing(kBaud, kBitsPerChar);
        ok = sim.Start();
        std::string port = sim.DevicePath();
        ok = ok && bus.OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr) == 1;
    }
    sim::SimBus sim;
    COstrelComms bus;
    bool ok = false;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// What a command puts on the line.
struct LineCount {
    int answered = 0;    // characters written that the unit answers with one character
    int unanswered = 0;  // characters written that nobody answers (the deselect byte)
};

double FloorMs(const LineCount& c, int delay) {
    return c.answered * std::max<double>(delay, 2 * kCharMs) +
           c.unanswered * std::max<double>(delay, kCharMs);
}

std::string Describe(const LineCount& c, int delay) {
    char text[160];
    std::snprintf(text, sizeof text, "%d answered + %d unanswered chars at %.3f ms, delay %d ms", c.answered,
                  c.unanswered, kCharMs, delay);
    return text;
}

void Report(benchmark::State& state, const std::vector<double>& samples, const LineCount& count, int delay) {
    const double floorMs = FloorMs(count, delay);
    double median = Median(samples);
    state.counters["median_ms"] = median;
    state.counters["floor_ms"] = floorMs;
    state.counters["ratio"] = floorMs > 0 ? median / floorMs : 0;
    if (delay == 0) state.counters["goal_ratio"] = 1.10;
    state.SetLabel(Describe(count, delay));
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_Immediate(benchmark::State& state) {
    const int delay = static_cast<int>(state.range(0));
    Rig rig(delay);
    if (!rig.ok) return state.SkipWithError("simulator or port did not start");
    COstrel driver;
    driver.Attach(&rig.bus, "bench");
    driver.SendImmediate('P', PUMPA);  // selects the unit once, outside the timing
    driver.TakeReply();
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = Clock::now();
        driver.SendImmediate('P', PUMPA);
        benchmark::DoNotOptimize(driver.TakeReply());
        samples.push_back(MsSince(start));
    }
    // 'P' and 4 acknowledges, each answered by one reply character.
    Report(state, samples, LineCount{static_cast<int>(std::string(kReply).size()), 0}, delay);
}

// Every command to another unit than the last: the deselect byte, the connect byte and its echo
// come first.
void BM_ImmediateWithConnect(benchmark::State& state) {
    const int delay = static_cast<int>(state.range(0));
    Rig rig(delay);
    if (!rig.ok) return state.SkipWithError("simulator or port did not start");
    COstrel driver;
    driver.Attach(&rig.bus, "bench");
    int k = 0;
    std::vector<double> samples;
    for (auto _ : state) {
        const BusUnit unit = (k++ % 2) ? PUMPB : PUMPA;
        auto start = Clock::now();
        driver.SendImmediate('P', unit);
        benchmark::DoNotOptimize(driver.TakeReply());
        samples.push_back(MsSince(start));
    }
    Report(state, samples, LineCount{static_cast<int>(std::string(kReply).size()) + 1, 1}, delay);
}

void BM_Buffered(benchmark::State& state) {
    const int delay = static_cast<int>(state.range(0));
    Rig rig(delay);
    if (!rig.ok) return state.SkipWithError("simulator or port did not start");
    COstrel driver;
    driver.Attach(&rig.bus, "bench");
    driver.SendBuffered(kBuffered, PUMPA);
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = Clock::now();
        driver.SendBuffered(kBuffered, PUMPA);
        samples.push_back(MsSince(start));
    }
    // LF, the text, CR: each echoed.
    Report(state, samples, LineCount{static_cast<int>(std::string(kBuffered).size()) + 2, 0}, delay);
}

// Four threads, each its own pump, buffered commands; switching units costs a connect each time
// the bus changes hands (0xFF, connect byte and its echo), which the floor counts too.
void BM_FourThreads(benchmark::State& state) {
    const int delay = static_cast<int>(state.range(0));
    constexpr int kThreads = 4, kPerThread = 5;
    Rig rig(delay);
    if (!rig.ok) return state.SkipWithError("simulator or port did not start");
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                COstrel driver;
                driver.Attach(&rig.bus, "bench");
                for (int k = 0; k < kPerThread; ++k)
                    driver.SendBuffered(kBuffered, static_cast<BusUnit>(PUMPA + t));
            });
        }
        for (auto& th : threads) th.join();
        samples.push_back(MsSince(start) / (kThreads * kPerThread));
    }
    // Worst case every command changes unit: 0xFF and the connect byte are written first.
    const int n = static_cast<int>(std::string(kBuffered).size()) + 2;
    Report(state, samples, LineCount{n + 1, 1}, delay);
    state.counters["floor_ms_same_unit"] = FloorMs(LineCount{n, 0}, delay);
    state.counters.erase("goal_ratio");  // several threads: the hand-overs are part of the figure
}

void BM_IdleBusCpu(benchmark::State& state) {
    Home();
    SetNumber(kCommsKey, "Comms Delay", 50);
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return state.SkipWithError("no pseudo-terminal");
    }
    std::string port = ::ptsname(master);
    double cpuMsPerSecond = 0;
    {
        COstrelComms bus;
        bus.OpenPort(nullptr, &port, CFile::modeReadWrite, nullptr);
        for (auto _ : state) {
            rusage before{}, after{};
            ::getrusage(RUSAGE_SELF, &before);
            auto start = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            double wall = MsSince(start) / 1000.0;
            ::getrusage(RUSAGE_SELF, &after);
            auto ms = [](const rusage& r) {
                return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
                       (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
            };
            cpuMsPerSecond = (ms(after) - ms(before)) / wall;
        }
    }
    ::close(master);
    state.counters["cpu_ms_per_s"] = cpuMsPerSecond;
    state.counters["goal_cpu_ms_per_s"] = 0.2;
}

BENCHMARK(BM_Immediate)->Arg(0)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Immediate)->Arg(5)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Immediate)->Arg(50)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImmediateWithConnect)->Arg(0)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImmediateWithConnect)->Arg(50)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Buffered)->Arg(0)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Buffered)->Arg(5)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Buffered)->Arg(50)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FourThreads)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FourThreads)->Arg(5)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FourThreads)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleBusCpu)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
