#pragma once
// Service work on the TALBUS for what the bus master cannot address: a command to a raw unit ID,
// and a scan of the unit IDs that says which answer and who they are. Both go over the link
// alone (ServiceLink), with the bus master's retries; a host (the `ostrel bus` commands, a
// service tool) parses what to ask and shows what came back.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus_unit.h"
#include "bus/ostrel_comms.h"
#include "bus/serial_comm.h"
#include "host/exceptions.h"

namespace ostrel {

// The link alone. It keeps the bus master's retries (CSerialComm::kConnectAttempts connect
// attempts, COstrelComms::kCommandTries tries of a command, each retry after a fresh connect);
// a time limit ends them at the next attempt. Used by one thread.
class ServiceLink : public CSerialComm {
  public:
    using SteadyClock = std::chrono::steady_clock;
    using CSerialComm::DiscardInput;

    // No time limit for the default time point.
    void GiveUpAt(SteadyClock::time_point when) { m_giveUpAt = when; }
    bool GivenUp() const;

    // Selects the unit with at most `attempts` connect attempts. 1 or 0.
    int ConnectTo(int id, int attempts);

    // The command to the unit, retried as the bus master does; 1 with the reply (immediate) or
    // the echo (buffered) in Reply(). On 0, Connected() says whether the unit answered at all.
    int Command(int id, bool buffered, const std::string& text);
    bool Connected() const { return m_connected; }

  protected:
    // Connect asks before each of its attempts; a read that only gets padding asks too (then
    // only the time limit counts, m_attemptsLeft being -1 outside ConnectTo).
    bool AbortRequested() const override;

  private:
    SteadyClock::time_point m_giveUpAt{};
    mutable int m_attemptsLeft = -1;
    bool m_connected = false;
};

// Why a command straight on the link failed ("the unit did not answer its connect byte 140").
std::string LinkFailureReason(const ServiceLink& link, int id);

// Why a command through the bus master failed, from the cause the bus carried with it.
std::string BusCommandFailureReason(const CCommunicationsException& e, const COstrelComms& bus, BusUnit unit,
                                    int id);

struct BusScanAnswer {
    int id = 0;
    bool identified = false;  // it replied to the identity command '%'
    std::string identity;
};

struct BusScanResult {
    std::vector<BusScanAnswer> answers;  // in the order asked
    size_t asked = 0;                    // the IDs asked (all, unless the time limit stopped it)
    std::optional<int> stoppedAt;        // the first ID not asked when the time limit passed
};

// Asks each ID in turn on the open link: one connect attempt, and a unit that answers is asked
// who it is (the identity command, with a second chance). Stops before an ID once the link has
// given up (its time limit). asking, when set, is told each ID before it is asked. Leaves every
// unit deselected.
BusScanResult ScanBus(ServiceLink& link, const std::vector<int>& ids,
                      const std::function<void(int)>& asking = {});

// The logical units the configuration puts at the ID ("PUMPA, PUMPB"), empty when none.
std::string ConfiguredUnitNames(int id);

}  // namespace ostrel
