#include "sim/sim_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/talbus_framing.h"
#include "platform/worker.h"
#include "sim/sim_clock.h"

namespace ostrel::sim {
namespace {

namespace talbus = platform::talbus;
using talbus::kAcknowledge;
using talbus::kCarriageReturn;
using talbus::kLineFeed;
// Bound of one sleep while a model event is pending, so that a time scale changed meanwhile is
// seen within this much real time.
constexpr int kLongestEventWaitMs = 1000;
// How long Stop waits for the serving thread (it only ever waits on the line or its wake pipe).
constexpr uint32_t kStopWaitMs = 10000;

using Steady = std::chrono::steady_clock;

std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "<0x%02X>", c);
            out += buf;
        }
    }
    return out;
}

enum class Kind { Connect, Immediate, Buffered };

// Whether a configured fault can change a command of this kind (only those count against the
// fault's limit).
bool FaultApplies(const Faults& f, Kind kind) {
    if (f.dropEvery > 0 || f.garbleEvery > 0 || f.delayMs > 0) return true;
    switch (kind) {
        case Kind::Connect:
            return f.connectEcho >= 0;
        case Kind::Immediate:
            return f.replyLength >= 0 || f.padding > 0 || f.strayBytes > 0;
        case Kind::Buffered:
            return f.echoWrongAt >= 0;
    }
    return false;
}

// The faults of one command: the configured ones while their count lasts, otherwise none.
Faults CommandFaults(const Faults& configured, bool active) {
    if (active) return configured;
    Faults none;
    none.mute = configured.mute;
    none.connectFromAttempt = configured.connectFromAttempt;
    return none;
}

// Sleeps until an absolute instant of the steady clock (CLOCK_MONOTONIC), so that the time spent
// before the call never adds to the wait.
void SleepUntil(Steady::time_point when) {
    const auto since = when.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(secs.count());
    ts.tv_nsec =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// The newest items up to a capacity, oldest first; memory stays at the capacity however many
// items pass.
template <class T>
class Ring {
  public:
    explicit Ring(size_t capacity) : m_capacity(capacity) {}

    void Push(T item) {
        if (m_capacity == 0) {
            ++m_dropped;
            return;
        }
        if (m_items.size() < m_capacity) {
            m_items.push_back(std::move(item));
        } else {
            m_items[m_head] = std::move(item);
            m_head = (m_head + 1) % m_capacity;
            ++m_dropped;
        }
    }

    template <class F>
    void ForEach(F&& f) const {
        const size_t n = m_items.size();
        for (size_t i = 0; i < n; ++i) f(m_items[(m_head + i) % n]);
    }

    std::vector<T> ToVector() const {
        std::vector<T> out;
        out.reserve(m_items.size());
        ForEach([&](const T& item) { out.push_back(item); });
        return out;
    }

    void SetCapacity(size_t capacity) {
        std::vector<T> items = ToVector();
        const size_t drop = items.size() > capacity ? items.size() - capacity : 0;
        m_dropped += drop;
        m_items.assign(std::make_move_iterator(items.begin() + static_cast<long>(drop)),
                       std::make_move_iterator(items.end()));
        m_items.shrink_to_fit();
        m_head = 0;
        m_capacity = capacity;
    }

    void Clear() {
        m_items.clear();
        m_head = 0;
        m_dropped = 0;
    }

    uint64_t Dropped() const { return m_dropped; }

  private:
    size_t m_capacity;
    std::vector<T> m_items;
    size_t m_head = 0;  // the oldest item once the ring is full
    uint64_t m_dropped = 0;
};

// A file descriptor owned by one object.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int Get() const { return m_fd; }
    void Reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

  private:
    int m_fd = -1;
};

// The pseudo-terminal of one Start, with the pipe that wakes the serving thread.
struct Line {
    Fd master;
    Fd slave;  // kept open so the master side never sees a hang-up between system opens
    Fd wakeRead, wakeWrite;
    std::string devicePath;
    // The pseudo-terminal's own delay from a write on one side to the reader on the other
    // waking: from the system to the simulator (in) and back (out), the shortest seen. A paced
    // answer takes them off, so that the system sees it when a real line would deliver it (the
    // real delay is seldom shorter, so hardly ever before).
    Steady::duration inDelay{}, outDelay{};

    void Wake() const {
        char c = 0;
        [[maybe_unused]] ssize_t n = ::write(wakeWrite.Get(), &c, 1);
    }
};

// One probe of the delay from writing a byte on `from` to reading it on `to`; zero when it does
// not arrive at once.
Steady::duration ProbeDelay(int from, int to) {
    const uint8_t probe = 0;
    uint8_t got;
    const Steady::time_point start = Steady::now();
    if (::write(from, &probe, 1) != 1) return {};
    pollfd p{to, POLLIN, 0};
    if (::poll(&p, 1, 100) != 1 || ::read(to, &got, 1) != 1) return {};
    return Steady::now() - start;
}

// Measures both delays of a fresh line, before anybody else can have opened it: the shortest of
// a few probes each way (a probe that fails counts as none), each at most kMost.
void MeasureDelays(Line& line) {
    constexpr int kProbes = 7;
    constexpr Steady::duration kMost = std::chrono::microseconds(100);
    std::vector<Steady::duration> in, out;
    for (int i = 0; i < kProbes; ++i) {
        in.push_back(ProbeDelay(line.slave.Get(), line.master.Get()));
        out.push_back(ProbeDelay(line.master.Get(), line.slave.Get()));
    }
    line.inDelay = std::min(*std::min_element(in.begin(), in.end()), kMost);
    line.outDelay = std::min(*std::min_element(out.begin(), out.end()), kMost);
    ::tcflush(line.slave.Get(), TCIOFLUSH);
    ::tcflush(line.master.Get(), TCIOFLUSH);
}

}  // namespace

struct SimBus::Impl {
    using EventListener = std::function<void(const std::string&)>;
    using WireListener = std::function<void(const WireByte&)>;

    struct Slot {
        explicit Slot(size_t transcriptLimit) : transcript(transcriptLimit) {}
        std::shared_ptr<UnitModel> model;
        Faults faults;
        int connects = 0;  // connect bytes seen since the faults were set
        long sent = 0;     // characters sent since the faults were set (drop/garble counters)
        Ring<std::string> transcript;
    };

    mutable std::mutex mutex;  // everything below up to the serving state
    std::map<int, Slot> units;
    Pacing pacing;
    LogLimits limits;
    Ring<WireByte> wire{LogLimits{}.wireBytes};
    std::string lastError;
    std::shared_ptr<const EventListener> listener;
    std::shared_ptr<const WireListener> wireListener;
    // Replaced only while no serving thread runs; the serving thread uses it without the lock.
    std::unique_ptr<Line> line;
    Steady::time_point started = Steady::now();

    SharedState shared;  // of the models on this bus
    platform::Worker worker;
    std::atomic<bool> busy{false};

    // Serving state: touched by the serving thread only.
    std::stop_token stop;
    int selected = -1;
    bool inLine = false;
    std::string lineText;
    int linePos = 0;
    std::string pending;  // immediate reply being drawn out
    size_t pendingPos = 0;
    Faults cmd;  // faults of the command under way
    double lastTick = 0;
    Steady::duration charTime{};  // of the pacing, zero without
    Steady::time_point rxDone;    // when the last character received has ended on the line
    Steady::time_point txDone;    // when the last character sent has ended on the line

    ~Impl() { StopServing(); }

    Slot& SlotLocked(int id) { return units.try_emplace(id, limits.transcriptEntries).first->second; }

    void WakeLocked() const {
        if (line) line->Wake();
    }

    // --- logging -------------------------------------------------------------------------
    void Log(WireByte::Direction dir, uint8_t byte) {
        std::shared_ptr<const WireListener> l;
        WireByte entry{dir, byte, selected, 0};
        {
            std::lock_guard lock(mutex);
            entry.seconds = std::chrono::duration<double>(Steady::now() - started).count();
            wire.Push(entry);
            l = wireListener;
        }
        if (l && *l) (*l)(entry);
    }

    void Event(const std::string& text) {
        std::shared_ptr<const EventListener> l;
        {
            std::lock_guard lock(mutex);
            l = listener;
        }
        if (l && *l) (*l)(text);
    }

    void Record(int id, const std::string& entry) {
        std::lock_guard lock(mutex);
        auto it = units.find(id);
        if (it != units.end()) it->second.transcript.Push(entry);
    }

    // --- sending -------------------------------------------------------------------------
    void WriteRaw(uint8_t byte) {
        const int fd = line->master.Get();
        while (!stop.stop_requested()) {
            ssize_t n = ::write(fd, &byte, 1);
            if (n == 1) break;
            if (n < 0 && errno != EAGAIN && errno != EINTR) return;
            // The pseudo-terminal is full (nobody reads the other side): wait for room or a stop.
            pollfd p[2] = {{fd, POLLOUT, 0}, {line->wakeRead.Get(), POLLIN, 0}};
            ::poll(p, 2, -1);
            if (p[1].revents & POLLIN) DrainWake();
        }
        Log(WireByte::Direction::ToMaster, byte);
    }

    // One character from the selected unit, through its faults. With pacing it leaves when the
    // line is free and the character that caused it has ended, plus its own time on the line:
    // one absolute deadline, so that time spent handling the byte never adds to it.
    void Send(uint8_t byte) {
        long count;
        {
            std::lock_guard lock(mutex);
            auto it = units.find(selected);
            count = it == units.end() ? 0 : ++it->second.sent;
        }
        Steady::time_point start = std::max(txDone, rxDone);
        if (cmd.delayMs > 0) start += std::chrono::milliseconds(cmd.delayMs);
        if (cmd.dropEvery > 0 && count % cmd.dropEvery == 0) {
            txDone = start;
            return;
        }
        if (cmd.garbleEvery > 0 && count % cmd.garbleEvery == 0) byte ^= 0x01;
        txDone = start + charTime;
        // Written early by the pseudo-terminal's delay, so that the character reaches the system
        // as the line's end of it.
        const Steady::time_point writeAt =
            charTime > Steady::duration::zero() ? txDone - std::min(line->outDelay, charTime / 8) : txDone;
        if (writeAt > Steady::now()) SleepUntil(writeAt);
        WriteRaw(byte);
    }

    void SendReplyChar() {
        for (int i = 0; i < cmd.padding; ++i) Send(talbus::kPadding);
        const char c = pending[pendingPos++];
        Send(talbus::EncodeReplyChar(c, pendingPos == pending.size()));
        if (pendingPos == pending.size()) {
            for (int i = 0; i < cmd.strayBytes; ++i) Send('~');
        }
    }

    // --- the framing ---------------------------------------------------------------------
    // Starts a command of the selected unit: snapshots its faults for the whole command and
    // counts it against their limit. Returns the model, or null when the unit vanished.
    std::shared_ptr<UnitModel> BeginCommand(Kind kind) {
        std::lock_guard lock(mutex);
        auto it = units.find(selected);
        if (it == units.end()) return nullptr;
        Faults& f = it->second.faults;
        bool active = f.times != 0 && FaultApplies(f, kind);
        if (active && f.times > 0) --f.times;
        cmd = CommandFaults(f, active);
        return it->second.model;
    }

    void Deselect() {
        selected = -1;
        inLine = false;
        lineText.clear();
        pending.clear();
        pendingPos = 0;
    }

    void OnDeselectByte(uint8_t byte) {
        Deselect();
        if (byte == talbus::kDeselectAll) {
            Event("deselect all");
        } else {
            Event(Printable(std::string(1, static_cast<char>(byte))) + ": deselects all");
        }
    }

    void OnConnectByte(uint8_t byte, int id) {
        Deselect();
        bool answer = false;
        {
            std::lock_guard lock(mutex);
            auto it = units.find(id);
            if (it != units.end() && !it->second.faults.mute) {
                int attempt = ++it->second.connects;
                answer = attempt >= it->second.faults.connectFromAttempt;
            }
        }
        if (!answer) {
            Event("connect " + std::to_string(id) + ": no answer");
            return;
        }
        selected = id;
        BeginCommand(Kind::Connect);
        Send(cmd.connectEcho >= 0 ? static_cast<uint8_t>(cmd.connectEcho) : byte);
        Event("unit " + std::to_string(id) + " connected");
    }

    // A line feed starts a buffered command, inside a line too: a master that retries a line
    // whose echo was wrong sends its line feed again without a new connect, and that retry is
    // a command of its own (it counts against the faults' limit).
    void OnLineFeed() {
        pending.clear();
        pendingPos = 0;
        if (!BeginCommand(Kind::Buffered)) {
            Deselect();
            return;
        }
        inLine = true;
        lineText.clear();
        linePos = 0;
        OnLineChar(kLineFeed, nullptr);
    }

    void OnLineChar(uint8_t byte, const std::shared_ptr<UnitModel>& model) {
        uint8_t echo = byte;
        if (cmd.echoWrongAt == linePos) echo = static_cast<uint8_t>(cmd.echoWrongChar);
        ++linePos;
        if (byte != kCarriageReturn) {
            Send(echo);
            if (byte != kLineFeed) lineText += static_cast<char>(byte);
            return;
        }
        // The line takes effect before its last echo goes out: once the master has seen the
        // carriage return come back, the unit's state and transcript show the command.
        inLine = false;
        int id = selected;
        Record(id, "buffered " + lineText);
        TickAll();
        std::optional<std::string> rejected = model ? model->Buffered(lineText) : std::nullopt;
        if (rejected) Record(id, "rejected " + lineText + ": " + *rejected);
        Send(echo);
        Event("unit " + std::to_string(id) + " buffered \"" + Printable(lineText) + "\"" +
              (rejected ? " rejected: " + *rejected : std::string()));
    }

    void OnUnitByte(uint8_t byte) {
        if (byte == kLineFeed) {
            OnLineFeed();
            return;
        }
        if (inLine) {
            OnLineChar(byte, Unit(selected));
            return;
        }
        if (byte == kAcknowledge) {
            if (pendingPos < pending.size()) SendReplyChar();
            return;  // an acknowledge with nothing to draw out is ignored
        }
        std::shared_ptr<UnitModel> model = BeginCommand(Kind::Immediate);
        if (!model) return;
        int id = selected;
        char command = static_cast<char>(byte);
        Record(id, "immediate " + Printable(std::string(1, command)));
        TickAll();
        std::string reply = model->Immediate(command);
        if (cmd.replyLength >= 0) reply.resize(static_cast<size_t>(cmd.replyLength), '0');
        Event("unit " + std::to_string(id) + " immediate '" + Printable(std::string(1, command)) + "' -> \"" +
              Printable(reply) + "\"");
        pending = reply;
        pendingPos = 0;
        if (!pending.empty()) SendReplyChar();
    }

    // A character from the master, read at `arrival`. With pacing it has ended on the line one
    // character time after it began, and it cannot begin before the one before it has ended.
    void OnByte(uint8_t byte, Steady::time_point arrival) {
        Log(WireByte::Direction::FromMaster, byte);
        // Paced, the character began when the system wrote it: a pseudo-terminal delay before it
        // was read.
        if (charTime > Steady::duration::zero()) arrival -= std::min(line->inDelay, charTime / 8);
        rxDone = std::max(rxDone, arrival) + charTime;
        const talbus::MasterByte meaning = talbus::ClassifyMasterByte(byte);
        if (meaning.kind == talbus::MasterByteKind::Deselect) {
            OnDeselectByte(byte);
        } else if (meaning.kind == talbus::MasterByteKind::Connect) {
            OnConnectByte(byte, meaning.unitId);
        } else if (selected >= 0) {
            bool stillThere;
            {
                std::lock_guard lock(mutex);
                auto it = units.find(selected);
                stillThere = it != units.end() && !it->second.faults.mute;
            }
            if (stillThere) {
                OnUnitByte(byte);
            } else {
                Deselect();
            }
        }
    }

    std::shared_ptr<UnitModel> Unit(int id) const {
        std::lock_guard lock(mutex);
        auto it = units.find(id);
        return it == units.end() ? nullptr : it->second.model;
    }

    std::vector<std::shared_ptr<UnitModel>> Models() const {
        std::vector<std::shared_ptr<UnitModel>> models;
        std::lock_guard lock(mutex);
        for (auto& [id, slot] : units)
            if (slot.model) models.push_back(slot.model);
        return models;
    }

    void TickAll() {
        double now = SimSeconds();
        double elapsed = now - lastTick;
        if (elapsed <= 0) return;
        lastTick = now;
        for (auto& m : Models()) m->Tick(elapsed);
    }

    // Brings every model up to now and returns the real milliseconds until the earliest next
    // event of any of them, or -1 when none is under way.
    int TickAndNextWaitMs() {
        TickAll();
        std::optional<double> next;
        for (auto& m : Models()) {
            std::optional<double> t = m->SecondsToNextEvent();
            if (t && (!next || *t < *next)) next = t;
        }
        if (!next) return -1;
        const double realMs = platform::Clock::ToRealMs(std::max(0.0, *next) * 1000.0);
        if (!(realMs < kLongestEventWaitMs)) return kLongestEventWaitMs;
        return std::max(1, static_cast<int>(std::ceil(realMs)));
    }

    void DrainWake() {
        char buf[64];
        while (::read(line->wakeRead.Get(), buf, sizeof buf) > 0) {
        }
    }

    // --- the serving thread --------------------------------------------------------------
    void Serve(std::stop_token token) {
        stop = token;
        // Fine timer slack: the answer deadlines are a fraction of a millisecond apart.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        std::stop_callback wake(token, [this] { line->Wake(); });
        lastTick = SimSeconds();
        rxDone = txDone = Steady::now();
        const int masterFd = line->master.Get();
        const int wakeFd = line->wakeRead.Get();
        uint8_t buf[256];
        while (!token.stop_requested()) {
            const int waitMs = TickAndNextWaitMs();
            pollfd fds[2] = {{masterFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            const int n = ::poll(fds, 2, waitMs);
            if (token.stop_requested()) break;
            if (n <= 0) continue;
            if (fds[1].revents & POLLIN) DrainWake();
            if (fds[0].revents & POLLIN) {
                busy = true;
                const Steady::time_point arrival = Steady::now();
                const ssize_t got = ::read(masterFd, buf, sizeof buf);
                {
                    std::lock_guard lock(mutex);
                    charTime =
                        pacing.baud > 0
                            ? std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(
                                  static_cast<double>(pacing.bitsPerChar) / pacing.baud))
                            : Steady::duration::zero();
                }
                for (ssize_t i = 0; i < got && !token.stop_requested(); ++i) OnByte(buf[i], arrival);
                busy = false;
            } else if (fds[0].revents & (POLLHUP | POLLERR)) {
                // Nobody holds the other side for a moment (it cannot stay so: the slave is kept
                // open); do not spin on it.
                pollfd w{wakeFd, POLLIN, 0};
                ::poll(&w, 1, 10);
            }
        }
    }

    void StopServing() {
        if (!worker.StopAndJoin(kStopWaitMs)) {
            std::lock_guard lock(mutex);
            lastError = "the serving thread did not stop";
            return;  // it still uses the line: keep it
        }
        std::lock_guard lock(mutex);
        if (!worker.Running()) line.reset();
    }

    bool Fail(const std::string& what) {
        std::lock_guard lock(mutex);
        lastError = what + ": " + std::strerror(errno);
        return false;
    }

    std::unique_ptr<Line> Open() {
        auto opened = std::make_unique<Line>();
        opened->master = Fd(::posix_openpt(O_RDWR | O_NOCTTY));
        const int master = opened->master.Get();
        if (master < 0) return Fail("posix_openpt"), nullptr;
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0) return Fail("grantpt/unlockpt"), nullptr;
        char name[128];
        if (::ptsname_r(master, name, sizeof name) != 0) return Fail("ptsname"), nullptr;
        opened->slave = Fd(::open(name, O_RDWR | O_NOCTTY));
        if (opened->slave.Get() < 0) return Fail(std::string("open ") + name), nullptr;
        // Raw from the start: no echo, no CR/LF translation, whatever the system does later.
        termios t{};
        ::tcgetattr(opened->slave.Get(), &t);
        ::cfmakeraw(&t);
        ::tcsetattr(opened->slave.Get(), TCSANOW, &t);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        int pipeFds[2];
        if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) return Fail("pipe"), nullptr;
        opened->wakeRead = Fd(pipeFds[0]);
        opened->wakeWrite = Fd(pipeFds[1]);
        opened->devicePath = name;
        MeasureDelays(*opened);
        return opened;
    }

    bool Start() {
        std::unique_lock lock(mutex);
        if (worker.Running()) {
            lastError = "already started";
            return false;
        }
        lock.unlock();
        std::unique_ptr<Line> opened = Open();
        lock.lock();
        if (!opened) return false;
        if (worker.Running()) {  // another caller started meanwhile
            lastError = "already started";
            return false;
        }
        line = std::move(opened);
        started = Steady::now();
        Deselect();
        // Started under the lock: the serving thread's first log entry waits for it, and the
        // line it uses without the lock stays until the thread has been joined.
        if (!worker.Start([this](std::stop_token token) { Serve(token); })) {
            line.reset();
            lastError = "already started";
            return false;
        }
        return true;
    }
};

SimBus::SimBus() : m_impl(std::make_unique<Impl>()) {}

SimBus::~SimBus() {
    Stop();
    for (const auto& model : m_impl->Models()) model->Left(m_impl->shared);
}

bool SimBus::Start() {
    return m_impl->Start();
}

void SimBus::Stop() {
    m_impl->StopServing();
}

void SimBus::ClosePort() {
    m_impl->StopServing();
}

bool SimBus::Running() const {
    return m_impl->worker.Running();
}

std::string SimBus::DevicePath() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->line ? m_impl->line->devicePath : std::string();
}

std::string SimBus::LastError() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->lastError;
}

std::optional<DeviceLine> SimBus::DeviceLineSettings() const {
    std::lock_guard lock(m_impl->mutex);
    termios t{};
    if (!m_impl->line || ::tcgetattr(m_impl->line->slave.Get(), &t) != 0) return std::nullopt;
    static const struct {
        speed_t code;
        uint32_t rate;
    } kRates[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
                  {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    DeviceLine line;
    for (const auto& r : kRates)
        if (::cfgetospeed(&t) == r.code) line.baudRate = r.rate;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            line.dataBits = 5;
            break;
        case CS6:
            line.dataBits = 6;
            break;
        case CS7:
            line.dataBits = 7;
            break;
        default:
            line.dataBits = 8;
    }
    line.parity = (t.c_cflag & PARENB) != 0;
    line.oddParity = (t.c_cflag & PARODD) != 0;
    line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return line;
}

void SimBus::AddUnit(int id, std::shared_ptr<UnitModel> model) {
    // Joined before it serves, so that its first command already sees what it shares.
    std::shared_ptr<UnitModel> old = m_impl->Unit(id);
    if (model && model != old) model->Joined(m_impl->shared);
    {
        std::lock_guard lock(m_impl->mutex);
        Impl::Slot& slot = m_impl->SlotLocked(id);
        old = std::exchange(slot.model, model);
        m_impl->WakeLocked();  // the new model may have an event under way
    }
    if (old && old != model) old->Left(m_impl->shared);
}

void SimBus::RemoveUnit(int id) {
    std::shared_ptr<UnitModel> old;
    {
        std::lock_guard lock(m_impl->mutex);
        auto it = m_impl->units.find(id);
        if (it == m_impl->units.end()) return;
        old = std::move(it->second.model);
        m_impl->units.erase(it);
    }
    if (old) old->Left(m_impl->shared);
}

std::shared_ptr<UnitModel> SimBus::Unit(int id) const {
    return m_impl->Unit(id);
}

std::vector<int> SimBus::UnitIds() const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<int> ids;
    for (auto& [id, slot] : m_impl->units) ids.push_back(id);
    return ids;
}

void SimBus::SetFaults(int id, const Faults& faults) {
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->units.find(id);
    if (it == m_impl->units.end()) return;
    it->second.faults = faults;
    it->second.connects = 0;
    it->second.sent = 0;
}

Faults SimBus::GetFaults(int id) const {
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->units.find(id);
    return it == m_impl->units.end() ? Faults{} : it->second.faults;
}

void SimBus::ClearFaults(int id) {
    SetFaults(id, Faults{});
}

void SimBus::SetPacing(int baud, int bitsPerChar) {
    SetPacing(Pacing{baud, bitsPerChar});
}

void SimBus::SetPacing(const Pacing& pacing) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->pacing = pacing;
}

Pacing SimBus::GetPacing() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->pacing;
}

std::vector<std::string> SimBus::Transcript(int id) const {
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->units.find(id);
    return it == m_impl->units.end() ? std::vector<std::string>{} : it->second.transcript.ToVector();
}

std::vector<WireByte> SimBus::WireLog() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->wire.ToVector();
}

std::vector<uint8_t> SimBus::BytesFromMaster() const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<uint8_t> out;
    m_impl->wire.ForEach([&](const WireByte& b) {
        if (b.direction == WireByte::Direction::FromMaster) out.push_back(b.byte);
    });
    return out;
}

std::vector<uint8_t> SimBus::BytesToMaster() const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<uint8_t> out;
    m_impl->wire.ForEach([&](const WireByte& b) {
        if (b.direction == WireByte::Direction::ToMaster) out.push_back(b.byte);
    });
    return out;
}

void SimBus::ClearLogs() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->wire.Clear();
    for (auto& [id, slot] : m_impl->units) slot.transcript.Clear();
}

void SimBus::SetLogLimits(const LogLimits& limits) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->limits = limits;
    m_impl->wire.SetCapacity(limits.wireBytes);
    for (auto& [id, slot] : m_impl->units) slot.transcript.SetCapacity(limits.transcriptEntries);
}

LogLimits SimBus::GetLogLimits() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->limits;
}

uint64_t SimBus::WireBytesDropped() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->wire.Dropped();
}

bool SimBus::WaitIdle(std::chrono::milliseconds deadline) const {
    // Idle means: nothing waiting on the master side and nothing being handled, seen on a few
    // successive looks (bytes written by the system reach the master side a moment later).
    auto end = Steady::now() + deadline;
    int quiet = 0;
    while (Steady::now() < end) {
        int waiting = 0;
        {
            std::lock_guard lock(m_impl->mutex);
            if (!m_impl->line || !m_impl->worker.Running()) return true;
            ::ioctl(m_impl->line->master.Get(), FIONREAD, &waiting);
        }
        quiet = (waiting == 0 && !m_impl->busy) ? quiet + 1 : 0;
        if (quiet >= 4) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void SimBus::SetEventListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->listener = std::make_shared<const Impl::EventListener>(std::move(listener));
}

void SimBus::SetWireListener(std::function<void(const WireByte&)> listener) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->wireListener = std::make_shared<const Impl::WireListener>(std::move(listener));
}

const char* WireDirectionLabel(WireByte::Direction direction) {
    return direction == WireByte::Direction::FromMaster ? "master ->" : "unit   <-";
}

std::string FormatWireByte(const WireByte& b, const WireByte* previous) {
    const bool fromMaster = b.direction == WireByte::Direction::FromMaster;
    const bool echoOfConnect = !fromMaster && previous &&
                               previous->direction == WireByte::Direction::FromMaster &&
                               (previous->byte & talbus::kHighBit) && previous->byte == b.byte;
    const uint8_t c = b.byte & 0x7F;
    char buf[16];
    if ((b.byte & talbus::kHighBit) && (fromMaster || echoOfConnect || c < 32 || c == 127)) {
        std::snprintf(buf, sizeof buf, " 0x%02X", b.byte);
    } else if (c >= 32 && c < 127) {
        std::snprintf(buf, sizeof buf, " '%c'%s", c, b.byte & talbus::kHighBit ? "|80" : "");
    } else {
        const char* name = c == kAcknowledge      ? "ACK"
                           : c == kLineFeed       ? "LF"
                           : c == kCarriageReturn ? "CR"
                                                  : nullptr;
        if (name) {
            std::snprintf(buf, sizeof buf, " %s", name);
        } else {
            std::snprintf(buf, sizeof buf, " 0x%02X", b.byte);
        }
    }
    return buf;
}

std::string FormatWireLog(const std::vector<WireByte>& log) {
    std::string out;
    const WireByte* previous = nullptr;
    for (const WireByte& b : log) {
        if (!previous || b.direction != previous->direction) {
            if (previous) out += '\n';
            out += WireDirectionLabel(b.direction);
        }
        out += FormatWireByte(b, previous);
        previous = &b;
    }
    if (previous) out += '\n';
    return out;
}

}  // namespace ostrel::sim
