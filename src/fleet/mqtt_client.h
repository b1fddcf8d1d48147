#pragma once
// What the fleet's two MQTT clients, the publisher and the watcher, share: a libmosquitto client
// made afresh for every connection attempt and set up the same way (MQTT 5, the login, TLS), the
// state its connect and disconnect callbacks leave, the back-off between attempts, and the words a
// failed or lost connection is told in. Everything here runs on the owning client's thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "fleet/broker_url.h"
#include "fleet/fleet_config.h"

struct mosquitto;  // libmosquitto's client

namespace ostrel::fleet {

// libmosquitto is set up once per process (mosquitto_lib_init) before its first client, and left
// set up: its clean-up is not safe while another thread may still use it.
void UseMosquittoLibrary();

// The start of a client's thread: the library set up, and SIGPIPE blocked on the thread, so that a
// write to a socket the broker has closed fails instead of ending the process.
void StartMqttThread();

// Where the broker is and how to be let in.
struct MqttLogin {
    const BrokerUrl& url;
    const std::optional<Credentials>& credentials;
    const std::string& caFile;  // mqtts: the CAs to trust; empty: the system's
    uint32_t keepAliveS;
};

// One connection attempt's client. The callbacks' user data is the MqttClient itself: a client
// that adds callbacks of its own reaches its whole self with Of<T>(self).
struct MqttClient {
    MqttClient() = default;
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    mosquitto* handle = nullptr;
    bool connackSeen = false;
    int connackReason = 0;
    bool lost = false;
    int lostReason = 0;

    // Makes the client (clientId nullptr: one the library picks) with the connect and disconnect
    // callbacks, MQTT 5, the login and TLS; empty, or why not. Callbacks of the caller's own are
    // set after this and before Connect.
    std::string Open(const char* clientId, const MqttLogin& login);
    // Starts connecting without waiting for the answer; empty, or why not.
    std::string Connect(const MqttLogin& login);
    // The attempt has had no answer for too long.
    bool NoAnswer() const;
    // The broker answered the attempt with a refusal: why, as said to the user; empty when the
    // connection was accepted (or no answer has come yet).
    std::string Refusal() const;
    // Why the connection ended, after a loop call that returned rc (errno loopErrno) or saw the
    // disconnect.
    std::string LossText(int rc, int loopErrno, bool wasConnected) const;
    // A clean disconnect, sent at once.
    void Close();

    template <typename T>
    static T* Of(void* self) {
        return static_cast<T*>(static_cast<MqttClient*>(self));
    }

  private:
    std::chrono::steady_clock::time_point m_attemptStarted;
};

// Why a libmosquitto call failed, for a person.
std::string MqttErrorText(int rc, int savedErrno);

// The wait between connection attempts: from the least, doubling up to the most, back to the least
// on a connection; and whether the time away has been warned of yet (one warning per time away).
class MqttRetry {
  public:
    MqttRetry(uint32_t minMs, uint32_t maxMs) : m_minMs(minMs), m_maxMs(maxMs), m_backoffMs(minMs) {}
    // An attempt failed or the connection was lost: true the first time since the last connection.
    bool Failed();
    // Connected: true when a failure had been warned of.
    bool Connected();
    std::chrono::steady_clock::time_point NextAttempt() const { return m_next; }

  private:
    uint32_t m_minMs, m_maxMs, m_backoffMs;
    bool m_warned = false;
    std::chrono::steady_clock::time_point m_next = std::chrono::steady_clock::now();
};

}  // namespace ostrel::fleet
