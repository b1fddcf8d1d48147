// What a long batch costs in memory:
//
// BM_BatchRss/N: `ostrel run` of an N-sample list (the demo's short LC-MS method, one
//   5 µl injection per well of two microtiter plates, round and round) against the demo's
//   simulated stack (the units of examples/sim/batch.json) served unpaced at clock speed 5000, as
//   a separate process. Resident memory of that process after sample 10 and at the last sample, and the
//   growth per sample between them (goal: flat; what a batch keeps per sample is its report line and the
//   status readings of its gradient, a few kB for this method). Skipped when the program has not been built
//   next to the bench.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run/simulated_installation.h"

namespace {

namespace fs = std::filesystem;

std::string List(int samples) {
    std::string list = "Inject Ahead=0\nSample,Data File,Inlet Method,Plate Reference,Injection Volume\n";
    for (int n = 1; n <= samples; ++n) {
        const int well = (n - 1) % 96;
        const int plate = 1 + ((n - 1) / 96) % 2;
        list += std::to_string(n) + ",C:\\Data\\Bench\\S" + std::to_string(n) + ",lcms_short,\"" +
                std::to_string(plate) + ",1:" + static_cast<char>('A' + well / 12) +
                std::to_string(1 + well % 12) + "\",5\n";
    }
    return list;
}

long RssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

void BM_BatchRss(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    const fs::path program =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "ostrel";
    if (!fs::exists(program)) return state.SkipWithError("ostrel has not been built next to the bench");
    std::string dirPattern = (fs::temp_directory_path() / "ostrel-bench-batch-XXXXXX").string();
    if (!::mkdtemp(dirPattern.data())) return state.SkipWithError("cannot make a temporary folder");
    const fs::path dir = dirPattern;
    std::ofstream(dir / "sim.json") << R"({"time_scale": 5000, "units": )" + ostrel::DemoStackUnits() + "}";
    std::ofstream(dir / "lcms_short.json") << ostrel::DemoStackMethod();
    std::ofstream(dir / "list.csv") << List(samples);
    fs::create_directories(dir / "home");

    long early = -1, last = -1;
    for (auto _ : state) {
        int out[2];
        if (::pipe(out) != 0) return state.SkipWithError("pipe");
        const std::string home = (dir / "home").string(), list = (dir / "list.csv").string(),
                          sim = (dir / "sim.json").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv("OSTREL_HOME", home.c_str(), 1);
            ::execl(program.c_str(), program.c_str(), "run", list.c_str(), "--simulate", sim.c_str(),
                    "--json", "--log", (dir / "log.jsonl").c_str(), "--report", (dir / "report.md").c_str(),
                    nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* events = ::fdopen(out[0], "r");
        char* line = nullptr;
        size_t size = 0;
        int ended = 0;
        while (::getline(&line, &size, events) > 0) {
            if (std::string(line).find("\"event\":\"sample_end\"") == std::string::npos) continue;
            ++ended;
            const long rss = RssKb(pid);
            if (ended == 10) early = rss;
            if (ended == samples) last = rss;
        }
        std::free(line);
        std::fclose(events);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || ended != samples)
            state.SkipWithError("the batch did not run to its end");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    state.counters["rss_after_10_kB"] = static_cast<double>(early);
    state.counters["rss_at_end_kB"] = static_cast<double>(last);
    state.counters["growth_kB_per_sample"] =
        samples > 10 ? static_cast<double>(last - early) / (samples - 10) : 0.0;
}

}  // namespace

BENCHMARK(BM_BatchRss)->Arg(100)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
