#pragma once
// The bus master: the logical units and their TALBUS IDs, a command queue that any thread may add
// to, and one worker thread, the only thread that drives the line for queued commands.
//
// Waiting is event-driven: queueing a command, taking a reply while a command waits, and
// stopping wake the worker at once; a caller waits for its own command on the command's
// completion event (CommandTicket), and the wait hands back the command's own result and reply.
// An idle worker sleeps on its wake event; a long safety interval (1 s) only bounds that sleep.
//
// Lifetime: a bus object may be destroyed while drivers still hold its address (the host's
// "Reset Communications" replaces it). Lease() turns such an address into a shared hold that
// keeps the object alive while it is used, or null when the object is gone; the destructor
// stops the worker, fails what is still queued and then waits for the last hold to end.
//
// Line ownership: the worker holds the line lock while it carries out a command; the public
// SelectUnit, OpenPort, Close and DisconnectAll take the same lock, so a direct selection from a
// driver's thread waits for the command in progress and never drives the line at the same time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "bus/bus_failure.h"
#include "bus/bus_unit.h"
#include "bus/serial_comm.h"
#include "platform/sync.h"
#include "platform/wake_signal.h"
#include "platform/worker.h"

namespace ostrel {

// Name of the named mutex that guards the command queue.
inline constexpr const char* kCommsListMutex = "Corvanix_OstrelComms_List";

// A queued command, used as a value. kind: 1 buffered, 0 immediate (text holds the character).
struct COstrelCommsCmd {
    int m_tag = 0;
    int m_kind = 0;
    std::string m_text;
    BusUnit m_unit = NOTHING;
};

// What became of one queued command.
struct CommandResult {
    // 1 carried out, -1 failed (line failure, bus fault, bus destroyed, skipped).
    int state = 0;
    // Immediate commands: the reply; buffered: the echo. Empty unless state is 1.
    std::string reply;
    // Why it failed (state -1).
    BusFailure failure;
    bool Ok() const { return state == 1; }
};

// Completion of one queued command. The worker fills in the reply and the result, then sets
// the event; the reply is the command's own copy, so reading it never races the next command.
class CommandTicket {
  public:
    explicit CommandTicket(int tag) : m_tag(tag) {}
    int Tag() const { return m_tag; }
    // 0 pending, 1 carried out, -1 failed (line failure, bus fault, bus destroyed, skipped).
    int State() const { return m_state.load(std::memory_order_acquire); }
    // Waits until the command is no longer pending, waking at least every pollMs (real time)
    // and handling sent messages meanwhile on a window-owning thread; returns its result.
    CommandResult Wait(uint32_t pollMs = 50);
    // Valid once State() is 1 (immediate commands: the reply; buffered: the echo).
    const std::string& Reply() const { return m_reply; }

  private:
    friend class COstrelComms;
    void Complete(bool ok, const std::string* reply, BusFailure failure = {});

    const int m_tag;
    std::atomic<int> m_state{0};
    std::atomic<bool> m_completed{false};
    std::string m_reply;
    BusFailure m_failure;
    platform::CEvent m_done{false, true};
};

class COstrelComms : public CSerialComm {
  public:
    // The tries of one command (each retry after a fresh connect) before the bus enters its
    // fault state.
    static constexpr int kCommandTries = 21;

    COstrelComms();
    ~COstrelComms() override;

    // Opens the port under the line lock; traces "ERROR : Counld not Open CommPort %s\n" on failure.
    int OpenPort(CWnd* owner, const std::string* portName, unsigned openFlags,
                 CFileException* error) override;
    int DisconnectAll() override;
    void Close() override;

    // Makes unit the selected unit, connecting to its ID when it differs from the one last
    // connected. Takes the line lock (waits for a command in progress). 1 or 0.
    int SelectUnit(BusUnit unit);

    // Queue a command and return its tag (tags rise by one from 0 per bus object).
    int QueueBuffered(const char* command, BusUnit unit);
    int QueueImmediate(char command, BusUnit unit);
    // The same, handing back the command's completion to wait on.
    std::shared_ptr<CommandTicket> QueueBufferedTicket(const std::string& command, BusUnit unit);
    std::shared_ptr<CommandTicket> QueueImmediateTicket(char command, BusUnit unit);
    // Queues a command as given (kind, text, unit; the tag is assigned here). An immediate
    // command whose text is not exactly one character is skipped by the worker.
    std::shared_ptr<CommandTicket> QueueCommand(const COstrelCommsCmd& command);

    // The unit's TALBUS ID from the registry (absent: 0; TALBUS: 63; not a unit: -2).
    static int ReadUnitID(BusUnit unit);
    // Whether the configuration holds the unit's ID (TALBUS: always), where ReadUnitID reads 0
    // for one that is missing.
    static bool HasConfiguredID(BusUnit unit);

    // Marks the reply of the last immediate command as taken, letting the worker go on.
    void MarkReplyTaken();

    // The cause of the last failed command, and of the failure that put the bus in its fault
    // state (kept until the bus is replaced). Empty when there was none.
    BusFailure LastFailure() const;
    BusFailure FaultFailure() const;
    // The failure of a command refused because the bus is in its fault state.
    BusFailure FaultStateFailure() const;

    int LastDone() const { return m_lastDone.load(); }
    int Fault() const { return m_fault.load(); }
    BusUnit SelectedUnit() const { return m_selectedUnit.load(); }
    int ConnectedID() const { return m_connectedId.load(); }
    int TakenCount() const { return m_takenCount.load(); }
    int NextTag() const;
    size_t QueueLength() const;
    bool WorkerRunning() const { return m_workerRunning.load(); }

    // Opened-by flags: which controllers hold the port open (1 autosampler, 2 pump, 4 UV).
    static constexpr unsigned kOpenedByAutosampler = 1;
    static constexpr unsigned kOpenedByPump = 2;
    static constexpr unsigned kOpenedByUV = 4;
    unsigned OpenedBy() const { return m_openedBy.load(); }
    void SetOpenedBy(unsigned flag) { m_openedBy.fetch_or(flag); }
    void ClearOpenedBy(unsigned flag) { m_openedBy.fetch_and(~flag); }

    // From `when` on, the bus stops retrying: a connect or a command in progress ends at its next
    // attempt and fails, and so does every command after it (a service command's time limit on
    // a unit that does not answer). A default time point (never) clears it.
    void GiveUpAt(std::chrono::steady_clock::time_point when);
    bool GivenUp() const;

    // The process-wide bus-alive flag: true while at least one bus object exists.
    static bool BusAlive();
    // A hold that keeps bus from being destroyed while it is used; null when bus is not a bus
    // object that still lives (destroyed, being destroyed, or never one). Hold it briefly: the
    // destructor waits for it.
    static std::shared_ptr<COstrelComms> Lease(const COstrelComms* bus);
    // True when bus is a bus object that has not been destroyed.
    static bool IsLive(const COstrelComms* bus) { return Lease(bus) != nullptr; }
    // For code that uses a bus address across several calls without a lease: while a LiveLock
    // is held, a bus for which IsLive was true is not destroyed (its destructor waits for every
    // LiveLock before it goes).
    class LiveLock {
      public:
        LiveLock();
        ~LiveLock();
        LiveLock(const LiveLock&) = delete;
        LiveLock& operator=(const LiveLock&) = delete;
    };

  protected:
    void OnReplyTaken() override;
    bool AbortRequested() const override { return m_stopRequest.load() != 0 || GivenUp(); }

  private:
    struct Entry {
        COstrelCommsCmd cmd;
        std::shared_ptr<CommandTicket> ticket;
    };

    std::shared_ptr<CommandTicket> Queue(int kind, const std::string& text, BusUnit unit);
    int SelectUnitLocked(BusUnit unit);
    void WorkerMain(std::stop_token stop);
    void Wake();
    // Wakes the worker when a command waits in the queue (after a reply was taken).
    void WakeIfQueued();
    void Execute(Entry& entry);
    void FailPending(const BusFailure& failure);
    void RecordFailure(const BusFailure& failure, bool fault);
    // The cause of a failed step for unit, from the link's record; a plain time-out becomes
    // fallback (no answer to the connect, or no reply to the command).
    BusFailure CommandFailure(BusUnit unit, int unitId, BusFailureCause fallback) const;

    std::atomic<BusUnit> m_selectedUnit{NOTHING};
    std::atomic<int> m_connectedId{-2};
    std::atomic<int> m_lastDone{-2};
    std::deque<Entry> m_queue;        // under the named mutex kCommsListMutex
    std::atomic<size_t> m_queued{0};  // its length, written under the named mutex
    std::atomic<int> m_stopRequest{0};
    // GiveUpAt's time (steady clock, nanoseconds); 0 for never.
    std::atomic<int64_t> m_giveUpAt{0};
    std::atomic<int> m_takenCount{0};
    int m_nextTag = 0;  // under the named mutex
    std::atomic<bool> m_workerRunning{false};
    std::atomic<int> m_fault{0};
    std::atomic<unsigned> m_openedBy{0};
    mutable std::mutex m_failureMutex;
    BusFailure m_lastFailure;   // under m_failureMutex
    BusFailure m_faultFailure;  // under m_failureMutex

    // Carrying out a command, a direct selection, opening and closing the port.
    mutable std::recursive_mutex m_lineMutex;
    // Worker wake-up: queueing, a taken reply while a command waits, a stop.
    platform::WakeSignal m_wakeSignal;
    // The worker's end, for the destructor.
    std::mutex m_exitMutex;
    std::condition_variable m_exitCond;

    // The owner of the leases handed out; its deleter tells the destructor the last one ended.
    struct LeaseEnd {
        std::mutex mutex;
        std::condition_variable cond;
        bool ended = false;
    };
    std::shared_ptr<LeaseEnd> m_leaseEnd;
    std::shared_ptr<COstrelComms> m_self;

    // Last: stopped and joined by the destructor before anything it uses goes.
    platform::Worker m_worker;
};

}  // namespace ostrel
