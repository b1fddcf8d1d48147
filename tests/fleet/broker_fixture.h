#pragma once
// A real mosquitto for the fleet suites: started on 127.0.0.1 and a free port from a configuration
// in a temporary folder, killed or stopped and started again on the same port, and a recording
// subscriber that keeps every message it receives (topic, payload, retain flag, the MQTT 5 user
// properties "run" and "seq").
#include <arpa/inet.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/cli_runner.h"
#include "support/test_support.h"

namespace ostrel::test {

inline const char* kMosquitto = "/usr/sbin/mosquitto";
inline const char* kMosquittoPasswd = "/usr/bin/mosquitto_passwd";

inline bool HaveMosquitto() {
    return ::access(kMosquitto, X_OK) == 0;
}

// A port nobody listens on now (the kernel's choice for a socket bound to port 0).
inline int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

inline bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

class TestBroker {
  public:
    // With a user, the broker takes only that login; without, anyone. With tls, it speaks MQTT over
    // TLS only, with a certificate for 127.0.0.1 made here (CertificateFile() is its own CA).
    explicit TestBroker(std::filesystem::path folder, std::string user = {}, std::string password = {},
                        bool tls = false)
        : m_folder(std::move(folder)), m_port(FreePort()) {
        std::filesystem::create_directories(m_folder);
        std::ofstream conf(m_folder / "mosquitto.conf");
        // Run as root, mosquitto would become the user "mosquitto", who cannot read the test's folder.
        const passwd* me = ::getpwuid(::getuid());
        if (me) conf << "user " << me->pw_name << "\n";
        conf << "listener " << m_port << " 127.0.0.1\n"
             << "persistence false\n"
             << "log_dest file " << (m_folder / "mosquitto.log").string() << "\n";
        if (tls) {
            MakeCertificate(m_folder, "cert.pem", "key.pem");
            conf << "certfile " << (m_folder / "cert.pem").string() << "\nkeyfile "
                 << (m_folder / "key.pem").string() << "\n";
        }
        if (user.empty()) {
            conf << "allow_anonymous true\n";
        } else {
            const std::filesystem::path passwords = m_folder / "passwords";
            CliOptions options;
            options.home = m_folder;
            options.deadline = std::chrono::seconds(20);
            CliProcess make(kMosquittoPasswd, {"-b", "-c", passwords.string(), user, password}, options);
            make.Wait();
            conf << "allow_anonymous false\npassword_file " << passwords.string() << "\n";
        }
    }
    ~TestBroker() { Kill(SIGTERM); }

    int Port() const { return m_port; }
    std::filesystem::path CertificateFile() const { return m_folder / "cert.pem"; }

    // A self-signed certificate for 127.0.0.1 (openssl); false when it cannot be made.
    static bool MakeCertificate(const std::filesystem::path& folder, const std::string& cert,
                                const std::string& key) {
        CliOptions options;
        options.home = folder;
        options.deadline = std::chrono::seconds(30);
        CliProcess make("/usr/bin/openssl",
                        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                         (folder / key).string(), "-out", (folder / cert).string()},
                        options);
        return make.Wait().exitCode == 0;
    }
    std::string Url(const std::string& prefix = "lab") const {
        return "mqtt://127.0.0.1:" + std::to_string(m_port) + "/" + prefix;
    }

    // Starts mosquitto and waits until it takes connections.
    bool Start() {
        CliOptions options;
        options.home = m_folder;
        options.deadline = std::chrono::minutes(30);
        m_process = std::make_unique<CliProcess>(
            kMosquitto, std::vector<std::string>{"-c", (m_folder / "mosquitto.conf").string()}, options);
        return WaitFor([this] { return Accepts(m_port); }, std::chrono::seconds(10));
    }
    // Ends it with a signal (SIGKILL: as a crash) and waits until it is gone.
    void Kill(int sig = SIGKILL) {
        if (!m_process) return;
        m_process->Signal(sig);
        m_process->Wait();
        m_process.reset();
    }
    std::string Log() const { return ReadFileBytes(m_folder / "mosquitto.log"); }

  private:
    std::filesystem::path m_folder;
    int m_port;
    std::unique_ptr<CliProcess> m_process;
};

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    bool retain = false;
    std::string run;  // user property "run", empty when none
    long long seq = -1;
};

// A subscriber on its own libmosquitto thread (the library's loop).
class TopicRecorder {
  public:
    TopicRecorder() {
        mosquitto_lib_init();
        m_client = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_message_v5_callback_set(m_client, &TopicRecorder::OnMessage);
        mosquitto_subscribe_v5_callback_set(m_client, &TopicRecorder::OnSubscribe);
    }
    ~TopicRecorder() {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false);  // the disconnect ends its loop
        mosquitto_destroy(m_client);
    }
    TopicRecorder(const TopicRecorder&) = delete;
    TopicRecorder& operator=(const TopicRecorder&) = delete;

    // Connects and subscribes to filter; true once the broker has granted the subscription.
    bool Subscribe(int port, const std::string& filter, const std::string& user = {},
                   const std::string& password = {}) {
        if (!user.empty()) mosquitto_username_pw_set(m_client, user.c_str(), password.c_str());
        if (mosquitto_connect(m_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
        if (mosquitto_loop_start(m_client) != MOSQ_ERR_SUCCESS) return false;
        mosquitto_subscribe_v5(m_client, nullptr, filter.c_str(), 1, 0, nullptr);
        return WaitFor([this] { return Subscribed(); }, std::chrono::seconds(10));
    }
    bool Subscribed() const {
        std::lock_guard lock(m_mutex);
        return m_subscribed;
    }
    std::vector<ReceivedMessage> Messages() const {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::vector<ReceivedMessage> On(const std::string& topic) const {
        std::vector<ReceivedMessage> out;
        for (auto& m : Messages())
            if (m.topic == topic) out.push_back(m);
        return out;
    }
    // Waits until a message on topic has a payload containing text.
    bool WaitForPayload(const std::string& topic, const std::string& text,
                        std::chrono::milliseconds within = std::chrono::seconds(30)) const {
        return WaitFor(
            [&] {
                for (auto& m : Messages())
                    if (m.topic == topic && m.payload.find(text) != std::string::npos) return true;
                return false;
            },
            within);
    }

  private:
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mosquitto_property* props) {
        auto* r = static_cast<TopicRecorder*>(self);
        ReceivedMessage m;
        m.topic = message->topic;
        m.payload.assign(static_cast<const char*>(message->payload),
                         static_cast<size_t>(message->payloadlen));
        m.retain = message->retain;
        const mosquitto_property* p = props;
        bool skip = false;
        char* name = nullptr;
        char* value = nullptr;
        while ((p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, skip))) {
            if (std::string(name) == "run") m.run = value;
            if (std::string(name) == "seq") m.seq = std::stoll(value);
            free(name);
            free(value);
            name = value = nullptr;
            skip = true;
        }
        std::lock_guard lock(r->m_mutex);
        r->m_messages.push_back(std::move(m));
    }
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
        auto* r = static_cast<TopicRecorder*>(self);
        std::lock_guard lock(r->m_mutex);
        r->m_subscribed = true;
    }

    mosquitto* m_client = nullptr;
    mutable std::mutex m_mutex;
    bool m_subscribed = false;
    std::vector<ReceivedMessage> m_messages;
};

}  // namespace ostrel::test
