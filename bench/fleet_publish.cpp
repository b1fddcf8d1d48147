// What publishing to a broker costs, beside its goals. Both start a mosquitto of their own on
// 127.0.0.1 and a free port (skipped without one).
//
// BM_FleetPublishCpu: the example batch at clock speed 60 runs once as `ostrel run --json`; its
//   events are then replayed, at the pace they came, into a FleetPublisher. Counters: the run's
//   own CPU time (the child's user + system), the publisher thread's run time (its schedstat),
//   and the second as a percentage of the first (goal: under 5 %).
// BM_Fleet50Stacks: 50 publishers at 10 events a second each for 10 s through one broker, and
//   one FleetWatcher whose table is rendered on each change, as `ostrel fleet` does. Counter: the
//   event-to-screen time (an event offered to its stack's publisher until a table that shows it
//   has been rendered), p50 and p95 (goal: p95 under 200 ms).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fleet/fleet_publisher.h"
#include "fleet/fleet_table.h"
#include "fleet/fleet_watcher.h"
#include "run/batch_events.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using Steady = std::chrono::steady_clock;

// Binding to port 0 makes the kernel pick an unused port, which getsockname then reads back.
// Returns 0 when either call fails.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// One connect attempt, dropped at once. Broker polls it to learn when mosquitto is listening.
bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A mosquitto in a temporary folder, for the bench's lifetime.
struct Broker {
    // Returns once the port accepts a connection or ten seconds have passed, and up tells which.
    // Callers must check up before they use the broker.
    Broker() {
        char pattern[] = "/tmp/ostrel-bench-broker-XXXXXX";
        folder = ::mkdtemp(pattern);
        port = FreePort();
        std::ofstream conf(folder / "mosquitto.conf");
        // Mosquitto started as root switches to another account unless the configuration names
        // one, and the folder from mkdtemp is open to its owner only.
        if (const passwd* me = ::getpwuid(::getuid())) conf << "user " << me->pw_name << "\n";
        // The high queue limit keeps mosquitto from dropping messages for a client that falls
        // behind in a burst, which would distort the figures.
        conf << "listener " << port
             << " 127.0.0.1\nallow_anonymous true\npersistence false\nmax_queued_messages 100000\n";
        // Closed before the fork so that the whole configuration is on disk when mosquitto reads
        // it.
        conf.close();
        if (::access("/usr/sbin/mosquitto", X_OK) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string c = (folder / "mosquitto.conf").string();
            ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", c.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto until = Steady::now() + std::chrono::seconds(10);
        // The condition stores each attempt in up, so a time-out leaves it false.
        while (!(up = Accepts(port)) && Steady::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Broker() {
        // The guard matters: pid is still -1 when nothing was started, and kill with -1 signals
        // every process this user may signal. Waiting for the exit comes before the folder is
        // deleted.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fleet::BrokerUrl Url(const std::string& prefix) const {
        fleet::BrokerUrl url;
        std::string why;
        fleet::ParseBrokerUrl("mqtt://127.0.0.1:" + std::to_string(port) + "/" + prefix, url, why);
        return url;
    }
    fs::path folder;
    int port = 0;
    pid_t pid = -1;
    bool up = false;
};

// Thread ids of this process. The difference between two such sets gives the threads started in
// between.
std::set<std::string> Threads() {
    std::set<std::string> ids;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) ids.insert(task.path().filename());
    return ids;
}

// The first number in schedstat is the thread's time on a CPU in nanoseconds. A thread that has
// ended has no such file and adds nothing, so the sum must be taken while the threads live.
double RunMs(const std::set<std::string>& ids) {
    double total = 0;
    for (const std::string& id : ids) {
        std::ifstream in(fs::path("/proc/self/task") / id / "schedstat");
        double ns = 0;
        if (in >> ns) total += ns / 1e6;
    }
    return total;
}

// Runs the example batch as `ostrel run --json` (the program beside this bench's folder); its
// output lines and its CPU time in ms.
bool RunBatch(std::vector<std::string>& lines, double& cpuMs) {
    // Two levels up from the executable, then into bin: build/bench/x leads to build/bin/ostrel.
    const fs::path ostrel = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / "ostrel";
    char pattern[] = "/tmp/ostrel-bench-home-XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    int out[2];
    if (::pipe(out) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("OSTREL_HOME", home.c_str(), 1);
        ::setenv("USERPROFILE", home.c_str(), 1);
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 2);
        const std::string list = std::string(OSTREL_SOURCE_DIR) + "/examples/batch/three_samples.csv";
        const std::string sim = std::string(OSTREL_SOURCE_DIR) + "/examples/sim/batch.json";
        ::execl(ostrel.c_str(), "ostrel", "run", list.c_str(), "--simulate", sim.c_str(), "--speed", "60",
                "--json", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The pipe is read to its end before the child is waited for, since a child with a full pipe
    // would block and never exit. The end is seen only because the parent has closed its own copy
    // of the write end.
    std::string text;
    char buf[4096];
    for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(got));
    ::close(out[0]);
    int status = 0;
    // wait4 reports the usage of this one child, where getrusage would add up all children waited
    // for, a broker included.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    std::istringstream in(text);
    // Only lines that open a JSON object count as events. Their number is also the delivery count
    // the replay waits for.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{') lines.push_back(line);
    std::error_code ec;
    fs::remove_all(home, ec);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !lines.empty();
}

void BM_FleetPublishCpu(benchmark::State& state) {
    Broker broker;
    if (!broker.up) return state.SkipWithError("no mosquitto");
    std::vector<std::string> lines;
    double runCpuMs = 0;
    if (!RunBatch(lines, runCpuMs)) return state.SkipWithError("the example batch did not run");
    double publishMs = 0;
    for (auto _ : state) {
        fleet::PublisherOptions options;
        options.broker = broker.Url("bench");
        options.stack = "cpu";
        options.kind = "batch";
        // Taken before the publisher exists, so that ids appearing after Start are its own.
        // Mosquitto is a separate process and does not show up here.
        const std::set<std::string> before = Threads();
        fleet::FleetPublisher publisher(options, nullptr);
        publisher.Start();
        std::set<std::string> mine;
        for (const std::string& id : Threads())
            if (!before.count(id)) mine.insert(id);
        // Baseline that leaves the run time spent before the replay out of the result.
        const double start = RunMs(mine);
        const auto t0 = Steady::now();
        for (const std::string& line : lines) {
            // Parsing happens on this thread, which is not in mine, so its cost stays out of the
            // publisher's figure.
            const BatchEvent e = BatchEvent::FromJson(line);
            // e.t is in seconds of the batch's clock, so it is divided by the speed of 60: an
            // event at 90 s is offered 1500 ms after t0. Sleeping until an absolute time keeps
            // small delays from adding up.
            std::this_thread::sleep_until(t0 +
                                          std::chrono::milliseconds(static_cast<int64_t>(e.t * 1000 / 60)));
            publisher.Offer(e);
        }
        // Waits for the last deliveries so that their work is counted, at most until a minute
        // after t0.
        while (publisher.Delivered() < lines.size() && Steady::now() - t0 < std::chrono::minutes(1))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Read before Stop, because the time of a thread that has ended can no longer be read.
        publishMs = RunMs(mine) - start;
        publisher.Stop();
    }
    state.counters["events"] = static_cast<double>(lines.size());
    state.counters["run_cpu_ms"] = runCpuMs;
    state.counters["publish_cpu_ms"] = publishMs;
    state.counters["publish_pct_of_run"] = 100.0 * publishMs / runCpuMs;
    state.counters["goal_pct"] = 5.0;
}

// This thread offers 50 x 10 x 10 = 5000 events while a second one renders. The mutex guards
// offered and latencies, which both sides share while the screen thread runs.
void BM_Fleet50Stacks(benchmark::State& state) {
    constexpr int kStacks = 50;
    constexpr int kPerSecond = 10;
    constexpr int kSeconds = 10;
    Broker broker;
    if (!broker.up) return state.SkipWithError("no mosquitto");
    std::vector<double> latencies;
    for (auto _ : state) {
        fleet::WatcherOptions watch;
        watch.broker = broker.Url("fleet50");
        fleet::FleetWatcher watcher(watch, nullptr);
        // The subscription is in place before any publisher starts, so that early events are not
        // missed.
        watcher.Start();
        while (!watcher.Subscribed()) watcher.WaitForChange(watcher.Version(), 100);

        std::vector<std::unique_ptr<fleet::FleetPublisher>> publishers;
        for (int i = 0; i < kStacks; ++i) {
            fleet::PublisherOptions options;
            options.broker = watch.broker;
            // The screen thread turns the name back into an index by dropping the first letter:
            // s17 is publisher 17.
            options.stack = "s" + std::to_string(i);
            options.kind = "batch";
            publishers.push_back(std::make_unique<fleet::FleetPublisher>(options, nullptr));
            publishers.back()->Start();
        }
        // When each (stack, seq) was offered, and the screen.
        std::mutex mutex;
        // offered[i][n - 1] holds the offer time of stack i's event with seq n, so seq is taken to
        // count from 1.
        std::vector<std::vector<Steady::time_point>> offered(kStacks);
        std::atomic<bool> done{false};
        std::thread screen([&] {
            std::vector<uint64_t> shown(kStacks, 0);
            uint64_t version = 0;
            while (!done.load()) {
                // The 100 ms limit lets the loop notice done even when nothing changes.
                if (!watcher.WaitForChange(version, 100)) continue;
                version = watcher.Version();
                const auto rows = watcher.Stacks();
                const std::string table =
                    fleet::RenderFleetTable(fleet::ViewRows(rows, fleet::WallClockMs(), 90), "fleet50");
                // Keeps the compiler from discarding the rendering, whose result is otherwise
                // unused.
                benchmark::DoNotOptimize(table);
                // Taken after rendering but before the lock, so that waiting for the mutex does
                // not count as latency.
                const auto now = Steady::now();
                std::lock_guard lock(mutex);
                for (const auto& row : rows) {
                    const int i = std::stoi(row.status.stack.substr(1));
                    // One table can reveal several events: if shown is 3 and the row says 6,
                    // events 4, 5 and 6 all get this time. The second bound keeps the index inside
                    // the recorded offers.
                    for (uint64_t seq = shown[i] + 1; seq <= row.status.seq && seq <= offered[i].size();
                         ++seq)
                        latencies.push_back(
                            std::chrono::duration<double, std::milli>(now - offered[i][seq - 1]).count());
                    shown[i] = std::max(shown[i], std::min<uint64_t>(row.status.seq, offered[i].size()));
                }
            }
        });
        const auto t0 = Steady::now();
        for (int tick = 0; tick < kPerSecond * kSeconds; ++tick) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(tick * 1000 / kPerSecond));
            for (int i = 0; i < kStacks; ++i) {
                BatchEvent e;
                e.event = "status";
                e.time = BatchClock::TimeOfDay();
                e.t = tick / 10.0;
                e.sample = 1;
                e.data = {{"pump", {{"pressure", 100.0 + tick}, {"flow", 1.0}}}};
                {
                    // The time is recorded before Offer, so an event cannot reach the screen
                    // without its entry. The lock is released first, so that Offer does not hold
                    // up the screen thread.
                    std::lock_guard lock(mutex);
                    offered[i].push_back(Steady::now());
                }
                publishers[i]->Offer(e);
            }
        }
        // Grace time for the last events. Those not shown by the end are missing from events_shown
        // and from the percentiles.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        done = true;
        // Joined before the watcher stops and before latencies is read without the lock, since the
        // thread uses both.
        screen.join();
        for (auto& p : publishers) p->Stop();
        watcher.Stop();
    }
    std::sort(latencies.begin(), latencies.end());
    // Picks an element of the sorted list, rounding the index down: with 5000 values, p95 is index
    // 4749.
    auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(q * (latencies.size() - 1))];
    };
    state.counters["events_shown"] = static_cast<double>(latencies.size());
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
    state.counters["goal_p95_ms"] = 200.0;
}

// One pass is enough, as each lasts seconds. Real time is used because this thread mostly sleeps.
BENCHMARK(BM_FleetPublishCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fleet50Stacks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
