#pragma once
// A run's events published to the lab's MQTT broker (MQTT 5, through libmosquitto), on a thread of
// its own, so that publishing never disturbs the run.
//
// The run's thread only hands each event to a bounded queue (a short lock, never a socket). The
// publisher's thread connects, publishes the queued events in order on PREFIX/STACK/events (QoS 1,
// the payload exactly as --json prints the event, the MQTT 5 user properties "run" (this run's id)
// and "seq" (1, 2, ... in the order of the events) so that a consumer can drop the duplicates a
// reconnect may bring), keeps PREFIX/STACK/status (retained) on the latest StackStatus and
// PREFIX/STACK/online (retained) on "online", with the last will "offline".
//
// A broker that cannot be reached, is lost, or refuses the login is one warning (until it is
// back), then the publisher connects again with back-off. Events stay queued while the broker is
// away and go out in order when it is back; an event is taken off the queue only when the broker
// has acknowledged it. Past the queue's bound the oldest events not yet sent are dropped and
// counted (Dropped()). Nothing is accepted from the broker: the publisher subscribes to nothing.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "fleet/broker_url.h"
#include "fleet/fleet_config.h"
#include "fleet/stack_status.h"
#include "platform/worker.h"
#include "run/event_stream.h"

struct mosquitto;  // libmosquitto's client

namespace ostrel::fleet {

struct PublisherOptions {
    BrokerUrl broker;
    std::string stack;
    std::string kind;   // "batch", "pump", "inject": the status's kind
    std::string runId;  // empty: STACK-YYYYMMDDTHHMMSS-XXXX (the start's wall-clock time, a random part)
    std::optional<Credentials> credentials;
    std::string caFile;         // mqtts: the CAs to trust; empty: the system's
    size_t queueLimit = 10000;  // events held while the broker is away
    uint32_t retryMinMs = 250;  // back-off between connection attempts, doubling up to retryMaxMs
    uint32_t retryMaxMs = 5000;
    uint32_t keepAliveS = 10;
    uint32_t drainMs = 3000;       // Stop(): real time to deliver what is still queued
    uint32_t heartbeatMs = 30000;  // the status is published again after this long without a change
    unsigned maxInFlight = 32;     // events sent and not yet acknowledged
};

class FleetPublisher {
  public:
    enum class Notice { kWarning, kInfo };
    // What the publisher has to say: warnings for the terminal and the log, information for the log.
    // Called on the publisher's thread (and on Stop()'s); never with a secret in the text.
    using Reporter = std::function<void(Notice, const std::string&)>;

    FleetPublisher(PublisherOptions options, Reporter reporter);
    ~FleetPublisher();  // Stop()
    FleetPublisher(const FleetPublisher&) = delete;
    FleetPublisher& operator=(const FleetPublisher&) = delete;

    // Starts the publisher's thread; it connects in the background (the run does not wait).
    void Start();
    // Publishes the events of a stream from now on, until Stop().
    void Follow(EventPublisher& events);
    // Queues one event (what Follow subscribes). Any thread; quick.
    void Offer(const BatchEvent& event);
    // Stops following, delivers what is queued (bounded by drainMs while the broker is there), says
    // "offline", disconnects and joins the thread. Safe to call twice.
    void Stop();

    const std::string& RunId() const { return m_options.runId; }
    const BrokerUrl& Broker() const { return m_options.broker; }
    bool Connected() const { return m_connected.load(); }
    uint64_t Offered() const { return m_offered.load(); }
    uint64_t Delivered() const { return m_delivered.load(); }      // acknowledged by the broker
    uint64_t Dropped() const { return m_dropped.load(); }          // past the queue's bound
    uint64_t Undelivered() const { return m_undelivered.load(); }  // still queued when Stop() gave up
    // Connections made (the first and every reconnect).
    uint64_t Connections() const { return m_connections.load(); }

    struct Client;  // the libmosquitto side (fleet_publisher.cpp)

  private:
    struct Item {
        uint64_t seq = 0;
        std::string payload;
        int mid = 0;  // while in flight
        bool acked = false;
    };
    void Loop(std::stop_token stop);
    // One round of the connection's traffic, waiting at most a moment; what mosquitto_loop returns.
    int Wait(::mosquitto* handle);
    void Wake();
    void Say(Notice notice, const std::string& text);

    PublisherOptions m_options;
    Reporter m_reporter;
    mutable std::mutex m_mutex;  // the queue and the status
    std::condition_variable m_wake;
    std::deque<Item> m_queue;  // in flight first (m_inFlight of them), then waiting
    size_t m_inFlight = 0;
    uint64_t m_seq = 0;
    StackStatus m_status;
    bool m_statusDirty = true;
    bool m_droppedSaid = false;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<uint64_t> m_offered{0}, m_delivered{0}, m_dropped{0}, m_undelivered{0}, m_connections{0};
    std::mutex m_lifeMutex;  // Start, Follow and Stop
    EventPublisher* m_events = nullptr;
    EventPublisher::Subscription m_subscription = 0;
    bool m_stopped = false;
    bool m_started = false;
    int m_wakeFd = -1;  // an eventfd: a new event or a stop for the publisher's thread
    Worker m_worker;
};

}  // namespace ostrel::fleet
