// What a waiting autosampler run costs, beside its goal:
//
// BM_EngineLoginHoldCpu: run time per second of wall time of the worker of a run held by the
//   host's login file (it polls for the file; goal: at most 1 ms a second).
// BM_EngineWaitForTimeCpu: the same for a worker inside a long "Wait for Time" task at time
//   scale 1.
// The worker's own run time is read from the kernel (its schedstat), so the bus and the simulator
// threads of the same process do not count.
//
// Both run against the simulator (an S48 with an L61 and a V27) in a temporary OSTREL_HOME.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "autosampler/ostrel_auto_sampler.h"
#include "host/notify_files.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"
#include "sim/dilutor_models.h"
#include "sim/sampler_models.h"
#include "sim/sim_bus.h"
#include "sim/valve_models.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using Steady = std::chrono::steady_clock;

std::set<std::string> Threads() {
    std::set<std::string> ids;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) ids.insert(task.path().filename());
    return ids;
}

// Run time of the given threads, in ms (the first field of each schedstat, ns).
double RunMs(const std::set<std::string>& ids) {
    double total = 0;
    for (const std::string& id : ids) {
        std::ifstream in(fs::path("/proc/self/task") / id / "schedstat");
        double ns = 0;
        if (in >> ns) total += ns / 1e6;
    }
    return total;
}

// Run ms of the threads per wall second over a real-time span, pumping this thread's messages.
double RunPerSecond(const std::set<std::string>& ids, std::chrono::milliseconds span) {
    const double before = RunMs(ids);
    const auto start = Steady::now();
    while (Steady::now() - start < span) platform::RealSleep(20);
    const double wall = std::chrono::duration<double>(Steady::now() - start).count();
    return (RunMs(ids) - before) / wall;
}

void SetNumber(const char* key, const char* name, uint32_t value) {
    RegistryStore::Machine().SetValue(key, name, RegValue{value});
}

// A temporary home with an S48, L61 and V27 configured against a started simulator.
struct Installation {
    Installation() {
        char pattern[] = "/tmp/ostrel-bench-XXXXXX";
        home = ::mkdtemp(pattern);
        ::setenv("OSTREL_HOME", home.c_str(), 1);
        sim.AddUnit(2, std::make_shared<sim::S48Model>());
        sim.AddUnit(3, std::make_shared<sim::L61Model>(true));
        sim.AddUnit(4, std::make_shared<sim::ValveModule>("v27"));
        started = sim.Start();
        RegistryStore::Machine().SetValue(keys::kAutoSamplerCommunication, "Comm Port",
                                          RegValue{sim.DevicePath()});
        SetNumber(keys::kAutoSamplerCommunication, "Timeout", 100);
        SetNumber(keys::kAutoSamplerCommunication, "Comms Delay", 0);
        SetNumber(keys::kAutoSamplerConfiguration, "SamplerID", 2);
        SetNumber(keys::kAutoSamplerConfiguration, "DilutorID", 3);
        SetNumber(keys::kAutoSamplerConfiguration, "ValveID", 4);
        SetNumber(keys::kAutoSamplerConfiguration, "Sampler Version", 48);
        SetNumber(keys::kAutoSamplerConfiguration, "Dilutor Version", 61);
        SetNumber(keys::kAutoSamplerConfiguration, "Valve Version", 27);
        for (const char* name :
             {"Right Inj X", "Right Inj Y", "Right Inj Z", "Left Rinse inside", "Left Rinse middle",
              "Left Rinse outside", "Left Rinse yOffset", "Left Rinse zOffset"})
            SetNumber(keys::kAutoSamplerPositions, name, 100);
    }
    ~Installation() {
        sim.Stop();
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    fs::path home;
    sim::SimBus sim;
    bool started = false;
};

void Measure(benchmark::State& state, bool loginHold) {
    Installation site;
    if (!site.started) return state.SkipWithError("no pseudo-terminal");
    if (loginHold) CreateOANotifyFile(kLoginFlagFile);
    auto* engine = new COstrelAutoSampler;
    if (!engine->Open(0)) return state.SkipWithError("engine did not open");
    COstrelMethod method;
    CSingleTask wait(task_names::kWaitForTime);
    wait.m_waitTime = 600.0f;
    method.GetTaskList().Add(wait);
    const std::set<std::string> before = Threads();
    engine->StartWithMethod(method);
    std::set<std::string> worker;
    for (const std::string& id : Threads())
        if (!before.count(id)) worker.insert(id);
    platform::RealSleep(500);  // past homing and the rinse dip
    double perSecond = 0;
    for (auto _ : state) perSecond = RunPerSecond(worker, std::chrono::seconds(3));
    engine->SetStop(1);
    engine->JoinWorker(5000);
    engine->DestroyWindow();
    DeleteOANotifyFile(kLoginFlagFile);
    state.counters["cpu_ms_per_s"] = perSecond;
    state.counters["goal_cpu_ms_per_s"] = 1.0;
}

void BM_EngineLoginHoldCpu(benchmark::State& state) {
    Measure(state, true);
}
void BM_EngineWaitForTimeCpu(benchmark::State& state) {
    Measure(state, false);
}

BENCHMARK(BM_EngineLoginHoldCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineWaitForTimeCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
