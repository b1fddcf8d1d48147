#include "sim/sim_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "sim/sim_clock.h"

namespace ostrel::sim {
namespace {

constexpr uint8_t kAck = 6;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kPad = '#';
constexpr int kTickMs = 5;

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
        return f.replyLength >= 0 || f.padding > 0;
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

}  // namespace

struct SimBus::Impl {
    struct Slot {
        std::shared_ptr<UnitModel> model;
        Faults faults;
        int connects = 0;   // connect bytes seen since the faults were set
        long sent = 0;      // characters sent since the faults were set (drop/garble counters)
        std::vector<std::string> transcript;
    };

    mutable std::mutex mutex;  // everything below up to the serving state
    std::map<int, Slot> units;
    Pacing pacing;
    std::vector<WireByte> wire;
    std::string devicePath;
    std::string lastError;
    std::function<void(const std::string&)> listener;
    int masterFd = -1;
    int slaveFd = -1;  // kept open so the master side never sees a hang-up between system opens
    int wakeRead = -1, wakeWrite = -1;
    Steady::time_point started = Steady::now();

    std::mutex lifecycle;  // Start and Stop against each other
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> busy{false};

    // Serving state: touched by the serving thread only.
    int selected = -1;
    bool inLine = false;
    std::string line;
    int linePos = 0;
    std::string pending;  // immediate reply being drawn out
    size_t pendingPos = 0;
    Faults cmd;           // faults of the command under way
    double lastTick = 0;

    ~Impl() { StopServing(); }

    // --- logging -------------------------------------------------------------------------
    void Log(WireByte::Direction dir, uint8_t byte) {
        std::lock_guard lock(mutex);
        wire.push_back({dir, byte, selected,
                        std::chrono::duration<double>(Steady::now() - started).count()});
    }

    void Event(const std::string& text) {
        std::function<void(const std::string&)> l;
        {
            std::lock_guard lock(mutex);
            l = listener;
        }
        if (l) l(text);
    }

    void Record(int id, const std::string& entry) {
        std::lock_guard lock(mutex);
        auto it = units.find(id);
        if (it != units.end()) it->second.transcript.push_back(entry);
    }

    // --- pacing --------------------------------------------------------------------------
    void PaceOneChar() {
        Pacing p;
        {
            std::lock_guard lock(mutex);
            p = pacing;
        }
        if (p.baud <= 0) return;
        std::this_thread::sleep_for(std::chrono::duration<double>(
            static_cast<double>(p.bitsPerChar) / static_cast<double>(p.baud)));
    }

    // --- sending -------------------------------------------------------------------------
    void WriteRaw(uint8_t byte) {
        int fd;
        {
            std::lock_guard lock(mutex);
            fd = masterFd;
        }
        if (fd < 0) return;
        while (!stopRequest) {
            ssize_t n = ::write(fd, &byte, 1);
            if (n == 1) break;
            if (n < 0 && errno != EAGAIN && errno != EINTR) return;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, kTickMs);
        }
        Log(WireByte::Direction::ToMaster, byte);
    }

    // One character from the selected unit, through its faults.
    void Send(uint8_t byte) {
        long count;
        {
            std::lock_guard lock(mutex);
            auto it = units.find(selected);
            count = it == units.end() ? 0 : ++it->second.sent;
        }
        if (cmd.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(cmd.delayMs));
        if (cmd.dropEvery > 0 && count % cmd.dropEvery == 0) return;
        if (cmd.garbleEvery > 0 && count % cmd.garbleEvery == 0) byte ^= 0x01;
        PaceOneChar();
        WriteRaw(byte);
    }

    void SendReplyChar() {
        for (int i = 0; i < cmd.padding; ++i) Send(kPad);
        uint8_t c = static_cast<uint8_t>(pending[pendingPos++]);
        if (pendingPos == pending.size()) c |= 0x80;
        Send(c);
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
        line.clear();
        pending.clear();
        pendingPos = 0;
    }

    void OnConnectByte(uint8_t byte) {
        Deselect();
        if (byte == 0xFF) {
            Event("deselect all");
            return;
        }
        int id = byte - 128;
        if (byte > 128 + 63) {
            Event(Printable(std::string(1, static_cast<char>(byte))) + ": deselects all");
            return;
        }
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

    void OnLineChar(uint8_t byte, const std::shared_ptr<UnitModel>& model) {
        if (byte == kLineFeed) {  // a line feed always starts the line over
            line.clear();
            linePos = 0;
        }
        uint8_t echo = byte;
        if (cmd.echoWrongAt == linePos) echo = static_cast<uint8_t>(cmd.echoWrongChar);
        ++linePos;
        if (byte != kCarriageReturn) {
            Send(echo);
            if (byte != kLineFeed) line += static_cast<char>(byte);
            return;
        }
        // The line takes effect before its last echo goes out: once the master has seen the
        // carriage return come back, the unit's state and transcript show the command.
        inLine = false;
        int id = selected;
        Record(id, "buffered " + line);
        TickAll();
        std::optional<std::string> rejected = model ? model->Buffered(line) : std::nullopt;
        if (rejected) Record(id, "rejected " + line + ": " + *rejected);
        Send(echo);
        Event("unit " + std::to_string(id) + " buffered \"" + Printable(line) + "\"" +
              (rejected ? " rejected: " + *rejected : std::string()));
    }

    void OnUnitByte(uint8_t byte) {
        if (inLine) {
            std::shared_ptr<UnitModel> model = Unit(selected);
            OnLineChar(byte, model);
            return;
        }
        if (byte == kLineFeed) {
            if (!BeginCommand(Kind::Buffered)) return;
            pending.clear();
            inLine = true;
            line.clear();
            linePos = 0;
            OnLineChar(byte, nullptr);
            return;
        }
        if (byte == kAck) {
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
        Event("unit " + std::to_string(id) + " immediate '" + Printable(std::string(1, command)) +
              "' -> \"" + Printable(reply) + "\"");
        pending = reply;
        pendingPos = 0;
        if (!pending.empty()) SendReplyChar();
    }

    void OnByte(uint8_t byte) {
        Log(WireByte::Direction::FromMaster, byte);
        PaceOneChar();
        if (byte & 0x80) {
            OnConnectByte(byte);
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

    void TickAll() {
        double now = SimSeconds();
        double elapsed = now - lastTick;
        if (elapsed <= 0) return;
        lastTick = now;
        std::vector<std::shared_ptr<UnitModel>> models;
        {
            std::lock_guard lock(mutex);
            for (auto& [id, slot] : units)
                if (slot.model) models.push_back(slot.model);
        }
        for (auto& m : models) m->Tick(elapsed);
    }

    // --- the serving thread --------------------------------------------------------------
    void Serve() {
        lastTick = SimSeconds();
        uint8_t buf[256];
        while (!stopRequest) {
            pollfd fds[2] = {{masterFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            int n = ::poll(fds, 2, kTickMs);
            if (stopRequest) break;
            if (n > 0 && (fds[0].revents & POLLIN)) {
                busy = true;
                ssize_t got = ::read(masterFd, buf, sizeof buf);
                for (ssize_t i = 0; i < got && !stopRequest; ++i) OnByte(buf[i]);
                busy = false;
            } else if (n > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
            }
            TickAll();
        }
    }

    void StopServing() {
        std::lock_guard life(lifecycle);
        stopRequest = true;
        if (wakeWrite >= 0) {
            char c = 0;
            [[maybe_unused]] ssize_t n = ::write(wakeWrite, &c, 1);
        }
        if (thread.joinable()) thread.join();
        running = false;
        std::lock_guard lock(mutex);
        for (int* fd : {&masterFd, &slaveFd, &wakeRead, &wakeWrite}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    bool Open() {
        int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0) return Fail("posix_openpt");
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            ::close(master);
            return Fail("grantpt/unlockpt");
        }
        char name[128];
        if (::ptsname_r(master, name, sizeof name) != 0) {
            ::close(master);
            return Fail("ptsname");
        }
        int slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave < 0) {
            ::close(master);
            return Fail(std::string("open ") + name);
        }
        // Raw from the start: no echo, no CR/LF translation, whatever the system does later.
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            ::close(master);
            ::close(slave);
            return Fail("pipe");
        }
        std::lock_guard lock(mutex);
        masterFd = master;
        slaveFd = slave;
        wakeRead = pipeFds[0];
        wakeWrite = pipeFds[1];
        devicePath = name;
        started = Steady::now();
        return true;
    }

    bool Fail(const std::string& what) {
        std::lock_guard lock(mutex);
        lastError = what + ": " + std::strerror(errno);
        return false;
    }
};

SimBus::SimBus() : m_impl(std::make_unique<Impl>()) {}

SimBus::~SimBus() { Stop(); }

bool SimBus::Start() {
    std::lock_guard life(m_impl->lifecycle);
    if (m_impl->running || m_impl->thread.joinable()) {
        std::lock_guard lock(m_impl->mutex);
        m_impl->lastError = "already started";
        return false;
    }
    if (!m_impl->Open()) return false;
    m_impl->stopRequest = false;
    m_impl->Deselect();
    m_impl->running = true;
    m_impl->thread = std::thread([this] { m_impl->Serve(); });
    return true;
}

void SimBus::Stop() { m_impl->StopServing(); }

void SimBus::ClosePort() { m_impl->StopServing(); }

bool SimBus::Running() const { return m_impl->running; }

std::string SimBus::DevicePath() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->devicePath;
}

std::string SimBus::LastError() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->lastError;
}

void SimBus::AddUnit(int id, std::shared_ptr<UnitModel> model) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->units[id].model = std::move(model);
}

void SimBus::RemoveUnit(int id) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->units.erase(id);
}

std::shared_ptr<UnitModel> SimBus::Unit(int id) const { return m_impl->Unit(id); }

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

void SimBus::ClearFaults(int id) { SetFaults(id, Faults{}); }

void SimBus::SetPacing(int baud, int bitsPerChar) { SetPacing(Pacing{baud, bitsPerChar}); }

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
    return it == m_impl->units.end() ? std::vector<std::string>{} : it->second.transcript;
}

std::vector<WireByte> SimBus::WireLog() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->wire;
}

std::vector<uint8_t> SimBus::BytesFromMaster() const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<uint8_t> out;
    for (auto& b : m_impl->wire)
        if (b.direction == WireByte::Direction::FromMaster) out.push_back(b.byte);
    return out;
}

std::vector<uint8_t> SimBus::BytesToMaster() const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<uint8_t> out;
    for (auto& b : m_impl->wire)
        if (b.direction == WireByte::Direction::ToMaster) out.push_back(b.byte);
    return out;
}

void SimBus::ClearLogs() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->wire.clear();
    for (auto& [id, slot] : m_impl->units) slot.transcript.clear();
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
            if (m_impl->masterFd < 0) return true;
            ::ioctl(m_impl->masterFd, FIONREAD, &waiting);
        }
        quiet = (waiting == 0 && !m_impl->busy) ? quiet + 1 : 0;
        if (quiet >= 4) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void SimBus::SetEventListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->listener = std::move(listener);
}

std::string FormatWireLog(const std::vector<WireByte>& log) {
    std::string out;
    bool first = true;
    WireByte::Direction dir{};
    int lastFromMaster = -1;  // the connect byte a unit echoes shows as the byte it is
    for (const WireByte& b : log) {
        bool echoOfConnect = b.direction == WireByte::Direction::ToMaster && b.byte == lastFromMaster;
        lastFromMaster = b.direction == WireByte::Direction::FromMaster && b.byte >= 0x80 ? b.byte : -1;
        if (first || b.direction != dir) {
            if (!first) out += '\n';
            first = false;
            dir = b.direction;
            out += dir == WireByte::Direction::FromMaster ? "master ->" : "unit   <-";
        }
        uint8_t c = b.byte & 0x7F;
        char buf[16];
        bool fromMaster = b.direction == WireByte::Direction::FromMaster;
        if (b.byte >= 0x80 && (fromMaster || echoOfConnect || c < 32 || c == 127)) {
            std::snprintf(buf, sizeof buf, " 0x%02X", b.byte);
        } else if (c >= 32 && c < 127) {
            std::snprintf(buf, sizeof buf, " '%c'%s", c, b.byte & 0x80 ? "|80" : "");
        } else {
            const char* name = c == kAck ? "ACK" : c == kLineFeed ? "LF" : c == kCarriageReturn ? "CR" : nullptr;
            if (name) {
                std::snprintf(buf, sizeof buf, " %s", name);
            } else {
                std::snprintf(buf, sizeof buf, " 0x%02X", b.byte);
            }
        }
        out += buf;
    }
    if (!first) out += '\n';
    return out;
}

}  // namespace ostrel::sim
