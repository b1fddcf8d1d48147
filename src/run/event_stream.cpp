/*
 * Keeps the sinks in one list under a mutex that stays held while they are called, so a slow sink
 * holds up other publishers and subscribers.
 */
#include "run/event_stream.h"

#include <algorithm>

namespace ostrel {

EventPublisher::Subscription EventPublisher::Subscribe(BatchListener sink) {
    std::lock_guard lock(m_mutex);
    const Subscription id = m_next++;
    m_sinks.emplace_back(id, std::move(sink));
    return id;
}

void EventPublisher::Unsubscribe(Subscription id) {
    std::lock_guard lock(m_mutex);
    m_sinks.erase(
        std::remove_if(m_sinks.begin(), m_sinks.end(), [id](const auto& s) { return s.first == id; }),
        m_sinks.end());
}

void EventPublisher::Publish(const BatchEvent& event) {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, sink] : m_sinks) sink(event);
}

// The time stamps are taken before the lock, so events emitted from two threads can reach the
// sinks in another order than their times.
BatchEvent EventPublisher::Emit(const std::string& name, int sample, nlohmann::json data) {
    BatchEvent e;
    e.event = name;
    e.time = BatchClock::TimeOfDay();
    e.t = m_clock.Seconds();
    e.sample = sample;
    e.data = std::move(data);
    Publish(e);
    return e;
}

}  // namespace ostrel
