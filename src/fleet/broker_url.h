#pragma once
// Where a fleet's runs go: "mqtt://HOST[:PORT]/PREFIX" (port 1883) or "mqtts://HOST[:PORT]/PREFIX"
// (TLS, port 8883), and the topics of a stack under the prefix:
//   PREFIX/STACK/events   every event of its runs, as --json prints them
//   PREFIX/STACK/status   retained: where the stack is (state, sample, pressure, last event)
//   PREFIX/STACK/online   retained: "online" while a run publishes, "offline" after it (or its
//                         last will when the run's connection is lost)
// An IPv6 host is written in brackets ("mqtt://[::1]:1883/lab"). A URL never carries a user or
// a password: those come from the registry (fleet_config.h), so that they never reach a command
// line, a process list or a log.
#include <string>

namespace ostrel::fleet {

struct BrokerUrl {
    bool tls = false;
    std::string host;
    int port = 0;
    std::string prefix;  // one or more topic levels, without a leading or trailing '/'

    // "mqtt://host:port/prefix", as a person reads it (nothing secret is ever in it).
    std::string Text() const;
};

// Parses a broker URL; false with why. The prefix is required.
bool ParseBrokerUrl(const std::string& text, BrokerUrl& url, std::string& why);

// A stack name is one topic level: not empty, at most 64 characters, none of '/', '+', '#', no
// control characters. False with why.
bool CheckStackName(const std::string& name, std::string& why);

// The three topics of a stack.
std::string EventsTopic(const BrokerUrl& url, const std::string& stack);
std::string StatusTopic(const BrokerUrl& url, const std::string& stack);
std::string OnlineTopic(const BrokerUrl& url, const std::string& stack);

// The payloads of the online topic.
inline constexpr const char* kOnline = "online";
inline constexpr const char* kOffline = "offline";

}  // namespace ostrel::fleet
