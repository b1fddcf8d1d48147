/*
 * Keeps one row per stack, fed by an MQTT connection that a single worker thread owns. Loop()
 * connects, subscribes and drives mosquitto_loop(), which calls OnMessage on that same thread;
 * Take() then checks the message and folds it into its row under m_mutex. An accepted message ends
 * in Changed(), which raises the version and wakes WaitForChange(), so other threads can wait
 * there and then copy the rows with Stacks(). Start() works once, and not after Stop().
 */
#include "fleet/fleet_watcher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fleet/mqtt_client.h"

namespace ostrel::fleet {
namespace {

using Steady = std::chrono::steady_clock;
// A payload bigger than this is no status or event of ours and is passed over.
constexpr int kMaxPayload = 1 << 20;
// Stacks shown at most: a broker full of other names cannot fill this program's memory.
constexpr size_t kMaxStacks = 1000;

// Accepts digits only, since stoull would also take signs and leading spaces. Nineteen digits are
// at most 9999999999999999999, which fits in 64 bits, so stoull cannot throw here.
std::optional<uint64_t> ParseSeq(const std::string& text) {
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoull(text);
}

}  // namespace

struct FleetWatcher::Client : MqttClient {
    FleetWatcher* owner = nullptr;
    // A plain bool is enough: the callback that sets it runs inside mosquitto_loop(), on the
    // thread that reads it.
    bool subscribed = false;

    static void OnSubscribe(mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
        Of<Client>(self)->subscribed = true;
    }
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mosquitto_property* props) {
        auto* c = Of<Client>(self);
        if (!message || !message->topic || message->payloadlen < 0 || message->payloadlen > kMaxPayload)
            return;
        std::string run;
        std::optional<uint64_t> seq;
        const mosquitto_property* p = props;
        bool skip = false;
        char* name = nullptr;
        char* value = nullptr;
        // With skip false the search starts at p itself; afterwards it must be true, or the same
        // property would be found forever. The strings are the caller's to free, and if a name is
        // repeated its last value counts.
        while ((p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, skip))) {
            if (name && value && std::strcmp(name, "run") == 0) run = value;
            if (name && value && std::strcmp(name, "seq") == 0) seq = ParseSeq(value);
            std::free(name);
            std::free(value);
            name = value = nullptr;
            skip = true;
        }
        // An MQTT payload has no terminating zero, so the copy goes by its length.
        const std::string payload(static_cast<const char*>(message->payload),
                                  static_cast<size_t>(message->payloadlen));
        c->owner->Take(message->topic, payload, message->retain, run, seq);
    }
};

FleetWatcher::FleetWatcher(WatcherOptions options, Reporter reporter)
    : m_options(std::move(options)), m_reporter(std::move(reporter)) {
    // Keeps the back-off from becoming a busy loop and its range from being inverted: a minimum of
    // 0 and a maximum of 5 become 10 and 10.
    m_options.retryMinMs = std::max<uint32_t>(m_options.retryMinMs, 10);
    m_options.retryMaxMs = std::max(m_options.retryMaxMs, m_options.retryMinMs);
}

FleetWatcher::~FleetWatcher() {
    Stop();
}

void FleetWatcher::Start() {
    std::lock_guard life(m_lifeMutex);
    if (m_started || m_stopped) return;
    m_started = true;
    m_worker.Start([this](std::stop_token stop) { Loop(stop); });
}

void FleetWatcher::Stop() {
    std::lock_guard life(m_lifeMutex);
    if (m_stopped) return;
    m_stopped = true;
    // Set before the notify, because both the back-off wait in Loop() and WaitForChange() test
    // this flag when they wake.
    m_stopping = true;
    m_changed.notify_all();
    m_worker.StopAndJoin(5000);
}

std::vector<StackRow> FleetWatcher::Stacks() const {
    std::lock_guard lock(m_mutex);
    std::vector<StackRow> rows;
    rows.reserve(m_stacks.size());
    for (const auto& entry : m_stacks) rows.push_back(entry.second);
    return rows;
}

// A stop ends the wait early, so the version is compared again: the result is true only if it
// really passed since.
bool FleetWatcher::WaitForChange(uint64_t since, uint32_t ms) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        return m_version.load() > since || m_stopping.load();
    }) && m_version.load() > since;
}

void FleetWatcher::Say(Notice notice, const std::string& text) {
    if (m_reporter) m_reporter(notice, m_options.broker.Text() + ": " + text);
}

// The time is stored before the version grows, so a reader who sees the new version does not read
// an older change's time.
void FleetWatcher::Changed() {  // under m_mutex
    m_lastChangeMs = WallClockMs();
    m_version.fetch_add(1);
    m_changed.notify_all();
}

// With prefix "lab", "lab/rig1/status" gives stack "rig1" and kind "status"; "labx/rig1/status"
// and "lab/a/b/status" are passed over. Each branch validates its payload before touching
// m_stacks, so a refused message leaves no empty row behind.
void FleetWatcher::Take(const std::string& topic, const std::string& payload, bool retained,
                        const std::string& run, std::optional<uint64_t> seq) {
    const std::string& prefix = m_options.broker.prefix;
    if (topic.size() <= prefix.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0 ||
        topic[prefix.size()] != '/')
        return;
    const std::string rest = topic.substr(prefix.size() + 1);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) return;
    const std::string stack = rest.substr(0, slash);
    const std::string kind = rest.substr(slash + 1);
    std::string why;
    if (!CheckStackName(stack, why)) return;
    const int64_t now = WallClockMs();

    std::lock_guard lock(m_mutex);
    if (kind != "online" && kind != "status" && kind != "events") return;
    // At the limit only new names are turned away; stacks already known keep updating.
    if (m_stacks.find(stack) == m_stacks.end() && m_stacks.size() >= kMaxStacks) return;
    if (kind == "online") {
        if (payload != kOnline && payload != kOffline) return;
        StackRow& row = m_stacks[stack];
        row.status.stack = stack;
        row.online = payload;
        // A retained online message does not tell when it was said, so it must not make the stack
        // look freshly heard.
        if (!retained) row.heardMs = now;
        Changed();
    } else if (kind == "status") {
        auto status = StackStatus::FromJson(payload);
        if (!status || status->stack != stack) return;
        StackRow& row = m_stacks[stack];
        // The events may already have shown more of the same run than this (coalesced) status.
        if (status->run == row.status.run && status->seq < row.status.seq) return;
        // Must come before the assignment below, which overwrites the old run it compares with.
        if (status->run != row.status.run) row.events = 0;
        row.status = *status;
        // A retained status from an hour ago thus shows an age of "60 min" rather than 0.
        row.heardMs = retained && status->updatedMs > 0 ? status->updatedMs : now;
        Changed();
    } else if (kind == "events") {
        if (run.empty() || !seq) return;
        BatchEvent event;
        // Caught here because an exception must not unwind through libmosquitto's C code, which
        // called OnMessage.
        try {
            event = BatchEvent::FromJson(payload);
        } catch (const std::exception&) {
            return;
        }
        StackRow& row = m_stacks[stack];
        // The status topic counts too: after a status with seq 9, events 8 and 9 of that run are
        // duplicates. Gaps in seq are accepted.
        if (row.status.run == run && *seq <= row.status.seq) {
            ++row.duplicates;
            return;
        }
        if (row.status.run != run) {  // a new run of the stack
            StackStatus fresh;
            fresh.stack = stack;
            fresh.run = run;
            // Replaces the whole status so that no value of the old run lingers; online and
            // duplicates belong to the row and stay.
            row.status = fresh;
            row.events = 0;
        }
        row.status.Apply(event, *seq);
        ++row.events;
        row.heardMs = now;
        Changed();
    }
}

void FleetWatcher::Loop(std::stop_token stop) {
    StartMqttThread();

    const BrokerUrl& url = m_options.broker;
    const MqttLogin login{url, m_options.credentials, m_options.caFile, m_options.keepAliveS};
    const std::string filters[] = {url.prefix + "/+/status", url.prefix + "/+/online",
                                   url.prefix + "/+/events"};
    std::unique_ptr<Client> client;
    bool connected = false;
    MqttRetry retry(m_options.retryMinMs, m_options.retryMaxMs);

    // Leaves client null, so the caller must start the next pass without touching it. The rows are
    // kept, and the next attempt begins with a new Client whose flags are unset.
    auto lose = [&](const std::string& why) {
        client.reset();
        connected = false;
        m_subscribed = false;
        if (retry.Failed())
            Say(Notice::kWarning, why + "; trying again");
        else
            Say(Notice::kInfo, why);
    };

    while (!stop.stop_requested() && !m_stopping.load()) {
        if (!client) {
            if (Steady::now() < retry.NextAttempt()) {
                std::unique_lock lock(m_mutex);
                // The predicate looks at m_stopping alone, so a notify from Changed() does not cut
                // the back-off short.
                m_changed.wait_until(lock, retry.NextAttempt(), [&] { return m_stopping.load(); });
                continue;
            }
            client = std::make_unique<Client>();
            client->owner = this;
            std::string why = client->Open(nullptr, login);
            if (why.empty()) {
                // Set before Connect(), so that no message or subscription answer can arrive
                // without a handler.
                mosquitto_subscribe_v5_callback_set(client->handle, &Client::OnSubscribe);
                mosquitto_message_v5_callback_set(client->handle, &Client::OnMessage);
                why = client->Connect(login);
            }
            if (!why.empty()) {
                lose(why);
                continue;
            }
        }
        // Cleared first and saved right after the call, so that LossText() gets the errno of this
        // call and not a leftover.
        errno = 0;
        const int rc = mosquitto_loop(client->handle, 100, 1);
        const int loopErrno = errno;
        // Looked at before rc: a broker that refuses the login may close the link in the same
        // pass, and the refusal is the more useful reason.
        if (client->connackSeen && !connected) {
            if (const std::string refused = client->Refusal(); !refused.empty()) {
                lose(refused);
                continue;
            }
            connected = true;
            if (retry.Connected()) Say(Notice::kInfo, "connected again");
            // Asked for on each new connection. With options 0 the broker clears the retain flag
            // on live messages, so Take() sees retained only for stored ones.
            for (const std::string& filter : filters)
                mosquitto_subscribe_v5(client->handle, nullptr, filter.c_str(), 1, 0, nullptr);
        }
        if (client->subscribed && !m_subscribed.load()) {
            std::lock_guard lock(m_mutex);
            // Goes through Changed() although no row differs, so that a thread in WaitForChange()
            // also learns of the subscription.
            m_subscribed = true;
            Changed();
        }
        if (rc != MOSQ_ERR_SUCCESS || client->lost) {
            lose(client->LossText(rc, loopErrno, connected));
            continue;
        }
        if (!connected && client->NoAnswer()) lose("the broker did not answer");
    }
    if (client && connected) client->Close();
    client.reset();
    m_subscribed = false;
}

}  // namespace ostrel::fleet
