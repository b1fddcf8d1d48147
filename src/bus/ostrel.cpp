#include "bus/ostrel.h"

#include <cctype>
#include <mutex>

#include "host/exceptions.h"
#include "platform/format.h"

namespace ostrel {
namespace {

constexpr int kQueryTries = 21;
constexpr uint32_t kCompletionPollMs = 50;

std::mutex g_hookMutex;
std::shared_ptr<SamplerPauseHook> g_pauseHook;

// The reply of this thread's last command (see the header: replies are per caller).
thread_local std::string t_reply;
thread_local std::string t_empty;

}  // namespace

void SetSamplerPauseHook(std::shared_ptr<SamplerPauseHook> hook) {
    std::lock_guard lock(g_hookMutex);
    g_pauseHook = std::move(hook);
}

std::shared_ptr<SamplerPauseHook> GetSamplerPauseHook() {
    std::lock_guard lock(g_hookMutex);
    return g_pauseHook;
}

int COstrel::Attach(COstrelComms* bus, const std::string& name) {
    m_name = name;
    m_bus = bus;
    return 1;
}

int COstrel::SelectUnit(BusUnit unit) {
    COstrelComms::LiveLock live;
    if (!COstrelComms::IsLive(m_bus) || m_bus->Fault()) return 0;
    return m_bus->SelectUnit(unit);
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
        SendImmediate(command, unit);
        reply = TakeReply();
        if (!reply.empty() && (expectedLength == -1 || static_cast<int>(reply.size()) == expectedLength)) {
            return 1;
        }
    }
    return 0;
}

std::string& COstrel::TakeReply() {
    {
        COstrelComms::LiveLock live;
        if (!COstrelComms::BusAlive() || !COstrelComms::IsLive(m_bus) || m_bus->Fault()) {
            t_empty.clear();
            return t_empty;
        }
        m_bus->MarkReplyTaken();
    }
    return t_reply;
}

std::string& COstrel::PeekReply() {
    COstrelComms::LiveLock live;
    if (!COstrelComms::BusAlive() || !COstrelComms::IsLive(m_bus) || m_bus->Fault()) {
        t_empty.clear();
        return t_empty;
    }
    return t_reply;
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
    {
        COstrelComms::LiveLock live;
        if (COstrelComms::BusAlive() && COstrelComms::IsLive(m_bus) && !m_bus->Fault()) {
            ticket = kind == 1 ? m_bus->QueueBufferedTicket(text, unit)
                               : m_bus->QueueImmediateTicket(text[0], unit);
        }
    }
    // Wait for this command itself: with several threads queueing, the bus's last-done tag may
    // already have moved past it by the time this thread looks.
    if (ticket && ticket->Wait(kCompletionPollMs) == 1) {
        t_reply = ticket->Reply();
        return 1;
    }
    ThrowCCommunicationsException(0, kBusFaultText);
}

}  // namespace ostrel
