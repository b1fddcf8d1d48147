/*
 * Takes one libmosquitto client through a connection attempt: Open makes and configures it,
 * Connect starts the handshake, and the callbacks leave the broker's answer or the loss in plain
 * fields for the owner to read. Refusal and LossText turn those fields into words, and MqttRetry
 * says when the next attempt is due.
 */
#include "fleet/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace ostrel::fleet {
namespace {

using Steady = std::chrono::steady_clock;

// A connection attempt that has had no answer after this long is given up and tried again.
constexpr auto kConnectTimeout = std::chrono::seconds(10);

// Runs for a refusal as well as an acceptance, so connackSeen means only that an answer came;
// connackReason tells which, 0 being acceptance.
void OnConnect(mosquitto*, void* self, int reason, int, const mosquitto_property*) {
    auto* c = MqttClient::Of<MqttClient>(self);
    c->connackSeen = true;
    c->connackReason = reason;
}

void OnDisconnect(mosquitto*, void* self, int reason, const mosquitto_property*) {
    auto* c = MqttClient::Of<MqttClient>(self);
    c->lost = true;
    c->lostReason = reason;
}

}  // namespace

void UseMosquittoLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

void StartMqttThread() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask belongs to the calling thread, so this must run on the client's own thread. A write
    // to a closed socket then returns EPIPE.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    UseMosquittoLibrary();
}

std::string MqttErrorText(int rc, int savedErrno) {
    // MOSQ_ERR_ERRNO means the cause is in errno, which the caller must have saved before another
    // call could overwrite it.
    if (rc == MOSQ_ERR_ERRNO && savedErrno != 0) return std::strerror(savedErrno);
    return mosquitto_strerror(rc);
}

MqttClient::~MqttClient() {
    if (handle) mosquitto_destroy(handle);
}

std::string MqttClient::Open(const char* clientId, const MqttLogin& login) {
    errno = 0;
    // A null client ID is accepted only with a clean session, hence the true. The library keeps
    // this as the callbacks' user data, so the object must stay at its address.
    handle = mosquitto_new(clientId, true, this);
    if (!handle) return "the MQTT client cannot be made (" + std::string(std::strerror(errno)) + ")";
    mosquitto_int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(handle, &OnConnect);
    mosquitto_disconnect_v5_callback_set(handle, &OnDisconnect);
    if (login.credentials)
        mosquitto_username_pw_set(handle, login.credentials->user.c_str(),
                                  login.credentials->password.c_str());
    if (login.url.tls) {
        errno = 0;
        // errno is cleared first so that a failure here is not told with the text of an older one.
        const int rc = login.caFile.empty() ? mosquitto_int_option(handle, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                                            : mosquitto_tls_set(handle, login.caFile.c_str(), nullptr,
                                                                nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return "TLS cannot be set up (" + MqttErrorText(rc, errno) + ")";
    }
    return {};
}

std::string MqttClient::Connect(const MqttLogin& login) {
    errno = 0;
    const int rc = mosquitto_connect_async(handle, login.url.host.c_str(), login.url.port,
                                           static_cast<int>(login.keepAliveS));
    if (rc != MOSQ_ERR_SUCCESS) return "the broker cannot be reached (" + MqttErrorText(rc, errno) + ")";
    // Success so far means only that the attempt has begun; NoAnswer counts from here.
    m_attemptStarted = Steady::now();
    return {};
}

// Looks at the clock alone, so it also turns true ten seconds into a working connection: ask only
// while connackSeen is false.
bool MqttClient::NoAnswer() const {
    return Steady::now() - m_attemptStarted > kConnectTimeout;
}

std::string MqttClient::Refusal() const {
    if (!connackSeen || connackReason == 0) return {};
    const bool login =
        connackReason == MQTT_RC_BAD_USERNAME_OR_PASSWORD || connackReason == MQTT_RC_NOT_AUTHORIZED;
    return std::string(login ? "the broker refused the login (" : "the broker refused the connection (") +
           mosquitto_reason_string(connackReason) + ")";
}

std::string MqttClient::LossText(int rc, int loopErrno, bool wasConnected) const {
    std::string why;
    // The reason given to OnDisconnect comes first. MOSQ_ERR_CONN_LOST is the library's own code
    // and says little, so the loop's rc and errno are preferred to it.
    if (lost && lostReason != 0 && lostReason != MOSQ_ERR_CONN_LOST)
        why = mosquitto_reason_string(lostReason);
    else if (rc != MOSQ_ERR_SUCCESS)
        why = MqttErrorText(rc, loopErrno);
    else
        why = "closed by the broker";
    return wasConnected ? "the connection to the broker was lost (" + why + ")"
                        : "the broker cannot be reached (" + why + ")";
}

void MqttClient::Close() {
    mosquitto_disconnect_v5(handle, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    // One pass of the loop, waiting up to 10 ms, lets the disconnect packet out before the handle
    // is destroyed.
    mosquitto_loop(handle, 10, 1);
}

bool MqttRetry::Failed() {
    const bool first = !m_warned;
    m_warned = true;
    // Uses the present wait and doubles it afterwards: with 1000 and 5000 ms the waits are 1000,
    // 2000, 4000, 5000, 5000.
    m_next = Steady::now() + std::chrono::milliseconds(m_backoffMs);
    m_backoffMs = std::min(m_backoffMs * 2, m_maxMs);
    return first;
}

bool MqttRetry::Connected() {
    const bool warned = m_warned;
    m_warned = false;
    m_backoffMs = m_minMs;
    return warned;
}

}  // namespace ostrel::fleet
