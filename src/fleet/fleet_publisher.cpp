/*
 * Sends the events of a run to an MQTT broker from one worker thread and holds them in a bounded
 * queue until the broker acknowledges them. Offer numbers an event, applies it to the status,
 * queues it and wakes Loop, which does all the network work. The first m_inFlight items of m_queue
 * are sent and unacknowledged, the rest still wait. m_mutex guards the queue, that count and the
 * status; m_lifeMutex orders Start, Follow and Stop. Stop is final: it ends the subscription,
 * gives Loop time to drain and reports what was lost.
 */
#include "fleet/fleet_publisher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "fleet/mqtt_client.h"

namespace ostrel::fleet {
namespace {

using Steady = std::chrono::steady_clock;

// The "offline" of a clean end waits this long for its acknowledgement.
constexpr auto kOfflineWait = std::chrono::milliseconds(500);

// Gives STACK-YYYYMMDDTHHMMSS-xxxx in UTC; the random tail, padded so that 175 gives "00af", sets
// apart runs that start in the same second. Loop builds the client id from it, and a broker closes
// the older of two connections with the same id, so two runs must not share one.
std::string MakeRunId(const std::string& stack) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
    std::random_device random;
    char tail[8];
    std::snprintf(tail, sizeof tail, "%04x", static_cast<unsigned>(random() & 0xFFFF));
    return stack + "-" + stamp + "-" + tail;
}

}  // namespace

// The libmosquitto side of one connection: a fresh client per attempt, so that nothing the library
// might keep of an old connection is ever sent behind the queue's back. Its callbacks run on the
// publisher's thread, inside mosquitto_loop.
struct FleetPublisher::Client : MqttClient {
    // Filled by OnPublish and emptied by Loop on the same thread, so it needs no lock.
    std::vector<std::pair<int, int>> acks;  // (mid, reason)

    // Events go out with QoS 1, for which the library calls this when the broker's acknowledgement
    // has arrived, not when the message is written.
    static void OnPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
        Of<Client>(self)->acks.emplace_back(mid, reason);
    }
};

FleetPublisher::FleetPublisher(PublisherOptions options, Reporter reporter)
    : m_options(std::move(options)), m_reporter(std::move(reporter)) {
    // The run id has to be settled before it is copied into the status below.
    if (m_options.runId.empty()) m_options.runId = MakeRunId(m_options.stack);
    // A queue limit of 0 would make Offer drop every event, and a window of 0 would keep Loop from
    // ever sending one.
    if (m_options.queueLimit == 0) m_options.queueLimit = 1;
    if (m_options.maxInFlight == 0) m_options.maxInFlight = 1;
    m_options.retryMinMs = std::max<uint32_t>(m_options.retryMinMs, 10);
    // The maximum is raised to the minimum if it is smaller: 5 and 5 become 10 and 10.
    m_options.retryMaxMs = std::max(m_options.retryMaxMs, m_options.retryMinMs);
    m_status.stack = m_options.stack;
    m_status.run = m_options.runId;
    m_status.kind = m_options.kind;
    m_status.updatedMs = WallClockMs();
    // Without the descriptor the publisher still works: Wake does nothing and Wait polls at
    // shorter intervals.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// The thread polls m_wakeFd, so it must have ended before the descriptor is closed.
FleetPublisher::~FleetPublisher() {
    Stop();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void FleetPublisher::Start() {
    std::lock_guard life(m_lifeMutex);
    if (m_stopped || m_started) return;
    m_started = true;
    m_worker.Start([this](std::stop_token stop) { Loop(stop); });
}

// Follows one source only; a second call does nothing. The source must live until Stop, which
// unsubscribes through the stored pointer. Events that come before Start wait in the queue.
void FleetPublisher::Follow(EventPublisher& events) {
    std::lock_guard life(m_lifeMutex);
    if (m_stopped || m_events) return;
    m_events = &events;
    m_subscription = events.Subscribe([this](const BatchEvent& e) { Offer(e); });
}

// Returns a mosquitto code; anything but success makes Loop give up the connection. POLLOUT is
// asked for only while the library has data to write, since a socket is writable nearly all the
// time and poll would return at once.
int FleetPublisher::Wait(::mosquitto* handle) {
    // The broker's socket and the queue's wake-up at once: a new event goes out at once, and an
    // idle publisher sleeps (it wakes for the keep-alive, the heartbeat and a stop).
    pollfd fds[2] = {{mosquitto_socket(handle),
                      static_cast<short>(POLLIN | (mosquitto_want_write(handle) ? POLLOUT : 0)), 0},
                     {m_wakeFd, POLLIN, 0}};
    // The timeout bounds how late Loop notices a heartbeat that is due or the end of the drain
    // time. Without the eventfd nothing announces a new event, hence 20 ms instead of 250.
    const int ready = ::poll(fds, m_wakeFd >= 0 ? 2 : 1, m_wakeFd >= 0 ? 250 : 20);
    if (ready < 0 && errno != EINTR) return MOSQ_ERR_ERRNO;
    if (m_wakeFd >= 0 && (fds[1].revents & POLLIN)) {
        // Reading sets the counter back to 0, so several wake-ups become one. Left unread, it
        // would make each later poll return at once.
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
    }
    // Errors and hang-ups go to the read as well, so that the library meets the failure itself and
    // returns its code.
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        const int rc = mosquitto_loop_read(handle, 1);
        if (rc != MOSQ_ERR_SUCCESS) return rc;
    }
    if (mosquitto_want_write(handle)) {
        const int rc = mosquitto_loop_write(handle, 1);
        if (rc != MOSQ_ERR_SUCCESS) return rc;
    }
    // Has to run regularly even when no data moves: the library sends its keep-alive pings from
    // here.
    return mosquitto_loop_misc(handle);
}

void FleetPublisher::Wake() {
    if (m_wakeFd < 0) return;
    const uint64_t one = 1;
    // The write can fail when the counter is full, but then a wake-up is already pending, so the
    // result does not matter.
    [[maybe_unused]] const ssize_t put = ::write(m_wakeFd, &one, sizeof one);
}

// Called on the event source's thread. The JSON is made before the lock is taken to keep Loop's
// wait short. A dropped event still uses up its number and still updates the status, so a receiver
// sees a gap in seq while the status stays current.
void FleetPublisher::Offer(const BatchEvent& event) {
    std::string payload = event.ToJson();
    std::lock_guard lock(m_mutex);
    if (m_stopping.load()) return;
    ++m_seq;
    m_status.Apply(event, m_seq);
    m_statusDirty = true;
    m_offered.fetch_add(1);
    // With a limit of 3 and 2 in flight, a full queue loses the item at index 2 and takes the new
    // one. With all 3 in flight the new event is the one lost, because Loop still needs the others
    // to match their acknowledgements.
    if (m_queue.size() >= m_options.queueLimit) {
        if (m_queue.size() > m_inFlight) {  // the oldest not yet sent makes room
            m_queue.erase(m_queue.begin() + static_cast<std::ptrdiff_t>(m_inFlight));
        } else {  // everything held is in flight: this one cannot be kept
            m_dropped.fetch_add(1);
            return;
        }
        m_dropped.fetch_add(1);
    }
    m_queue.push_back(Item{m_seq, std::move(payload)});
    Wake();
}

// Runs on the worker thread, or on the thread that calls Stop while m_lifeMutex is held. m_mutex
// is not held at any of the calls, so a slow reporter does not block Offer through it.
void FleetPublisher::Say(Notice notice, const std::string& text) {
    if (m_reporter) m_reporter(notice, "publishing to " + m_options.broker.Text() + ": " + text);
}

void FleetPublisher::Stop() {
    std::lock_guard life(m_lifeMutex);
    if (m_stopped) return;
    m_stopped = true;
    if (m_events) m_events->Unsubscribe(m_subscription);
    m_events = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // The flag is atomic but still set under the lock: otherwise it could change between
        // Loop's look at it and its sleep on m_wake, and the notification would be missed.
        m_stopping = true;
    }
    // Loop sleeps in one of two places: on m_wake between connection attempts, or in poll while
    // connected. Both are woken.
    m_wake.notify_all();
    Wake();
    // The thread ends on its own within the drain time; the stop token is the last resort.
    if (!m_worker.Join(m_options.drainMs + 3000)) m_worker.StopAndJoin(3000);
    // If no thread was started, Loop never counts what is left, so it is counted here.
    if (!m_started) {
        std::lock_guard lock(m_mutex);
        m_undelivered = m_queue.size();
    }
    if (const uint64_t dropped = m_dropped.load())
        Say(Notice::kWarning, std::to_string(dropped) + " event" + (dropped == 1 ? " was" : "s were") +
                                  " dropped while the broker was away (the queue holds " +
                                  std::to_string(m_options.queueLimit) + ")");
    if (const uint64_t left = m_undelivered.load())
        Say(Notice::kWarning, std::to_string(left) + " event" + (left == 1 ? " was" : "s were") +
                                  " not delivered: the broker was away when the run ended");
}

// Each pass notices a stop, connects if there is no client, lets the network run, takes in
// acknowledgements, then sends events and the status. A failed connection goes through lose() and
// starts a new pass.
void FleetPublisher::Loop(std::stop_token stop) {
    StartMqttThread();

    const BrokerUrl& url = m_options.broker;
    const MqttLogin login{url, m_options.credentials, m_options.caFile, m_options.keepAliveS};
    const std::string eventsTopic = EventsTopic(url, m_options.stack);
    const std::string statusTopic = StatusTopic(url, m_options.stack);
    const std::string onlineTopic = OnlineTopic(url, m_options.stack);
    const std::string clientId = "ostrel-" + m_options.runId;

    std::unique_ptr<Client> client;
    bool connected = false;
    MqttRetry retry(m_options.retryMinMs, m_options.retryMaxMs);
    Steady::time_point lastStatus = Steady::now();
    bool draining = false;
    Steady::time_point drainDeadline;
    int statusMid = -1;  // the status publish awaiting its acknowledgement
    bool dropSaid = false;

    // Message ids belong to the connection that is gone, so they are cleared and the events count
    // as unsent. An event whose acknowledgement got lost is thus sent twice, with the same seq
    // both times.
    auto lose = [&](const std::string& why) {
        client.reset();
        connected = false;
        m_connected = false;
        statusMid = -1;
        {
            std::lock_guard lock(m_mutex);
            for (size_t i = 0; i < m_inFlight; ++i) m_queue[i].mid = 0;
            m_inFlight = 0;  // sent again, in order, on the next connection
            m_statusDirty = true;
        }
        if (retry.Failed())
            Say(Notice::kWarning, why + "; the run goes on and its events are sent when the broker is back");
        else
            Say(Notice::kInfo, why);
    };

    while (true) {
        const Steady::time_point now = Steady::now();
        // draining is set once, so later passes do not push the deadline back.
        if ((m_stopping.load() || stop.stop_requested()) && !draining) {
            draining = true;
            drainDeadline = now + std::chrono::milliseconds(m_options.drainMs);
        }
        if (draining) {
            bool done;
            {
                std::lock_guard lock(m_mutex);
                done = m_queue.empty() && !m_statusDirty;
            }
            // Items leave the queue only when acknowledged, so done covers those in flight too;
            // statusMid below 0 means the last status is acknowledged as well. While not connected
            // the loop keeps trying until the deadline, and a stop request ends it at once.
            if ((done && connected && statusMid < 0) || now >= drainDeadline || stop.stop_requested()) break;
        }
        if (!dropSaid && m_dropped.load() > 0) {
            dropSaid = true;
            Say(Notice::kWarning, "the queue is full (" + std::to_string(m_options.queueLimit) +
                                      " events): the oldest not yet sent are dropped and counted");
        }

        if (!client) {
            if (now < retry.NextAttempt()) {
                Steady::time_point until = retry.NextAttempt();
                if (draining) until = std::min(until, drainDeadline);
                std::unique_lock lock(m_mutex);
                // The wait releases the lock, so Offer can go on queueing. While draining,
                // m_stopping is already true and would end each wait at once, turning the loop
                // into a busy one; the predicate therefore ignores it then.
                m_wake.wait_until(lock, until, [&] { return !draining && m_stopping.load(); });
                continue;
            }
            client = std::make_unique<Client>();
            std::string why = client->Open(clientId.c_str(), login);
            if (why.empty()) {
                mosquitto_publish_v5_callback_set(client->handle, &Client::OnPublish);
                // The will travels in the connect packet, so it must be set before Connect. It is
                // retained, so those who subscribe later also find the stack offline.
                mosquitto_will_set_v5(client->handle, onlineTopic.c_str(),
                                      static_cast<int>(std::strlen(kOffline)), kOffline, 1, true, nullptr);
                why = client->Connect(login);
            }
            if (!why.empty()) {
                lose(why);
                continue;
            }
        }

        // Cleared first and saved right after the call, so that the value given to LossText comes
        // from this call and not from an earlier one or from the reporter.
        errno = 0;
        const int rc = connected ? Wait(client->handle) : mosquitto_loop(client->handle, 50, 1);
        const int loopErrno = errno;
        // Looked at before rc: a broker that refuses may close the connection in the same pass,
        // and the refusal is the more useful reason to report.
        if (client->connackSeen && !connected) {
            if (const std::string refused = client->Refusal(); !refused.empty()) {
                lose(refused);
                continue;
            }
            connected = true;
            m_connected = true;
            m_connections.fetch_add(1);
            Say(Notice::kInfo, retry.Connected() ? "connected again" : "connected");
            // Replaces the retained "offline" that the will of a lost connection may have left on
            // the topic.
            mosquitto_publish_v5(client->handle, nullptr, onlineTopic.c_str(),
                                 static_cast<int>(std::strlen(kOnline)), kOnline, 1, true, nullptr);
            std::lock_guard lock(m_mutex);
            m_statusDirty = true;
        }
        if (rc != MOSQ_ERR_SUCCESS || client->lost) {
            lose(client->LossText(rc, loopErrno, connected));
            continue;
        }
        if (!connected) {
            if (client->NoAnswer()) lose("the broker did not answer");
            continue;
        }

        // Acknowledgements: the events at the queue's front leave it in order once acknowledged.
        if (!client->acks.empty()) {
            std::lock_guard lock(m_mutex);
            for (const auto& [mid, reason] : client->acks) {
                if (mid == statusMid) {
                    statusMid = -1;
                    continue;
                }
                for (size_t i = 0; i < m_inFlight; ++i)
                    if (m_queue[i].mid == mid) m_queue[i].acked = true;
            }
            client->acks.clear();
            // Acknowledgements may come out of order. With ids 5, 6 and 7 in flight, one for 6
            // only marks its item; when 5 follows, both leave and 7 stays. The count is tested
            // first because front() needs a non-empty queue.
            while (m_inFlight > 0 && m_queue.front().acked) {
                m_queue.pop_front();
                --m_inFlight;
                m_delivered.fetch_add(1);
            }
        }

        // Send what waits, up to the window, in order.
        while (true) {
            uint64_t seq = 0;
            std::string payload;
            size_t index = 0;
            {
                std::lock_guard lock(m_mutex);
                if (m_inFlight >= m_queue.size() || m_inFlight >= m_options.maxInFlight) break;
                // Counted as in flight before the lock is released: Offer erases only from
                // m_inFlight on and appends at the end, so index still names this item after the
                // unlocked publish. The payload is copied for the same reason.
                index = m_inFlight++;
                seq = m_queue[index].seq;
                payload = m_queue[index].payload;
            }
            // The user properties let a receiver recognise an event that is sent again after a
            // reconnect: it has the same run and seq.
            mosquitto_property* props = nullptr;
            mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "run",
                                               m_options.runId.c_str());
            mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, "seq",
                                               std::to_string(seq).c_str());
            int mid = 0;
            const int sent =
                mosquitto_publish_v5(client->handle, &mid, eventsTopic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), 1, false, props);
            // The library makes its own copy of the properties, so the list is freed here whether
            // or not the publish succeeded.
            mosquitto_property_free_all(&props);
            std::lock_guard lock(m_mutex);
            if (sent != MOSQ_ERR_SUCCESS) {
                --m_inFlight;  // the connection is noticed lost by the next loop
                break;
            }
            // Setting the id after the publish misses no acknowledgement: OnPublish runs only
            // inside the loop calls of this same thread.
            m_queue[index].mid = mid;
        }

        // The retained status: on a change (at most one in flight) and as a heartbeat.
        if (statusMid < 0) {
            std::string payload;
            {
                std::lock_guard lock(m_mutex);
                // Measured from the last status of either kind, so a busy stack sends no extra
                // heartbeats.
                if (Steady::now() - lastStatus > std::chrono::milliseconds(m_options.heartbeatMs)) {
                    m_status.updatedMs = WallClockMs();
                    m_statusDirty = true;
                }
                if (m_statusDirty) {
                    payload = m_status.ToJson().dump();
                    // Cleared under the same lock that takes the snapshot: an event arriving
                    // during the publish sets it again and gets a status of its own.
                    m_statusDirty = false;
                }
            }
            if (!payload.empty()) {
                int mid = 0;
                if (mosquitto_publish_v5(client->handle, &mid, statusTopic.c_str(),
                                         static_cast<int>(payload.size()), payload.data(), 1, true,
                                         nullptr) == MOSQ_ERR_SUCCESS)
                    statusMid = mid;
                else {
                    std::lock_guard lock(m_mutex);
                    m_statusDirty = true;
                }
                lastStatus = Steady::now();
            }
        }
    }

    // The end: a clean "offline" (a clean disconnect sends no will), then the disconnect.
    if (client && connected) {
        int mid = 0;
        client->acks.clear();
        if (mosquitto_publish_v5(client->handle, &mid, onlineTopic.c_str(),
                                 static_cast<int>(std::strlen(kOffline)), kOffline, 1, true,
                                 nullptr) == MOSQ_ERR_SUCCESS) {
            const Steady::time_point until = Steady::now() + kOfflineWait;
            auto acked = [&] {
                return std::any_of(client->acks.begin(), client->acks.end(),
                                   [mid](const auto& a) { return a.first == mid; });
            };
            // Acknowledgements arrive only while the library's loop runs, so it is driven by hand
            // here. An error, a lost connection or the time limit ends the wait, and the client is
            // closed in each case.
            while (!acked() && !client->lost && Steady::now() < until)
                if (mosquitto_loop(client->handle, 20, 1) != MOSQ_ERR_SUCCESS) break;
        }
        client->Close();
    }
    client.reset();
    m_connected = false;
    std::lock_guard lock(m_mutex);
    // Counts the events in flight as well: without an acknowledgement it is not known whether the
    // broker has them.
    m_undelivered = m_queue.size();
}

}  // namespace ostrel::fleet
