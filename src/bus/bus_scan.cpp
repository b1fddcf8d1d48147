/*
 * Talks to units by raw ID over the bare link, and turns failed commands into readable reasons.
 * Command and ScanBus both select a unit through ConnectTo, whose attempt budget is spent in
 * AbortRequested as the base class's Connect polls it. The time limit is checked there and between
 * tries, so it ends work at the next check, not in mid-transfer. LinkFailureReason reads the state
 * the last Command left, so call it before the link is used again.
 */
#include "bus/bus_scan.h"

#include "platform/talbus_framing.h"

namespace ostrel {
namespace {

std::string NoAnswerText(int id) {
    return "the unit did not answer its connect byte " + std::to_string(platform::talbus::ConnectByte(id));
}

std::string NoReplyText() {
    return "no complete reply or echo in " + std::to_string(COstrelComms::kCommandTries) + " tries";
}

}  // namespace

bool ServiceLink::GivenUp() const {
    return m_giveUpAt != SteadyClock::time_point{} && SteadyClock::now() >= m_giveUpAt;
}

int ServiceLink::ConnectTo(int id, int attempts) {
    m_attemptsLeft = attempts;
    const int ok = Connect(platform::talbus::ConnectByte(id));
    // Back to "no budget": a leftover 0 would make AbortRequested stop every later read at once.
    m_attemptsLeft = -1;
    return ok;
}

int ServiceLink::Command(int id, bool buffered, const std::string& text) {
    m_connected = false;
    DiscardInput();
    if (!ConnectTo(id, kConnectAttempts)) return 0;
    m_connected = true;
    for (int attempt = 0; attempt < COstrelComms::kCommandTries && !GivenUp(); ++attempt) {
        if (buffered ? WriteBuffered(text) : WriteImmediate(text[0])) return 1;
        if (GivenUp()) break;
        DiscardInput();
        // The result is ignored: a failed reconnect just costs the next try, and Connected() stays
        // true because the unit did answer once.
        ConnectTo(id, kConnectAttempts);
    }
    return 0;
}

// With a budget of 1, the first poll lowers it to 0 and lets the attempt run; the second finds 0
// and stops.
bool ServiceLink::AbortRequested() const {
    if (GivenUp()) return true;
    if (m_attemptsLeft < 0) return false;
    if (m_attemptsLeft == 0) return true;
    --m_attemptsLeft;
    return false;
}

std::string LinkFailureReason(const ServiceLink& link, int id) {
    const BusFailure& failure = link.LinkFailure();
    if (!link.Connected()) {
        if (failure.cause == BusFailureCause::PortError || failure.cause == BusFailureCause::PortGone)
            return failure.Text();
        return NoAnswerText(id);
    }
    if (failure.cause == BusFailureCause::NoReply || !failure) return NoReplyText();
    return failure.Text();
}

std::string BusCommandFailureReason(const CCommunicationsException& e, const COstrelComms& bus, BusUnit unit,
                                    int id) {
    const BusFailure* failure = BusFailureOf(e);
    // A local copy, so that the pointer set below stays valid through the switch.
    BusFailure last = bus.LastFailure();
    if (!failure && last) failure = &last;
    // With no recorded cause, a selection that never reached this unit means its connect failed.
    if (!failure) return bus.SelectedUnit() != unit ? NoAnswerText(id) : NoReplyText();
    switch (failure->cause) {
        case BusFailureCause::NoAnswer:
            return NoAnswerText(failure->unitId);
        case BusFailureCause::NoReply:
            return NoReplyText();
        default:
            return failure->Text();
    }
}

BusScanResult ScanBus(ServiceLink& link, const std::vector<int>& ids,
                      const std::function<void(int)>& asking) {
    BusScanResult result;
    for (int id : ids) {
        if (link.GivenUp()) {
            result.stoppedAt = id;
            break;
        }
        ++result.asked;
        if (asking) asking(id);
        link.DiscardInput();
        if (!link.ConnectTo(id, 1)) continue;
        BusScanAnswer answer;
        answer.id = id;
        // A unit that answered its connect byte is asked who it is, with a second chance.
        for (int attempt = 0; attempt < 2 && !answer.identified; ++attempt) {
            if (attempt > 0 && !link.ConnectTo(id, 1)) break;
            if (link.WriteImmediate('%')) {
                answer.identified = true;
                answer.identity = link.TakeReply();
            } else {
                link.TakeReply();
            }
        }
        // Kept even when unidentified: answering the connect byte alone proves a unit is there.
        result.answers.push_back(answer);
    }
    link.DisconnectAll();
    return result;
}

std::string ConfiguredUnitNames(int id) {
    std::string names;
    for (BusUnit unit : kLogicalUnits) {
        // ReadUnitID gives 0 for a missing entry, so without the first test ID 0 would list every
        // unconfigured unit.
        if (!COstrelComms::HasConfiguredID(unit) || COstrelComms::ReadUnitID(unit) != id) continue;
        names += (names.empty() ? "" : ", ") + std::string(BusUnitName(unit));
    }
    return names;
}

}  // namespace ostrel
