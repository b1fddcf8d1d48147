// The host's work per character on the line, and how full it keeps the line, each figure beside
// its goal and the line's floor, from whole `ostrel` runs against the simulator:
//
// BM_OneSampleBatch: `ostrel run` of the first sample of examples/batch/three_samples.csv against
//   examples/sim/batch.json (paced at 19200 baud 8E2, 0.625 ms a character; "\Comms Delay" 0) at
//   --speed 20, twice:
//   - traced (--trace FILE --trace-ms): the characters on the line, both ways, counted from the
//     trace (a connect attempt: 0xFF, the connect byte and its echo; a buffered command: LF, text,
//     CR and their echoes; an immediate command: the command and its acknowledges and as many
//     reply characters); and line_busy_pct: the line time of the commands between the sample's
//     autosampler worker starting and the connect of the contact unit that pulses the inject
//     contacts, against that time by the trace's clock. A command's line time is its floor: two
//     character times for every character the unit answers (out and back), one for the 0xFF
//     nobody answers. Goal 95 %, floor 100 %.
//   - untraced: syscalls_per_char, every system call of the process (host and simulator threads
//     together), counted by the kernel's syscall tracepoint, per character of the traced run
//     (goal at most 5; floor 3.5: the master's write, wait and read and the simulator's wait,
//     read, paced sleep and write for each character and its echo); cpu_us_per_char, the
//     process's CPU time per character (goal at most 37, half the 74 measured before);
//     waits_per_char, the voluntary context switches of all its threads (each a wait that slept)
//     per character (floor 1.5: the master's wait for the echo and the simulator's waits for the
//     character and for its paced answer, for each character and its echo), a figure the
//     machine's load changes little, unlike the CPU time.
//   The batch's own files (log, report, registry writes) count in both; see docs/performance.md.
// BM_PumpRunCpu: `ostrel pump run examples/methods/pump_gradient.json --simulate
//   examples/sim/two_pumps.json --speed 1`: CPU time per second of wall time from its 5th to its
//   25th second, from the kernel's per-thread run times (goal under 3 ms a second).
//
// Each case is skipped with a message when ostrel is not built next to the bench; the syscall
// count is left out (-1) where the kernel does not let this process count them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_times.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using ostrel::bench::ProcessRunMs;

const fs::path kSourceDir = OSTREL_SOURCE_DIR;
constexpr double kCharMs = 1000.0 * 12 / 19200;  // 8E2 at 19200 baud

fs::path Program() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "ostrel";
}

// A private OSTREL_HOME for one case, removed after it.
struct Home {
    Home() {
        std::string tmpl = (fs::temp_directory_path() / "ostrel-line-XXXXXX").string();
        if (char* made = ::mkdtemp(tmpl.data())) path = made;
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// The kernel's count of system calls entered by a process and all its threads, opened on a
// child before it starts its program; -1 when it cannot be counted here.
int OpenSyscallCounter(pid_t pid) {
    std::ifstream idFile("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id");
    if (!idFile) idFile.open("/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id");
    uint64_t id = 0;
    if (!(idFile >> id)) return -1;
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.config = id;
    attr.disabled = 1;
    attr.enable_on_exec = 1;
    attr.inherit = 1;
    attr.sample_period = 0;
    return static_cast<int>(::syscall(SYS_perf_event_open, &attr, pid, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

struct RunResult {
    bool ok = false;
    int exitCode = -1;
    double cpuMs = 0;  // user + system time of the whole process
    long long syscalls = -1;
    long long waits = 0;  // voluntary context switches of all its threads: each a wait that slept
};

// Runs ostrel with args in home (its output to a file there), counting its system calls.
RunResult RunOstrel(const Home& home, const std::vector<std::string>& args) {
    RunResult result;
    int go[2];
    if (::pipe(go) != 0) return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(go[1]);
        char c;
        while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::setenv("OSTREL_HOME", home.path.c_str(), 1);
        ::setenv("USERPROFILE", home.path.c_str(), 1);
        const int out = ::open((home.path / "output.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, 0);
        if (::chdir(home.path.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        const std::string program = Program().string();
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(go[0]);
    const int counter = pid > 0 ? OpenSyscallCounter(pid) : -1;
    [[maybe_unused]] ssize_t w = ::write(go[1], "g", 1);
    ::close(go[1]);
    if (pid < 0) return result;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return result;
    result.ok = true;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    result.waits = usage.ru_nvcsw;
    if (counter >= 0) {
        uint64_t count = 0;
        if (::read(counter, &count, sizeof count) == sizeof count)
            result.syscalls = static_cast<long long>(count);
        ::close(counter);
    }
    return result;
}

// What a trace says went on the line.
struct TraceFigures {
    long long lines = 0;
    long long characters = 0;  // both ways
    double windowMs = 0;       // the sample's autosampler worker start to the inject contacts
    double busyMs = 0;         // line time of the commands in that window
};

// Seconds of the day of a trace line's time ("... 10:01:52.337 - text"); nullopt without one.
std::optional<double> TraceSeconds(const std::string& line, std::string* text) {
    const size_t sep = line.find(" - ");
    if (sep == std::string::npos) return std::nullopt;
    const size_t space = line.rfind(' ', sep - 1);
    int h = 0, m = 0;
    double s = 0;
    if (std::sscanf(line.c_str() + space + 1, "%d:%d:%lf", &h, &m, &s) != 3) return std::nullopt;
    *text = line.substr(sep + 3);
    return h * 3600.0 + m * 60 + s;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

TraceFigures ReadTrace(const fs::path& file) {
    TraceFigures f;
    std::ifstream in(file);
    bool inWindow = false, windowDone = false, immediate = false;
    double start = 0, lastSeconds = 0, dayOffset = 0;
    for (std::string line; std::getline(in, line);) {
        ++f.lines;
        std::string text;
        std::optional<double> seconds = TraceSeconds(line, &text);
        if (!seconds) continue;
        if (*seconds + dayOffset < lastSeconds) dayOffset += 86400;  // past midnight
        const double t = *seconds + dayOffset;
        lastSeconds = t;
        double answered = 0, unanswered = 0;
        if (StartsWith(text, "Attempting to connect to machine id")) {
            if (inWindow && text.find("machine id 191 ") != std::string::npos) {
                f.windowMs = (t - start) * 1000;
                inWindow = false;
                windowDone = true;
            }
            unanswered = 1;  // 0xFF
            answered = 1;    // the connect byte and its echo
        } else if (StartsWith(text, "Connect returned no value")) {
            answered = -1;
            unanswered = 1;
        } else if (StartsWith(text, "Transmitting Buffered Command  - ")) {
            immediate = false;
            answered =
                static_cast<double>(text.size() - std::strlen("Transmitting Buffered Command  - ")) + 2;
        } else if (StartsWith(text, "Transmitting Immediate Command - ")) {
            immediate = true;
        } else if (StartsWith(text, "Received Command               - ") && immediate) {
            immediate = false;
            answered = static_cast<double>(text.size() - std::strlen("Received Command               - "));
        } else if (!windowDone && !inWindow &&
                   text.find("Info : Created Worker Thread") != std::string::npos) {
            inWindow = true;
            start = t;
        }
        f.characters += static_cast<long long>(2 * answered + unanswered);
        if (inWindow) f.busyMs += answered * 2 * kCharMs + unanswered * kCharMs;
    }
    return f;
}

void WriteOneSampleList(const Home& home) {
    fs::copy_file(kSourceDir / "examples" / "batch" / "lcms_short.json", home.path / "lcms_short.json");
    std::ifstream in(kSourceDir / "examples" / "batch" / "three_samples.csv");
    std::ofstream out(home.path / "one.csv");
    int samples = 0;
    for (std::string line; std::getline(in, line);) {
        const bool sample = !line.empty() && line[0] >= '0' && line[0] <= '9';
        if (sample && samples++ > 0) continue;
        out << line << '\n';
    }
}

void BM_OneSampleBatch(benchmark::State& state) {
    if (!fs::exists(Program())) return state.SkipWithError("ostrel is not built next to the bench");
    const std::string config = (kSourceDir / "examples" / "sim" / "batch.json").string();
    TraceFigures trace;
    RunResult plain;
    for (auto _ : state) {
        Home traced;
        WriteOneSampleList(traced);
        const fs::path traceFile = traced.path / "batch.trace";
        RunResult run = RunOstrel(traced, {"run", "one.csv", "--simulate", config, "--speed", "20",
                                           "--no-input", "--trace", traceFile.string(), "--trace-ms"});
        if (!run.ok || run.exitCode != 0) return state.SkipWithError("the traced batch did not end well");
        trace = ReadTrace(traceFile);
        Home untraced;
        WriteOneSampleList(untraced);
        plain = RunOstrel(untraced, {"run", "one.csv", "--simulate", config, "--speed", "20", "--no-input"});
        if (!plain.ok || plain.exitCode != 0) return state.SkipWithError("the batch did not end well");
    }
    if (trace.characters <= 0) return state.SkipWithError("no characters in the trace");
    const double chars = static_cast<double>(trace.characters);
    state.counters["chars"] = chars;
    state.counters["syscalls_per_char"] = plain.syscalls >= 0 ? plain.syscalls / chars : -1;
    state.counters["goal_syscalls_per_char"] = 5;
    state.counters["floor_syscalls_per_char"] = 3.5;
    state.counters["cpu_us_per_char"] = plain.cpuMs * 1000 / chars;
    state.counters["goal_cpu_us_per_char"] = 37;
    state.counters["waits_per_char"] = static_cast<double>(plain.waits) / chars;
    state.counters["line_busy_pct"] = trace.windowMs > 0 ? 100 * trace.busyMs / trace.windowMs : 0;
    state.counters["goal_line_busy_pct"] = 95;
    state.counters["window_ms"] = trace.windowMs;
    state.counters["line_ms"] = trace.busyMs;
    state.SetLabel("one sample at --speed 20, 19200 baud 8E2, Comms Delay 0");
}

void BM_PumpRunCpu(benchmark::State& state) {
    if (!fs::exists(Program())) return state.SkipWithError("ostrel is not built next to the bench");
    Home home;
    RunResult imported =
        RunOstrel(home, {"registry", "import", (kSourceDir / "examples" / "sim" / "two_pumps.reg").string()});
    if (!imported.ok || imported.exitCode != 0) return state.SkipWithError("registry import failed");
    double perSecond = 0;
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("OSTREL_HOME", home.path.c_str(), 1);
            ::setenv("USERPROFILE", home.path.c_str(), 1);
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            const std::string program = Program().string();
            const std::string method = (kSourceDir / "examples" / "methods" / "pump_gradient.json").string();
            const std::string config = (kSourceDir / "examples" / "sim" / "two_pumps.json").string();
            ::execl(program.c_str(), program.c_str(), "pump", "run", method.c_str(), "--simulate",
                    config.c_str(), "--speed", "1", "--no-input", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));  // past its start-up
        const std::optional<double> before = ProcessRunMs(pid);
        const auto start = Steady::now();
        std::this_thread::sleep_for(std::chrono::seconds(20));
        const std::optional<double> after = ProcessRunMs(pid);
        const double wall = std::chrono::duration<double>(Steady::now() - start).count();
        ::kill(pid, SIGINT);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!before || !after) return state.SkipWithError("cannot read the run times of ostrel pump run");
        perSecond = (*after - *before) / wall;
    }
    state.counters["cpu_ms_per_s"] = perSecond;
    state.counters["goal_cpu_ms_per_s"] = 3;
}

BENCHMARK(BM_OneSampleBatch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PumpRunCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
