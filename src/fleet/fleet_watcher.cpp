#include "fleet/fleet_watcher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fleet/mosquitto_library.h"

namespace ostrel::fleet {
namespace {

using Steady = std::chrono::steady_clock;
constexpr auto kConnectTimeout = std::chrono::seconds(10);
// A payload bigger than this is no status or event of ours and is passed over.
constexpr int kMaxPayload = 1 << 20;
// Stacks shown at most: a broker full of other names cannot fill this program's memory.
constexpr size_t kMaxStacks = 1000;

std::optional<uint64_t> ParseSeq(const std::string& text) {
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoull(text);
}

}  // namespace

struct FleetWatcher::Client {
    FleetWatcher* owner = nullptr;
    mosquitto* handle = nullptr;
    bool connackSeen = false;
    int connackReason = 0;
    bool lost = false;
    int lostReason = 0;
    bool subscribed = false;

    ~Client() {
        if (handle) mosquitto_destroy(handle);
    }
    static void OnConnect(mosquitto*, void* self, int reason, int, const mosquitto_property*) {
        auto* c = static_cast<Client*>(self);
        c->connackSeen = true;
        c->connackReason = reason;
    }
    static void OnDisconnect(mosquitto*, void* self, int reason, const mosquitto_property*) {
        auto* c = static_cast<Client*>(self);
        c->lost = true;
        c->lostReason = reason;
    }
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
        static_cast<Client*>(self)->subscribed = true;
    }
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mosquitto_property* props) {
        auto* c = static_cast<Client*>(self);
        if (!message || !message->topic || message->payloadlen < 0 || message->payloadlen > kMaxPayload)
            return;
        std::string run;
        std::optional<uint64_t> seq;
        const mosquitto_property* p = props;
        bool skip = false;
        char* name = nullptr;
        char* value = nullptr;
        while ((p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, skip))) {
            if (name && value && std::strcmp(name, "run") == 0) run = value;
            if (name && value && std::strcmp(name, "seq") == 0) seq = ParseSeq(value);
            std::free(name);
            std::free(value);
            name = value = nullptr;
            skip = true;
        }
        const std::string payload(static_cast<const char*>(message->payload),
                                  static_cast<size_t>(message->payloadlen));
        c->owner->Take(message->topic, payload, message->retain, run, seq);
    }
};

FleetWatcher::FleetWatcher(WatcherOptions options, Reporter reporter)
    : m_options(std::move(options)), m_reporter(std::move(reporter)) {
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

bool FleetWatcher::WaitForChange(uint64_t since, uint32_t ms) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        return m_version.load() > since || m_stopping.load();
    }) && m_version.load() > since;
}

void FleetWatcher::Say(Notice notice, const std::string& text) {
    if (m_reporter) m_reporter(notice, m_options.broker.Text() + ": " + text);
}

void FleetWatcher::Changed() {  // under m_mutex
    m_lastChangeMs = WallClockMs();
    m_version.fetch_add(1);
    m_changed.notify_all();
}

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
    if (m_stacks.find(stack) == m_stacks.end() && m_stacks.size() >= kMaxStacks) return;
    if (kind == "online") {
        if (payload != kOnline && payload != kOffline) return;
        StackRow& row = m_stacks[stack];
        row.status.stack = stack;
        row.online = payload;
        if (!retained) row.heardMs = now;
        Changed();
    } else if (kind == "status") {
        auto status = StackStatus::FromJson(payload);
        if (!status || status->stack != stack) return;
        StackRow& row = m_stacks[stack];
        // The events may already have shown more of the same run than this (coalesced) status.
        if (status->run == row.status.run && status->seq < row.status.seq) return;
        if (status->run != row.status.run) row.events = 0;
        row.status = *status;
        row.heardMs = retained && status->updatedMs > 0 ? status->updatedMs : now;
        Changed();
    } else if (kind == "events") {
        if (run.empty() || !seq) return;
        BatchEvent event;
        try {
            event = BatchEvent::FromJson(payload);
        } catch (const std::exception&) {
            return;
        }
        StackRow& row = m_stacks[stack];
        if (row.status.run == run && *seq <= row.status.seq) {
            ++row.duplicates;
            return;
        }
        if (row.status.run != run) {  // a new run of the stack
            StackStatus fresh;
            fresh.stack = stack;
            fresh.run = run;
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
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    UseMosquittoLibrary();

    const BrokerUrl& url = m_options.broker;
    const std::string filters[] = {url.prefix + "/+/status", url.prefix + "/+/online",
                                   url.prefix + "/+/events"};
    std::unique_ptr<Client> client;
    bool connected = false, warned = false;
    uint32_t backoff = m_options.retryMinMs;
    Steady::time_point nextAttempt = Steady::now(), attemptStarted;

    auto lose = [&](const std::string& why) {
        client.reset();
        connected = false;
        m_subscribed = false;
        if (!warned) {
            Say(Notice::kWarning, why + "; trying again");
            warned = true;
        } else {
            Say(Notice::kInfo, why);
        }
        nextAttempt = Steady::now() + std::chrono::milliseconds(backoff);
        backoff = std::min(backoff * 2, m_options.retryMaxMs);
    };

    while (!stop.stop_requested() && !m_stopping.load()) {
        if (!client) {
            if (Steady::now() < nextAttempt) {
                std::unique_lock lock(m_mutex);
                m_changed.wait_until(lock, nextAttempt, [&] { return m_stopping.load(); });
                continue;
            }
            client = std::make_unique<Client>();
            client->owner = this;
            client->handle = mosquitto_new(nullptr, true, client.get());
            if (!client->handle) {
                lose("the MQTT client cannot be made");
                continue;
            }
            mosquitto* m = client->handle;
            mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
            mosquitto_connect_v5_callback_set(m, &Client::OnConnect);
            mosquitto_disconnect_v5_callback_set(m, &Client::OnDisconnect);
            mosquitto_subscribe_v5_callback_set(m, &Client::OnSubscribe);
            mosquitto_message_v5_callback_set(m, &Client::OnMessage);
            if (m_options.credentials)
                mosquitto_username_pw_set(m, m_options.credentials->user.c_str(),
                                          m_options.credentials->password.c_str());
            if (url.tls) {
                const int rc =
                    m_options.caFile.empty()
                        ? mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                        : mosquitto_tls_set(m, m_options.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
                if (rc != MOSQ_ERR_SUCCESS) {
                    lose("TLS cannot be set up (" + std::string(mosquitto_strerror(rc)) + ")");
                    continue;
                }
            }
            errno = 0;
            const int rc = mosquitto_connect_async(m, url.host.c_str(), url.port,
                                                   static_cast<int>(m_options.keepAliveS));
            if (rc != MOSQ_ERR_SUCCESS) {
                lose("the broker cannot be reached (" +
                     std::string(rc == MOSQ_ERR_ERRNO && errno ? std::strerror(errno)
                                                               : mosquitto_strerror(rc)) +
                     ")");
                continue;
            }
            attemptStarted = Steady::now();
        }
        errno = 0;
        const int rc = mosquitto_loop(client->handle, 100, 1);
        const int loopErrno = errno;
        if (client->connackSeen && !connected) {
            if (client->connackReason != 0) {
                const int reason = client->connackReason;
                const bool login =
                    reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reason == MQTT_RC_NOT_AUTHORIZED;
                lose(std::string(login ? "the broker refused the login ("
                                       : "the broker refused the connection (") +
                     mosquitto_reason_string(reason) + ")");
                continue;
            }
            connected = true;
            backoff = m_options.retryMinMs;
            if (warned) Say(Notice::kInfo, "connected again");
            warned = false;
            for (const std::string& filter : filters)
                mosquitto_subscribe_v5(client->handle, nullptr, filter.c_str(), 1, 0, nullptr);
        }
        if (client->subscribed && !m_subscribed.load()) {
            std::lock_guard lock(m_mutex);
            m_subscribed = true;
            Changed();
        }
        if (rc != MOSQ_ERR_SUCCESS || client->lost) {
            const std::string why =
                rc != MOSQ_ERR_SUCCESS
                    ? std::string(rc == MOSQ_ERR_ERRNO && loopErrno ? std::strerror(loopErrno)
                                                                    : mosquitto_strerror(rc))
                    : std::string(mosquitto_reason_string(client->lostReason));
            lose(connected ? "the connection to the broker was lost (" + why + ")"
                           : "the broker cannot be reached (" + why + ")");
            continue;
        }
        if (!connected && Steady::now() - attemptStarted > kConnectTimeout) lose("the broker did not answer");
    }
    if (client && connected) {
        mosquitto_disconnect_v5(client->handle, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        mosquitto_loop(client->handle, 10, 1);
    }
    client.reset();
    m_subscribed = false;
}

}  // namespace ostrel::fleet
