// How late the gradient's flow commands reach the pumps while a host shows live status, on a line
// with the installation's default settings (19200 baud 8E2, a communications delay of 50 ms after
// each character, read time-out 500 ms), against the simulator paced at that line rate, at clock
// speed 1.
//
// Two P71 pumps run a 30-second ramp from all A to all B at 1 ml/min (a new flow for both pumps
// at every step), with the pressure watched, while the run library's host loop reads status as
// `ostrel pump run` does. Each flow command's lateness is the time from its step (k whole seconds
// after the run's start instant) to the moment the pump has the whole command; the step a command
// belongs to is found from its value, which on this ramp is different at every step.
//
// Counters: p50_ms, p95_ms, max_ms (lateness; goal: p95 within 1000 ms), commands (flow commands
// of the ramp that went out), steps_missed (steps whose value never went out: a later step
// overtook it), end_late_ms (the run saying it is over, after its stop time; goal within 1000 ms:
// the last step comes a second after the stop time and the initial flows are handed back
// first), display_gap_ms
// (the longest time between two status lines; goal at most 5000 ms), status_reads. The second case
// runs the same gradient with no status read until the end: what the line allows at best.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bus/comms_objects.h"
#include "bus/serial_comm.h"
#include "host/config_pages.h"
#include "host/inlet_utilities.h"
#include "host/pump_connect.h"
#include "platform/clock.h"
#include "pumps/ostrel_control_events.h"
#include "pumps/ostrel_control_pump.h"
#include "pumps/ostrel_single_head_pump.h"
#include "run/pump_run_loop.h"
#include "sim/contact_unit.h"
#include "sim/pump_models.h"
#include "sim/sim_bus.h"

namespace {

using namespace ostrel;
using SteadyClock = std::chrono::steady_clock;

constexpr int kRampSeconds = 30;
constexpr const char* kMethod = R"({"format": "ostrel-method", "version": 1,
  "initial": {"flow": 1.0, "stopTime": 0.55, "percentA": 100},
  "gradient": [{"time": 0, "flow": 1.0, "percentA": 100},
               {"time": 0.5, "flow": 1.0, "percentA": 0, "percentB": 100}],
  "pressure": {"lowerLimit": 0, "upperLimit": 400, "monitoring": true}})";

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

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Flow command value of each pump at each step of the method, as the controller computes it.
std::map<std::pair<int, int>, int> StepOfValue(const std::string& methodFile) {
    std::map<std::pair<int, int>, int> steps;
    COstrelControlEvents events;
    COstrelPumpStatus status;
    int gradientCount = 0, eventCount = 0, gradientIndex = -1, eventIndex = -1;
    events.PrepareRun(methodFile, status, gradientCount, eventCount);
    for (int k = 1; k <= kRampSeconds + 5; ++k) {
        const float t = static_cast<float>(k) * 0.016666668f;
        events.Advance(t, gradientIndex, eventIndex, status);
        events.Interpolate(t, status);
        for (int pump = 0; pump < 2; ++pump) {
            const int value = COstrelSingleHeadPump::FlowCommandValue(status.m_flow[pump], 10);
            steps.emplace(std::make_pair(pump + 1, value), k);  // the first step with the value
        }
    }
    return steps;
}

void BM_GradientLateness(benchmark::State& state) {
    BenchHome home;
    Clock::SetTimeScale(1);
    sim::SimBus bus;
    bus.AddUnit(1, std::make_shared<sim::SingleHeadPumpModel>("P71", 10));
    bus.AddUnit(2, std::make_shared<sim::SingleHeadPumpModel>("P71", 10));
    bus.AddUnit(sim::ContactUnit::kTalbusId, std::make_shared<sim::ContactUnit>());
    bus.SetPacing(19200, 12);

    // Each flow command as the pump has it: unit, value, system ticks.
    struct Arrival {
        int unit;
        int value;
        uint32_t ticks;
    };
    std::mutex mutex;
    std::vector<Arrival> arrivals;
    bus.SetEventListener([&](const std::string& event) {
        int unit = 0, value = 0;
        if (std::sscanf(event.c_str(), "unit %d buffered \"s%d\"", &unit, &value) == 2) {
            std::lock_guard lock(mutex);
            arrivals.push_back({unit, value, Clock::Ticks()});
        }
    });
    if (!bus.Start()) {
        state.SkipWithError("cannot start the simulator");
        return;
    }

    CCommsPage::WriteDefaults();
    const std::string comms = kCommsKey;
    WriteRegistryPath(comms + "\\Comm Port", bus.DevicePath());
    WriteRegistryPath(comms + "\\Comms Delay", 50);
    WriteRegistryPath(comms + "\\Timeout", 500);
    CPumpConfig::WriteDefaults();
    const std::string pumps = kPumpConfigurationKey;
    WriteRegistryPath(pumps + "\\PumpAPiston", "10M1");
    WriteRegistryPath(pumps + "\\PumpBPiston", "10M1");
    const std::string method = (home.path / "ramp.json").string();
    std::ofstream(method) << kMethod;
    const auto stepOfValue = StepOfValue(method);

    for (auto _ : state) {
        {
            std::lock_guard lock(mutex);
            arrivals.clear();
        }
        COstrelControlPump pump;
        pump.InitialisePumps();
        pump.LoadMethod(method);
        pump.StartMethod();
        std::vector<SteadyClock::time_point> shown;
        PumpRunSettings settings;
        if (state.range(0) == 0) {
            // The floor: the gradient alone on the line, no status read until the run's end.
            settings.minStatusIntervalMs = 3600000;
            settings.maxStatusIntervalMs = 3600000;
        }
        PumpRunLoop loop(pump, settings);
        uint32_t ended = 0;  // when the run said it was over
        loop.Run(
            [&] {
                if (!ended && !pump.MethodRunning()) ended = Clock::Ticks();
                return false;
            },
            [&](const PumpRunView&) {
                shown.push_back(SteadyClock::now());
                return true;
            });
        if (!ended) ended = Clock::Ticks();
        pump.CloseDownComms();

        const uint32_t start = pump.RunStartTicks();
        std::vector<double> lateness;
        std::map<int, int> seenSteps;
        {
            std::lock_guard lock(mutex);
            std::set<std::pair<int, int>> counted;
            for (const Arrival& a : arrivals) {
                // The run's own commands only (close-down stops the pumps with values the ramp
                // also has), each the first time it goes out.
                if (static_cast<int32_t>(a.ticks - ended) > 0) continue;
                auto it = stepOfValue.find({a.unit, a.value});
                if (it == stepOfValue.end() || it->second > kRampSeconds) continue;
                if (!counted.insert({a.unit, a.value}).second) continue;
                const double due = static_cast<double>(start) + it->second * 1000.0;
                lateness.push_back(static_cast<double>(a.ticks) - due);
                ++seenSteps[it->second];
            }
        }
        double gap = 0;
        for (size_t i = 1; i < shown.size(); ++i)
            gap = std::max(gap, std::chrono::duration<double, std::milli>(shown[i] - shown[i - 1]).count());
        const double stopMs = 0.55 * 60000.0;
        state.counters["p50_ms"] = Percentile(lateness, 0.50);
        state.counters["p95_ms"] = Percentile(lateness, 0.95);
        state.counters["max_ms"] = Percentile(lateness, 1.0);
        state.counters["commands"] = static_cast<double>(lateness.size());
        state.counters["steps_missed"] =
            static_cast<double>(kRampSeconds - static_cast<int>(seenSteps.size()));
        state.counters["end_late_ms"] = static_cast<double>(ended - start) - stopMs;
        state.counters["display_gap_ms"] = gap;
        state.counters["status_reads"] = static_cast<double>(shown.size());
        std::printf(
            "%s: flow command lateness: p50 %.0f ms, p95 %.0f ms (goal <= 1000), max %.0f ms; "
            "%zu commands, %d steps never sent; run end %.0f ms after the stop time (goal <= 1000); "
            "longest display gap %.0f ms (goal <= 5000)\n",
            state.range(0) ? "live status" : "gradient alone", Percentile(lateness, 0.5),
            Percentile(lateness, 0.95), Percentile(lateness, 1.0), lateness.size(),
            kRampSeconds - static_cast<int>(seenSteps.size()), static_cast<double>(ended - start) - stopMs,
            gap);
    }
    bus.Stop();
}

// Arg 1: live status as `ostrel pump run` reads it; arg 0: the gradient alone (the line's floor).
BENCHMARK(BM_GradientLateness)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
