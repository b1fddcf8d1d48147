#include "bus/ostrel_comms.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "host/inlet_utilities.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/registry_keys.h"
#include "platform/talbus_framing.h"

namespace ostrel {
namespace {

constexpr auto kWorkerExitWait = std::chrono::milliseconds(10000);
constexpr auto kWorkerSafetyInterval = std::chrono::milliseconds(1000);

constexpr const char* kFaultMessage =
    "RS-232 Communications fault. The control failed to communicate with the Ostrel TALBUS.\n"
    "Select Reset Communications from the LC menu before attempting any other operation.";

const std::string kSamplerConfig = std::string(keys::kAutoSamplerConfiguration) + "\\";
const std::string kPumpConfig = std::string(keys::kPumpConfiguration) + "\\";
const std::string kUVConfig = std::string(keys::kUVConfiguration) + "\\";

// Bus objects that exist, by address, so that a driver holding only an address never touches
// one that has been destroyed: a lease is taken from the weak reference under the lock.
std::mutex g_liveMutex;
std::unordered_map<const COstrelComms*, std::weak_ptr<COstrelComms>> g_live;
std::atomic<int> g_aliveCount{0};
// Held shared by LiveLock, exclusively by a destructor while it takes its bus out of g_live.
std::shared_mutex g_liveLockMutex;

struct UnitName {
    BusUnit unit;
    const char* name;
};
constexpr UnitName kUnitNames[] = {
    {NOTHING, "NOTHING"},       {SAMPLER, "SAMPLER"},
    {DILUTOR, "DILUTOR"},       {SECOND_DILUTOR, "SECOND_DILUTOR"},
    {VALVE, "VALVE"},           {PUMPA, "PUMPA"},
    {PUMPB, "PUMPB"},           {PUMPC, "PUMPC"},
    {PUMPD, "PUMPD"},           {TALBUS, "TALBUS"},
    {UVDETECTOR, "UVDETECTOR"},
};

int ReadIdAt(const std::string& path) {
    int value = 0;
    if (!ReadRegistryPath(path, value)) return 0;
    return value;
}

}  // namespace

const char* BusUnitName(BusUnit unit) {
    for (const auto& n : kUnitNames) {
        if (n.unit == unit) return n.name;
    }
    return "UNKNOWN";
}

bool ParseBusUnit(const std::string& name, BusUnit& unit) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& n : kUnitNames) {
        if (upper == n.name) {
            unit = n.unit;
            return true;
        }
    }
    return false;
}

// ---- ticket ----

CommandResult CommandTicket::Wait(uint32_t pollMs) {
    // Completion sets the event, so the interval only bounds each wait. It is real time, as the
    // line is: a faster system clock must not make every waiting driver wake more often.
    const double systemMs = std::max(1.0, std::round(pollMs * platform::Clock::TimeScale()));
    const uint32_t interval = systemMs >= 0xFFFFFFF0 ? 0xFFFFFFF0u : static_cast<uint32_t>(systemMs);
    while (State() == 0) platform::WaitForSingleObject(m_done, interval);
    CommandResult result;
    result.state = State();
    if (result.state == 1)
        result.reply = m_reply;
    else
        result.failure = m_failure;
    return result;
}

void CommandTicket::Complete(bool ok, const std::string* reply, BusFailure failure) {
    // Once only: the first completion is the command's result.
    if (m_completed.exchange(true)) return;
    if (reply) m_reply = *reply;
    if (!ok) m_failure = std::move(failure);
    m_state.store(ok ? 1 : -1, std::memory_order_release);
    m_done.SetEvent();
}

// ---- live objects ----

bool COstrelComms::BusAlive() {
    return g_aliveCount.load() > 0;
}

COstrelComms::LiveLock::LiveLock() {
    g_liveLockMutex.lock_shared();
}
COstrelComms::LiveLock::~LiveLock() {
    g_liveLockMutex.unlock_shared();
}

std::shared_ptr<COstrelComms> COstrelComms::Lease(const COstrelComms* bus) {
    if (!bus) return nullptr;
    std::lock_guard lock(g_liveMutex);
    auto it = g_live.find(bus);
    return it == g_live.end() ? nullptr : it->second.lock();
}

// ---- bus object ----

COstrelComms::COstrelComms() {
    // The object is owned by its creator; the shared pointer only counts the leases, and its
    // deleter reports that the last one has ended.
    m_leaseEnd = std::make_shared<LeaseEnd>();
    m_self = std::shared_ptr<COstrelComms>(this, [end = m_leaseEnd](COstrelComms*) {
        {
            std::lock_guard lock(end->mutex);
            end->ended = true;
        }
        end->cond.notify_all();
    });
    {
        std::lock_guard lock(g_liveMutex);
        g_live[this] = m_self;
        g_aliveCount.fetch_add(1);
    }
    m_workerRunning.store(true);
    bool started = false;
    try {
        started = m_worker.Start([this](std::stop_token stop) { WorkerMain(stop); });
    } catch (const std::system_error&) {
        started = false;
    }
    if (!started) {
        // Still usable for selecting units; queued commands fail at once instead of waiting.
        m_workerRunning.store(false);
        CommsTrace("ERROR : Unable to start the bus worker thread\n");
    }
}

COstrelComms::~COstrelComms() {
    {
        std::unique_lock holders(g_liveLockMutex);
        std::lock_guard lock(g_liveMutex);
        g_live.erase(this);
        g_aliveCount.fetch_sub(1);
    }
    m_stopRequest.store(1);
    Wake();
    m_worker.RequestStop();
    bool ended = false;
    {
        // The worker's own end, waited for without a message queue: a bus may go in the static
        // destruction at exit, when the caller's thread-local queue has gone already.
        std::unique_lock lock(m_exitMutex);
        ended = m_exitCond.wait_for(lock, kWorkerExitWait, [this] { return !m_workerRunning.load(); });
    }
    if (ended) {
        // Its function is returning: the join follows within moments.
        while (!m_worker.Join(0)) std::this_thread::yield();
    } else {
        // Never free the object under a running worker: it ends at its next line time-out.
        CommsTrace("WARNING : Bus worker did not end within 10000 ms\n");
        m_worker.StopAndJoin();
    }
    FailPending(BusFailure::Of(BusFailureCause::Stopped));
    // No new lease can be taken now; wait for the holders (each holds only for one call, and a
    // selection in progress gives up at its next connect attempt).
    m_self.reset();
    {
        std::unique_lock lock(m_leaseEnd->mutex);
        while (!m_leaseEnd->cond.wait_for(lock, kWorkerExitWait, [this] { return m_leaseEnd->ended; })) {
            CommsTrace("WARNING : Bus object still in use after 10000 ms\n");
        }
    }
    Close();
}

int COstrelComms::OpenPort(CWnd* owner, const std::string* portName, unsigned openFlags,
                           CFileException* error) {
    std::lock_guard line(m_lineMutex);
    CFileException own;
    if (!CSerialComm::OpenPort(owner, portName, openFlags, &own)) {
        if (error) *error = own;
        CommsTrace("ERROR : Counld not Open CommPort %s\n", portName ? portName->c_str() : "");
        return 0;
    }
    return 1;
}

int COstrelComms::DisconnectAll() {
    std::lock_guard line(m_lineMutex);
    int result = CSerialComm::DisconnectAll();
    if (result)
        CommsTrace("Disconnected from all machines\n");
    else
        CommsTrace("Unable to Disconnect from all machines\n");
    return result;
}

void COstrelComms::Close() {
    std::lock_guard line(m_lineMutex);
    CSerialComm::Close();
}

int COstrelComms::ReadUnitID(BusUnit unit) {
    switch (unit) {
        case SAMPLER:
            return ReadIdAt(std::string(kSamplerConfig) + "SamplerID");
        case DILUTOR:
            return ReadIdAt(std::string(kSamplerConfig) + "DilutorID");
        case SECOND_DILUTOR:
            return ReadIdAt(std::string(kSamplerConfig) + "Second DilutorID");
        case VALVE:
            return ReadIdAt(std::string(kSamplerConfig) + "ValveID");
        case PUMPA:
            return ReadIdAt(std::string(kPumpConfig) + "PumpAID");
        case PUMPB:
            return ReadIdAt(std::string(kPumpConfig) + "PumpBID");
        case PUMPC:
            return ReadIdAt(std::string(kPumpConfig) + "PumpCID");
        case PUMPD:
            return ReadIdAt(std::string(kPumpConfig) + "PumpDID");
        case TALBUS:
            return 63;
        case UVDETECTOR:
            return ReadIdAt(std::string(kUVConfig) + "UV DetectorID");
        default:
            return -2;
    }
}

bool COstrelComms::HasConfiguredID(BusUnit unit) {
    std::string path;
    switch (unit) {
        case SAMPLER:
            path = std::string(kSamplerConfig) + "SamplerID";
            break;
        case DILUTOR:
            path = std::string(kSamplerConfig) + "DilutorID";
            break;
        case SECOND_DILUTOR:
            path = std::string(kSamplerConfig) + "Second DilutorID";
            break;
        case VALVE:
            path = std::string(kSamplerConfig) + "ValveID";
            break;
        case PUMPA:
            path = std::string(kPumpConfig) + "PumpAID";
            break;
        case PUMPB:
            path = std::string(kPumpConfig) + "PumpBID";
            break;
        case PUMPC:
            path = std::string(kPumpConfig) + "PumpCID";
            break;
        case PUMPD:
            path = std::string(kPumpConfig) + "PumpDID";
            break;
        case TALBUS:
            return true;
        case UVDETECTOR:
            path = std::string(kUVConfig) + "UV DetectorID";
            break;
        default:
            return false;
    }
    int value = 0;
    return ReadRegistryPath(path, value) != 0;
}

int COstrelComms::SelectUnit(BusUnit unit) {
    std::lock_guard line(m_lineMutex);
    return SelectUnitLocked(unit);
}

int COstrelComms::SelectUnitLocked(BusUnit unit) {
    const int dilutorId = ReadUnitID(DILUTOR);
    ReadUnitID(SECOND_DILUTOR);
    const int samplerId = ReadUnitID(SAMPLER);
    if (unit >= PUMPA && unit <= PUMPD) ReadUnitID(unit);
    ReadUnitID(UVDETECTOR);

    const bool pumpToUv = unit >= PUMPA && unit <= UVDETECTOR;
    const BusUnit selected = m_selectedUnit.load();
    if (unit == VALVE || (!pumpToUv && selected == VALVE)) {
        CommsTrace(" Info : Switching the valve in or out.\n");
        ReadUnitID(VALVE);
    } else if ((unit == SAMPLER || unit == DILUTOR || unit == SECOND_DILUTOR || unit == NOTHING) &&
               selected != NOTHING && samplerId == dilutorId) {
        CommsTrace("Info : Dilutor and Sampler have the same ID. \n");
        m_selectedUnit.store(unit);
    }

    const int id = ReadUnitID(unit);
    if (id == m_connectedId.load()) {
        CommsTrace("Info : Two virtual machines have the same ID. \n");
        m_selectedUnit.store(unit);
        return 1;
    }
    if (!platform::talbus::IsValidUnitId(id)) {
        // Its connect byte would be a data byte, or no connect byte at all, to whichever unit
        // listens: refused without touching the line.
        CommsTrace("Error : Unit ID %d of %s is not 0 to 63\n", id, BusUnitName(unit));
        return 0;
    }
    m_connectedId.store(id);
    if (Connect(platform::talbus::ConnectByte(id))) {
        CommsTrace("Info : Connected to Machine with ID %d\n", id);
        m_selectedUnit.store(unit);
        return 1;
    }
    CommsTrace("Error : Unable to Connect to Machine with ID %d\n", id);
    return 0;
}

void COstrelComms::GiveUpAt(std::chrono::steady_clock::time_point when) {
    if (when == std::chrono::steady_clock::time_point{}) {
        m_giveUpAt.store(0);
        return;
    }
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    m_giveUpAt.store(ns == 0 ? 1 : ns);
}

bool COstrelComms::GivenUp() const {
    const int64_t at = m_giveUpAt.load();
    if (at == 0) return false;
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    return now >= at;
}

// ---- queue ----

std::shared_ptr<CommandTicket> COstrelComms::Queue(int kind, const std::string& text, BusUnit unit) {
    COstrelCommsCmd cmd;
    cmd.m_kind = kind;
    cmd.m_text = text;
    cmd.m_unit = unit;
    return QueueCommand(cmd);
}

std::shared_ptr<CommandTicket> COstrelComms::QueueCommand(const COstrelCommsCmd& command) {
    std::shared_ptr<CommandTicket> ticket;
    bool failNow = false;
    {
        CMutex mutex(false, kCommsListMutex);
        CSingleLock lock(&mutex, true);
        Entry entry{command, nullptr};
        entry.cmd.m_tag = m_nextTag;
        ticket = std::make_shared<CommandTicket>(m_nextTag);
        entry.ticket = ticket;
        ++m_nextTag;
        // After a fault (or without a worker) nothing is carried out any more: the command is
        // answered here and never queued, so that nothing else completes it too.
        failNow = m_fault.load() != 0 || !m_workerRunning.load();
        if (!failNow) {
            m_queue.push_back(std::move(entry));
            m_queued.store(m_queue.size());
        }
    }
    if (failNow) {
        BusFailure failure;
        if (m_fault.load())
            failure = FaultStateFailure();
        else
            failure.cause = BusFailureCause::Stopped;
        failure.unit = command.m_unit;
        failure.unitId = ReadUnitID(command.m_unit);
        ticket->Complete(false, nullptr, std::move(failure));
    } else
        Wake();
    return ticket;
}

int COstrelComms::QueueBuffered(const char* command, BusUnit unit) {
    return Queue(1, command ? command : "", unit)->Tag();
}

int COstrelComms::QueueImmediate(char command, BusUnit unit) {
    return Queue(0, std::string(1, command), unit)->Tag();
}

std::shared_ptr<CommandTicket> COstrelComms::QueueBufferedTicket(const std::string& command, BusUnit unit) {
    return Queue(1, command, unit);
}

std::shared_ptr<CommandTicket> COstrelComms::QueueImmediateTicket(char command, BusUnit unit) {
    return Queue(0, std::string(1, command), unit);
}

int COstrelComms::NextTag() const {
    CMutex mutex(false, kCommsListMutex);
    CSingleLock lock(&mutex, true);
    return m_nextTag;
}

size_t COstrelComms::QueueLength() const {
    CMutex mutex(false, kCommsListMutex);
    CSingleLock lock(&mutex, true);
    return m_queue.size();
}

void COstrelComms::MarkReplyTaken() {
    m_replyTaken.store(1);
    WakeIfQueued();
}

void COstrelComms::OnReplyTaken() {
    WakeIfQueued();
}

void COstrelComms::WakeIfQueued() {
    // A taken reply lets the worker go on only to a command that is queued already; one queued
    // later wakes it itself. The flag is set before the count is read and the worker reads the
    // flag after a command was counted, so one of the two sees the other.
    if (m_queued.load() > 0) Wake();
}

void COstrelComms::Wake() {
    m_wakeSignal.Signal();
}

void COstrelComms::FailPending(const BusFailure& failure) {
    std::deque<Entry> pending;
    {
        CMutex mutex(false, kCommsListMutex);
        CSingleLock lock(&mutex, true);
        pending.swap(m_queue);
        m_queued.store(0);
    }
    for (auto& entry : pending) {
        BusFailure f = failure;
        f.unit = entry.cmd.m_unit;
        f.unitId = ReadUnitID(entry.cmd.m_unit);
        entry.ticket->Complete(false, nullptr, std::move(f));
    }
}

// ---- worker ----

void COstrelComms::WorkerMain(std::stop_token stop) {
    std::stop_callback onStop(stop, [this] {
        m_stopRequest.store(1);
        Wake();
    });
    // Queueing, a taken reply while a command waits, and a stop wake the worker; the safety
    // interval only bounds a sleep that a lost wake-up could otherwise make endless. It is a
    // constant, not the comms delay, which OpenPort may change after the worker has started.
    const auto poll = kWorkerSafetyInterval;
    while (!m_fault.load()) {
        if (m_stopRequest.load()) break;
        bool carried = false;
        if (m_replyComplete.load() && m_replyTaken.load()) {
            Entry entry;
            bool have = false;
            {
                CMutex mutex(false, kCommsListMutex);
                CSingleLock lock(&mutex, true);
                if (!m_queue.empty()) {
                    entry = std::move(m_queue.front());
                    m_queue.pop_front();
                    m_queued.store(m_queue.size());
                    m_takenCount.fetch_add(1);
                    have = true;
                }
            }
            if (have) {
                Execute(entry);
                carried = true;
            }
        }
        // A wake-up since the look above (the stop's included) ends this wait at once.
        if (!carried && !m_stopRequest.load()) m_wakeSignal.Wait(std::chrono::steady_clock::now() + poll);
    }
    if (m_fault.load()) FailPending(FaultStateFailure());
    {
        std::lock_guard lock(m_exitMutex);
        m_workerRunning.store(false);
    }
    m_exitCond.notify_all();
}

BusFailure COstrelComms::LastFailure() const {
    std::lock_guard lock(m_failureMutex);
    return m_lastFailure;
}

BusFailure COstrelComms::FaultFailure() const {
    std::lock_guard lock(m_failureMutex);
    return m_faultFailure;
}

BusFailure COstrelComms::FaultStateFailure() const {
    BusFailure failure;
    failure.cause = BusFailureCause::FaultState;
    BusFailure first = FaultFailure();
    if (first) failure.detail = first.Text();
    return failure;
}

void COstrelComms::RecordFailure(const BusFailure& failure, bool fault) {
    std::lock_guard lock(m_failureMutex);
    m_lastFailure = failure;
    if (fault && !m_faultFailure) m_faultFailure = failure;
}

BusFailure COstrelComms::CommandFailure(BusUnit unit, int unitId, BusFailureCause fallback) const {
    BusFailure failure = LinkFailure();
    const bool port =
        failure.cause == BusFailureCause::PortError || failure.cause == BusFailureCause::PortGone;
    // A time-out means the unit did not answer what it was asked: the connect, or the command.
    if (!port && failure.cause != BusFailureCause::WrongEcho) {
        failure = BusFailure{};
        failure.cause = fallback;
    }
    failure.unit = unit;
    failure.unitId = unitId;
    if (failure.port.empty()) failure.port = PortName();
    return failure;
}

static std::string RefusalOf(const COstrelCommsCmd& cmd, int unitId) {
    namespace talbus = platform::talbus;
    if (cmd.m_kind != 1) {
        if (cmd.m_text.size() != 1) return "an immediate command is exactly one character";
        if (!talbus::IsValidImmediateChar(cmd.m_text[0]))
            return Format("the immediate command character 0x%.2X is a framing byte",
                          static_cast<unsigned char>(cmd.m_text[0]));
    } else if (!talbus::IsValidBufferedText(cmd.m_text)) {
        return "a buffered command holds only printable characters (no control or high-bit bytes)";
    }
    if (!talbus::IsValidUnitId(unitId)) return Format("unit ID %d is not 0 to 63", unitId);
    return {};
}

void COstrelComms::Execute(Entry& entry) {
    const COstrelCommsCmd& cmd = entry.cmd;
    const bool buffered = cmd.m_kind == 1;
    // A command the line cannot carry as it is would be taken for other commands or a connect
    // byte: skipped without touching the line, like a malformed one, and the bus goes on.
    const int unitId = ReadUnitID(cmd.m_unit);
    if (std::string why = RefusalOf(cmd, unitId); !why.empty()) {
        m_lastDone.store(-1);
        BusFailure refused = BusFailure::Of(BusFailureCause::Refused, why);
        refused.unit = cmd.m_unit;
        refused.unitId = unitId;
        refused.port = PortName();
        CommsTrace("Error : Command refused - %s\n", why.c_str());
        RecordFailure(refused, false);
        entry.ticket->Complete(false, nullptr, std::move(refused));
        return;
    }

    bool ok = false;
    BusFailure failure;
    {
        std::lock_guard line(m_lineMutex);
        DiscardInput();
        bool selected = true;
        if (cmd.m_unit != m_selectedUnit.load() && !SelectUnitLocked(cmd.m_unit)) {
            selected = false;
            failure = CommandFailure(cmd.m_unit, m_connectedId.load(), BusFailureCause::NoAnswer);
        }
        if (selected) {
            for (int attempt = 0; attempt < kCommandTries; ++attempt) {
                // A bus being destroyed (or past its time limit) gives up at once instead of
                // running out its retries.
                if (AbortRequested()) break;
                int result = buffered ? WriteBuffered(cmd.m_text) : WriteImmediate(cmd.m_text[0]);
                if (result) {
                    ok = true;
                    break;
                }
                failure = CommandFailure(cmd.m_unit, m_connectedId.load(), BusFailureCause::NoReply);
                // Out of time, the reply that did not come is the cause, not a reconnect that
                // was never tried.
                if (AbortRequested()) break;
                // The retry starts clean: the rest of a failed answer is dropped, and the unit is
                // connected again, since it may have lost its selection (a unit reset, line
                // noise taken for a deselect). A unit that then does not answer its connect
                // explains the failure better than the time-out of the command before it.
                DiscardInput();
                m_connectedId.store(-2);
                // A connect cut short by the time limit says nothing of the unit: the reply that
                // did not come stays the cause.
                if (!SelectUnitLocked(cmd.m_unit) && !AbortRequested())
                    failure = CommandFailure(cmd.m_unit, m_connectedId.load(), BusFailureCause::NoAnswer);
            }
            // Past the time limit the command failed as much as one that ran out of tries.
            if (!ok && !m_stopRequest.load()) {
                if (buffered)
                    CommsTrace("Write Buffered Failed     - %s\n", cmd.m_text.c_str());
                else
                    CommsTrace("Write Immediate Failed      - %c\n", cmd.m_text[0]);
            }
        }
        if (ok) {
            m_lastDone.store(cmd.m_tag);
            entry.ticket->Complete(true, &m_reply);
            return;
        }
    }

    if (m_stopRequest.load()) {
        BusFailure stopped;
        stopped.cause = BusFailureCause::Stopped;
        stopped.unit = cmd.m_unit;
        stopped.unitId = ReadUnitID(cmd.m_unit);
        entry.ticket->Complete(false, nullptr, std::move(stopped));
        return;
    }
    if (!failure) {
        // Given up before the first try.
        failure = BusFailure::Of(BusFailureCause::Stopped, "the time limit passed");
        failure.unit = cmd.m_unit;
        failure.unitId = unitId;
        failure.port = PortName();
    }
    RecordFailure(failure, true);
    SendMessageBox(kFaultMessage, 48);
    m_lastDone.store(-1);
    m_fault.store(1);
    entry.ticket->Complete(false, nullptr, std::move(failure));
}

}  // namespace ostrel
