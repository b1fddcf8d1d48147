// How long `ostrel run LIST --simulate CONFIG` takes from its start to its first command on the
// line, with a fresh OSTREL_HOME each time (goal: under 0.3 s), and the same while another process
// keeps the disk busy with writes and fsyncs (goal: no more than 20 % slower).
//
// BM_SimulateStartup/busy:0 and /busy:1: the real ostrel program (beside this bench in the build
//   tree) runs examples/batch/three_samples.csv on examples/sim/batch.json with --trace; the time
//   is taken when the trace shows the first connect to a unit. The run is then interrupted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

fs::path SourceDir() {
    return fs::path(OSTREL_SOURCE_DIR);
}

fs::path OstrelProgram() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "ostrel";
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A process writing and syncing 1 MiB blocks into a file beside the temporary folders until
// stopped.
class BusyDisk {
  public:
    explicit BusyDisk(const fs::path& file) : m_file(file), m_thread([this] { Run(); }) {}
    ~BusyDisk() {
        m_stop.store(true);
        m_thread.join();
        std::error_code ec;
        fs::remove(m_file, ec);
    }

  private:
    void Run() {
        const std::string block(1 << 20, 'b');
        int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        int written = 0;
        while (!m_stop.load()) {
            if (::write(fd, block.data(), block.size()) < 0) break;
            ::fdatasync(fd);
            if (++written == 64) {  // keep the file at 64 MiB
                written = 0;
                ::lseek(fd, 0, SEEK_SET);
            }
        }
        ::close(fd);
    }

    fs::path m_file;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One start: seconds from fork to the first connect in the trace; negative on failure.
double OneStart(const fs::path& work) {
    std::error_code ec;
    fs::remove_all(work / "home", ec);
    fs::create_directories(work / "home");
    fs::remove(work / "trace.txt", ec);
    const std::string program = OstrelProgram().string();
    const std::string config = (SourceDir() / "examples" / "sim" / "batch.json").string();
    const std::string list = (work / "three_samples.csv").string();
    const std::string trace = (work / "trace.txt").string();
    const std::string home = (work / "home").string();
    const auto start = Steady::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("OSTREL_HOME", home.c_str(), 1);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(program.c_str(), program.c_str(), "run", list.c_str(), "--simulate", config.c_str(),
                "--trace", trace.c_str(), "--log", (work / "batch.log").c_str(), "--report",
                (work / "report.txt").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    double seconds = -1;
    const auto deadline = start + std::chrono::seconds(30);
    while (Steady::now() < deadline) {
        if (ReadAll(trace).find("Attempting to connect") != std::string::npos) {
            seconds = std::chrono::duration<double>(Steady::now() - start).count();
            break;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ::kill(pid, SIGINT);
    for (auto until = Steady::now() + std::chrono::seconds(20); Steady::now() < until;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return seconds;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return seconds;
}

void BM_SimulateStartup(benchmark::State& state) {
    const fs::path work = fs::temp_directory_path() / ("ostrel-bench-startup-" + std::to_string(::getpid()));
    fs::create_directories(work);
    fs::copy_file(SourceDir() / "examples" / "batch" / "three_samples.csv", work / "three_samples.csv",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(SourceDir() / "examples" / "batch" / "lcms_short.json", work / "lcms_short.json",
                  fs::copy_options::overwrite_existing);
    std::unique_ptr<BusyDisk> busy;
    if (state.range(0))
        busy = std::make_unique<BusyDisk>(fs::temp_directory_path() / "ostrel-bench-busy-disk");
    std::vector<double> times;
    for (auto _ : state) {
        double s = OneStart(work);
        if (s < 0) {
            state.SkipWithError("ostrel did not reach its first command");
            break;
        }
        times.push_back(s);
        state.SetIterationTime(s);
    }
    busy.reset();
    std::error_code ec;
    fs::remove_all(work, ec);
}
BENCHMARK(BM_SimulateStartup)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
