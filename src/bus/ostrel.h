#pragma once
// COstrel: the base of every instrument driver (pumps, samplers, dilutors, valves, UV detector).
// A driver operation queues one TALBUS command on the bus master and blocks its thread until the
// bus worker has carried it out; it then either returns 1 (the reply can be read) or throws the
// host's CCommunicationsException (code 0, "Failed to communicate with the Ostrel TALBUS :
// RS232 Communications Fault.").
//
// Contract with the bus worker: after an immediate command the bus carries out nothing else
// until the reply has been taken, so call TakeReply after every SendImmediate (QueryImmediate
// does), even when the reply is not needed. PeekReply looks without releasing the bus.
//
// Replies: TakeReply and PeekReply return the reply of the calling thread's last command of this
// driver, a copy handed back by the command's wait, so a reply never changes under a reader when
// another thread's command is carried out meanwhile. The driver keeps one reply per calling
// thread; the reference stays valid as long as the driver.
//
// Direct selection: SelectUnit goes to COstrelComms::SelectUnit, which takes the bus's line lock,
// the lock the worker holds while it carries out a command. A direct selection therefore waits
// for the command in progress and the two never drive the line at the same time.
//
// Pausing: every bus command first passes the calling thread's suspend gate (when it has one),
// then the autosampler pause hook (SetSamplerPauseHook) for the engine's own drivers.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bus/ostrel_comms.h"
#include "platform/object.h"
#include "platform/sync.h"

namespace ostrel {

class COstrel;

// Installed by the running autosampler engine; nullptr when none runs.
class SamplerPauseHook {
  public:
    virtual ~SamplerPauseHook() = default;
    // Whether driver is one of the engine's sampler, dilutor, second dilutor or valve drivers.
    virtual bool IsSamplerDevice(const COstrel& driver) const = 0;
    // Whether the engine is paused.
    virtual bool IsPaused() const = 0;
    // The gate of the engine's worker thread: Suspend() on it from the worker waits until the
    // engine resumes it.
    virtual SuspendGate& WorkerGate() = 0;
    // Called on the commanding thread when a command must wait for the engine's resume. The
    // default suspends the calling thread at the worker gate; an engine whose pause may be lifted
    // before its worker reaches the gate waits for the gate to open instead.
    virtual void WaitWhilePaused() { WorkerGate().Suspend(); }
};
void SetSamplerPauseHook(std::shared_ptr<SamplerPauseHook> hook);
std::shared_ptr<SamplerPauseHook> GetSamplerPauseHook();

// Whether QueryImmediate takes a reply: not empty, and of expectedLength characters unless that
// is -1.
bool IsAcceptedReply(const std::string& reply, int expectedLength);

// The text of the exception a failed bus command raises.
inline constexpr const char* kBusFaultText =
    "Failed to communicate with the Ostrel TALBUS : RS232 Communications Fault.";

class COstrel : public CObject {
  public:
    COstrel() = default;
    ~COstrel() override = default;
    COstrel(const COstrel&) = delete;
    COstrel& operator=(const COstrel&) = delete;

    // Stores the bus (not owned) and the name. Returns 1.
    virtual int Attach(COstrelComms* bus, const std::string& name);
    // 0 when the bus is gone or in its fault state; otherwise the bus's SelectUnit.
    virtual int SelectUnit(BusUnit unit);
    // SendImmediate('%', unit).
    virtual int Identify(BusUnit unit);
    // SendImmediate('$', unit).
    virtual int ResetUnit(BusUnit unit);
    // Queue and wait. 1, or CCommunicationsException.
    virtual int SendBuffered(const std::string& command, BusUnit unit);
    virtual int SendImmediate(char command, BusUnit unit);
    // Up to 21 times: SendImmediate, take the reply; accepted when not empty and either
    // expectedLength is -1 or the reply has exactly that length. 1 or 0; bus failures throw.
    virtual int QueryImmediate(char command, int expectedLength, std::string& reply, BusUnit unit);
    // Marks the bus reply as taken and returns the reply (an empty text when the bus is gone or
    // in its fault state).
    virtual std::string& TakeReply();
    // The reply, without marking it taken.
    virtual std::string& PeekReply();

    // out := prefix followed by number in decimal.
    static void FormatCommand(std::string& out, const std::string& prefix, int number);
    // Yes when this driver belongs to the running autosampler engine.
    bool IsSamplerDevice() const;

    COstrelComms* Bus() const { return m_bus; }
    const std::string& Name() const { return m_name; }

  protected:
    COstrelComms* m_bus = nullptr;
    std::string m_name;

  private:
    int QueueAndWait(int kind, const std::string& text, BusUnit unit);
    void PauseHook(char first) const;
    // The calling thread's reply of this driver.
    std::string& ReplySlot();

    std::mutex m_replyMutex;
    std::map<std::thread::id, std::string> m_replies;  // nodes never move: references stay valid
};

}  // namespace ostrel
