#pragma once
// One stream of run events with any number of sinks: a batch or a pump run publishes its events
// here, and the JSON lines on standard output, the live page's server or a test subscribe to it.
//
// Publish() calls every sink in the order they subscribed, on the publishing thread, under the
// stream's lock: a sink never sees two events at once and never sees one after Unsubscribe() has
// returned. Sinks must be quick and must not wait on anything slow (a network client, a pipe
// that may stall): a sink that serves such a reader hands the event to a queue of its own. A sink
// must not subscribe or unsubscribe from inside a call.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "run/batch_events.h"

namespace ostrel {

class EventPublisher {
  public:
    using Subscription = uint64_t;

    EventPublisher() = default;
    EventPublisher(const EventPublisher&) = delete;
    EventPublisher& operator=(const EventPublisher&) = delete;

    // Adds a sink; returns what Unsubscribe takes. Any thread.
    Subscription Subscribe(BatchListener sink);
    // Removes a sink; no call to it is in progress or follows once this returns. Any thread.
    void Unsubscribe(Subscription id);

    // Hands the event to every sink.
    void Publish(const BatchEvent& event);
    // Builds an event stamped with the clock time and the seconds of this stream's clock (from
    // its construction), and publishes it. Returns it.
    BatchEvent Emit(const std::string& name, int sample, nlohmann::json data = nlohmann::json::object());

    // Seconds of clock time since the stream was made (or its clock restarted).
    double Seconds() const { return m_clock.Seconds(); }
    // The stream's clock: a run whose events reach this stream stamps them from a copy of it, so
    // that every event of the run is on one clock. Any thread.
    const BatchClock& Clock() const { return m_clock; }
    // Starts the clock again now: t 0 is the run's start. Before the run's first event.
    void RestartClock() { m_clock.Restart(); }

  private:
    std::mutex m_mutex;
    Subscription m_next = 1;
    std::vector<std::pair<Subscription, BatchListener>> m_sinks;
    BatchClock m_clock;
};

}  // namespace ostrel
