#pragma once
// The fleet as the broker shows it: every stack that publishes under a prefix, read back from its
// status, online and events topics, for the terminal table and the fleet page.
//
// It only reads. What arrives is shown, never acted on: no message from the broker can make this
// program (or any run) do anything. Events are folded into the stack's status as they come; an
// event whose (run, seq) was already seen (a reconnect's duplicate) is dropped; a retained status
// older than what the events have shown is passed over.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fleet/broker_url.h"
#include "fleet/fleet_config.h"
#include "fleet/stack_status.h"
#include "platform/worker.h"

namespace ostrel::fleet {

struct StackRow {
    StackStatus status;
    std::string online;   // "online", "offline", or empty when the stack said neither
    int64_t heardMs = 0;  // wall-clock ms of the last word from it (a retained status: its updated_ms)
    uint64_t events = 0;  // events received from its current run
    uint64_t duplicates = 0;
};

struct WatcherOptions {
    BrokerUrl broker;
    std::optional<Credentials> credentials;
    std::string caFile;
    uint32_t retryMinMs = 250;
    uint32_t retryMaxMs = 5000;
    uint32_t keepAliveS = 30;
};

class FleetWatcher {
  public:
    enum class Notice { kWarning, kInfo };
    using Reporter = std::function<void(Notice, const std::string&)>;

    FleetWatcher(WatcherOptions options, Reporter reporter);
    ~FleetWatcher();  // Stop()
    FleetWatcher(const FleetWatcher&) = delete;
    FleetWatcher& operator=(const FleetWatcher&) = delete;

    void Start();
    void Stop();  // bounded; safe twice

    // Every stack seen, by name.
    std::vector<StackRow> Stacks() const;
    // Grows with every change of Stacks().
    uint64_t Version() const { return m_version.load(); }
    // Waits (real time, at most ms) until Version() is past since; false when it is not.
    bool WaitForChange(uint64_t since, uint32_t ms) const;
    // The broker has granted the subscriptions (retained messages follow at once).
    bool Subscribed() const { return m_subscribed.load(); }
    // Wall-clock ms of the last change: for the bench's event-to-screen time.
    int64_t LastChangeMs() const { return m_lastChangeMs.load(); }

    // Folds one message (topic under the prefix, payload, retained, run and seq of an event):
    // what the thread does with each; public for tests without a broker.
    void Take(const std::string& topic, const std::string& payload, bool retained, const std::string& run,
              std::optional<uint64_t> seq);

    struct Client;

  private:
    void Loop(std::stop_token stop);
    void Say(Notice notice, const std::string& text);
    void Changed();

    WatcherOptions m_options;
    Reporter m_reporter;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, StackRow> m_stacks;
    std::atomic<uint64_t> m_version{0};
    std::atomic<int64_t> m_lastChangeMs{0};
    std::atomic<bool> m_subscribed{false};
    std::atomic<bool> m_stopping{false};
    std::mutex m_lifeMutex;
    bool m_started = false, m_stopped = false;
    Worker m_worker;
};

}  // namespace ostrel::fleet
