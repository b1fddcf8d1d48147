// What the simulator costs while it serves, each figure beside its goal:
//
// BM_IdleSimCpu: CPU time a simulator with pumps, an arm, a dilutor and the contact unit uses
//   per second of wall time while nobody talks to it (in-process; goal: at most 0.5 ms a second).
// BM_IdleOstrelSimCpu: the same for a standalone `ostrel sim` process serving
//   examples/sim/two_pumps.json, read from the kernel's per-thread run times (skipped when the
//   program has not been built next to the bench).
// BM_AnswerTime: at 19200 baud 8E2 (0.625 ms a character), the time from the master writing a
//   character of a buffered line to its echo arriving, against two character times (the
//   character in, its echo out; goal: the median at most 1.05 times that). The simulator takes
//   the pseudo-terminal's own delay off, so single answers can come a few microseconds early.
// BM_LongRunRss: the traffic of a 10-hour gradient (one flow command and one pressure read per
//   pump and simulated second on two pumps, a contact pulse a minute) served unpaced; resident
//   memory at start, after 1, 5 and 10 simulated hours (goal: flat once the logs have filled,
//   at 10 h no more than 1 % above 5 h).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/talbus_framing.h"
#include "process_times.h"
#include "sim/master_line.h"
#include "sim/model_registry.h"
#include "sim/sim_bus.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
namespace talbus = ostrel::platform::talbus;
using Steady = std::chrono::steady_clock;
using ostrel::bench::ProcessRunMs;

constexpr int kBaud = 19200;
constexpr int kBitsPerChar = 12;
constexpr double kCharMs = 1000.0 * kBitsPerChar / kBaud;

const fs::path kSourceDir = OSTREL_SOURCE_DIR;

double CpuMs() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

double ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

// The master's side: the slave device, raw.
class Master : public sim::MasterLine {
  public:
    using MasterLine::MasterLine;

    bool Connect(int id) {
        Write(talbus::kDeselectAll);
        Write(static_cast<uint8_t>(talbus::ConnectByte(id)));
        return Read() == talbus::ConnectByte(id);
    }
    std::string Immediate(char c) {
        talbus::ReplyDecoder decoder;
        Write(static_cast<uint8_t>(c));
        while (auto b = Read()) {
            decoder.Feed(*b);
            if (decoder.EndOfReply()) break;
            if (!decoder.Reply().empty()) Write(talbus::kAcknowledge);
        }
        return decoder.Reply();
    }
    bool Buffered(const std::string& text) {
        for (char c : talbus::BufferedFrame(text)) {
            Write(static_cast<uint8_t>(c));
            if (Read() != static_cast<uint8_t>(c)) return false;
        }
        return true;
    }
};

// Pumps at 1 and 2, an S48 arm at 5, an L62 dilutor at 6, the contact unit at 63.
void AddUnits(sim::SimBus& bus) {
    const sim::ModelRegistry& models = sim::ModelRegistry::Builtin();
    bus.AddUnit(1, models.Create("P84", nlohmann::json::object()));
    bus.AddUnit(2, models.Create("P71", nlohmann::json::object()));
    bus.AddUnit(5, models.Create("S48", nlohmann::json::object()));
    bus.AddUnit(6, models.Create("l62", {{"initialised", true}}));
    bus.AddUnit(63, models.Create("contacts", nlohmann::json::object()));
}

void BM_IdleSimCpu(benchmark::State& state) {
    sim::SimBus bus;
    AddUnits(bus);
    bus.SetPacing(kBaud, kBitsPerChar);
    if (!bus.Start()) return state.SkipWithError("no pseudo-terminal");
    Master master(bus.DevicePath());
    // Some work first (an arm move, a pulse), then nothing.
    master.Connect(5);
    master.Buffered("X100/100");
    master.Connect(63);
    master.Buffered("P110");
    bus.WaitIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double perSecond = 0;
    for (auto _ : state) {
        const double before = CpuMs();
        const auto start = Steady::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double wall = std::chrono::duration<double>(Steady::now() - start).count();
        perSecond = (CpuMs() - before) / wall;
    }
    state.counters["cpu_ms_per_s"] = perSecond;
    state.counters["goal_cpu_ms_per_s"] = 0.5;
}

void BM_IdleOstrelSimCpu(benchmark::State& state) {
    const fs::path program =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "ostrel";
    const fs::path config = kSourceDir / "examples" / "sim" / "two_pumps.json";
    if (!fs::exists(program)) return state.SkipWithError("ostrel is not built next to the bench");
    double perSecond = 0;
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::execl(program.c_str(), program.c_str(), "sim", config.c_str(), "--quiet",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));  // past its start-up
        const std::optional<double> before = ProcessRunMs(pid);
        const auto start = Steady::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const std::optional<double> after = ProcessRunMs(pid);
        const double wall = std::chrono::duration<double>(Steady::now() - start).count();
        ::kill(pid, SIGINT);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!before || !after) return state.SkipWithError("cannot read the run times of ostrel sim");
        perSecond = (*after - *before) / wall;
    }
    state.counters["cpu_ms_per_s"] = perSecond;
    state.counters["goal_cpu_ms_per_s"] = 0.5;
}

void BM_AnswerTime(benchmark::State& state) {
    sim::SimBus bus;
    AddUnits(bus);
    bus.SetPacing(kBaud, kBitsPerChar);
    if (!bus.Start()) return state.SkipWithError("no pseudo-terminal");
    Master master(bus.DevicePath());
    if (!master.Connect(2)) return state.SkipWithError("unit 2 did not answer");
    std::vector<double> samples;
    const std::string frame = talbus::BufferedFrame("s05000");
    for (auto _ : state) {
        for (char c : frame) {
            const auto start = Steady::now();
            master.Write(static_cast<uint8_t>(c));
            if (!master.Read()) return state.SkipWithError("no echo");
            samples.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
        }
    }
    std::sort(samples.begin(), samples.end());
    const double floorMs = 2 * kCharMs;
    const double median = samples[samples.size() / 2];
    const double p95 = samples[samples.size() * 95 / 100];
    state.counters["floor_ms"] = floorMs;
    state.counters["min_ms"] = samples.front();
    state.counters["median_ms"] = median;
    state.counters["p95_ms"] = p95;
    state.counters["ratio"] = median / floorMs;
    state.counters["ratio_p95"] = p95 / floorMs;
    state.counters["goal_ratio"] = 1.05;
}

void BM_LongRunRss(benchmark::State& state) {
    constexpr int kSeconds = 10 * 3600;
    for (auto _ : state) {
        sim::SimBus bus;
        AddUnits(bus);
        if (!bus.Start()) return state.SkipWithError("no pseudo-terminal");
        Master master(bus.DevicePath());
        double at[4] = {ResidentKb(), 0, 0, 0};
        char text[16];
        for (int second = 1; second <= kSeconds; ++second) {
            const int flow = 1000 + second % 9000;
            master.Connect(1);
            std::snprintf(text, sizeof text, "FBF%d,0,0,0,0", flow);
            master.Buffered(text);
            master.Immediate('Q');
            master.Connect(2);
            std::snprintf(text, sizeof text, "s%d", flow);
            master.Buffered(text);
            master.Immediate('Q');
            if (second % 60 == 0) {
                master.Connect(63);
                master.Buffered("P110");
            }
            if (second == 3600) at[1] = ResidentKb();
            if (second == 5 * 3600) at[2] = ResidentKb();
        }
        bus.WaitIdle();
        at[3] = ResidentKb();
        state.counters["rss_start_kb"] = at[0];
        state.counters["rss_1h_kb"] = at[1];
        state.counters["rss_5h_kb"] = at[2];
        state.counters["rss_10h_kb"] = at[3];
        state.counters["growth_5h_to_10h_pct"] = at[2] > 0 ? 100.0 * (at[3] - at[2]) / at[2] : 0;
        state.counters["goal_growth_pct"] = 1.0;
        state.counters["wire_bytes_dropped"] = static_cast<double>(bus.WireBytesDropped());
    }
}

BENCHMARK(BM_IdleSimCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdleOstrelSimCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnswerTime)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LongRunRss)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
