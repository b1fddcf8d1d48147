/*
 * Turns a driver's call into a queued bus command and blocks until that command is done. Immediate
 * and buffered sends both go through QueueAndWait, which holds back suspended or paused threads,
 * queues a ticket under a short lease of the bus and waits on it. Success stores the reply under
 * the calling thread's id; failure throws CBusCommunicationsException. TakeReply and PeekReply
 * read that slot, so a reply has to be fetched by the thread that sent the command, before its
 * next successful command overwrites it.
 */
#include "bus/ostrel.h"

#include <cctype>
#include <mutex>
#include <thread>

#include "host/exceptions.h"
#include "platform/format.h"

namespace ostrel {
namespace {

constexpr int kQueryTries = 21;
constexpr uint32_t kCompletionPollMs = 50;

std::mutex g_hookMutex;
std::shared_ptr<SamplerPauseHook> g_pauseHook;

}  // namespace

void SetSamplerPauseHook(std::shared_ptr<SamplerPauseHook> hook) {
    std::lock_guard lock(g_hookMutex);
    g_pauseHook = std::move(hook);
}

std::shared_ptr<SamplerPauseHook> GetSamplerPauseHook() {
    std::lock_guard lock(g_hookMutex);
    // The copy keeps the hook alive for its caller even if another thread installs a new one
    // meanwhile.
    return g_pauseHook;
}

int COstrel::Attach(COstrelComms* bus, const std::string& name) {
    m_name = name;
    m_bus = bus;
    return 1;
}

int COstrel::SelectUnit(BusUnit unit) {
    std::shared_ptr<COstrelComms> bus = COstrelComms::Lease(m_bus);
    // Unlike the sends, this reports a missing or faulted bus by 0 instead of throwing.
    if (!bus || bus->Fault()) return 0;
    return bus->SelectUnit(unit);
}

int COstrel::Identify(BusUnit unit) {
    return SendImmediate('%', unit);
}

int COstrel::ResetUnit(BusUnit unit) {
    return SendImmediate('$', unit);
}

int COstrel::SendBuffered(const std::string& command, BusUnit unit) {
    return QueueAndWait(1, command, unit);
}

int COstrel::SendImmediate(char command, BusUnit unit) {
    return QueueAndWait(0, std::string(1, command), unit);
}

int COstrel::QueryImmediate(char command, int expectedLength, std::string& reply, BusUnit unit) {
    for (int attempt = 0; attempt < kQueryTries; ++attempt) {
        // A bus failure throws out of the loop at once; only an empty or wrongly sized reply is
        // retried.
        SendImmediate(command, unit);
        reply = TakeReply();
        if (IsAcceptedReply(reply, expectedLength)) return 1;
    }
    return 0;
}

std::string& COstrel::ReplySlot() {
    std::lock_guard lock(m_replyMutex);
    // The lock covers the lookup only; the string is used after it is released, which relies on
    // threads having separate entries.
    return m_replies[std::this_thread::get_id()];
}

std::string& COstrel::TakeReply() {
    std::string& reply = ReplySlot();
    std::shared_ptr<COstrelComms> bus = COstrelComms::Lease(m_bus);
    if (!COstrelComms::BusAlive() || !bus || bus->Fault()) {
        // Without a bus there is no reply: the caller's text is emptied rather than left stale.
        reply.clear();
        return reply;
    }
    bus->MarkReplyTaken();
    return reply;
}

std::string& COstrel::PeekReply() {
    std::string& reply = ReplySlot();
    std::shared_ptr<COstrelComms> bus = COstrelComms::Lease(m_bus);
    if (!COstrelComms::BusAlive() || !bus || bus->Fault()) reply.clear();
    return reply;
}

bool IsAcceptedReply(const std::string& reply, int expectedLength) {
    if (reply.empty()) return false;
    // A length of -1 accepts any reply that is not empty.
    return expectedLength == -1 || static_cast<int>(reply.size()) == expectedLength;
}

void COstrel::FormatCommand(std::string& out, const std::string& prefix, int number) {
    out = prefix + Format("%d", number);
}

bool COstrel::IsSamplerDevice() const {
    auto hook = GetSamplerPauseHook();
    return hook && hook->IsSamplerDevice(*this);
}

void COstrel::PauseHook(char first) const {
    auto hook = GetSamplerPauseHook();
    if (!hook || !hook->IsSamplerDevice(*this) || !hook->IsPaused()) return;
    // Position reads ("V") and jog commands ("J") may go on while paused.
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(first)));
    if (upper == 'V' || upper == 'J') return;
    hook->WaitWhilePaused();
}

int COstrel::QueueAndWait(int kind, const std::string& text, BusUnit unit) {
    // A suspended worker stops here, at its next bus command.
    if (SuspendGate* gate = platform::CurrentThreadGate()) gate->Pass();
    PauseHook(text.empty() ? '\0' : text[0]);

    std::shared_ptr<CommandTicket> ticket;
    BusFailure failure;
    {
        // The lease ends with this block, so a thread waiting on its ticket does not keep the bus
        // object alive.
        std::shared_ptr<COstrelComms> bus = COstrelComms::Lease(m_bus);
        if (COstrelComms::BusAlive() && bus && !bus->Fault()) {
            ticket =
                kind == 1 ? bus->QueueBufferedTicket(text, unit) : bus->QueueImmediateTicket(text[0], unit);
        } else if (bus) {
            failure = bus->FaultStateFailure();
        } else {
            failure.cause = BusFailureCause::Stopped;
        }
    }
    // Wait for this command itself: with several threads queueing, the bus's last-done tag may
    // already have moved past it by the time this thread looks. The ticket outlives the bus.
    if (ticket) {
        CommandResult result = ticket->Wait(kCompletionPollMs);
        if (result.Ok()) {
            // Not reached after a failure, so the slot then still holds this thread's earlier
            // reply.
            ReplySlot() = std::move(result.reply);
            return 1;
        }
        failure = std::move(result.failure);
    }
    // Fills in the unit for a failure that names none, such as Stopped above; one already recorded
    // is kept.
    if (failure.unit == NOTHING) {
        failure.unit = unit;
        failure.unitId = COstrelComms::ReadUnitID(unit);
    }
    throw CBusCommunicationsException(0, kBusFaultText, std::move(failure));
}

}  // namespace ostrel
