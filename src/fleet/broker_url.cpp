/*
 * Turns the text of a broker URL into its parts and back, and joins the topic names of a stack.
 * ParseBrokerUrl takes the scheme off first, then splits authority from prefix, then host from
 * port. It fills a local object and assigns the caller's only at the end, so a refused URL leaves
 * it unchanged. The topic functions join without checking again: the prefix and the stack name
 * must have passed CheckPrefix and CheckStackName.
 */
#include "fleet/broker_url.h"

#include <algorithm>
#include <cctype>

namespace ostrel::fleet {
namespace {

// The bytes are read as unsigned: with a signed char, the bytes of UTF-8 text from 0x80 up would
// be negative and count as control characters.
bool HasControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// One or more levels separated by '/', each non-empty, without wildcards.
bool CheckPrefix(const std::string& prefix, std::string& why) {
    if (prefix.empty()) {
        why = "no topic prefix: write mqtt://HOST[:PORT]/PREFIX (for example mqtt://broker.lab/ostrel)";
        return false;
    }
    if (prefix.size() > 200) {
        why = "the topic prefix is longer than 200 characters";
        return false;
    }
    if (prefix.find_first_of("+#") != std::string::npos || HasControl(prefix)) {
        why = "the topic prefix \"" + prefix + "\" holds a wildcard ('+', '#') or a control character";
        return false;
    }
    // Refuses "/lab", "lab/" and "a//b". front() and back() need a non-empty string, which the
    // first check has made certain.
    if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos) {
        why = "the topic prefix \"" + prefix + "\" has an empty level";
        return false;
    }
    return true;
}

}  // namespace

std::string BrokerUrl::Text() const {
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return std::string(tls ? "mqtts://" : "mqtt://") + shownHost + ":" + std::to_string(port) + "/" + prefix;
}

bool ParseBrokerUrl(const std::string& text, BrokerUrl& url, std::string& why) {
    BrokerUrl parsed;
    std::string rest;
    if (text.rfind("mqtt://", 0) == 0) {
        rest = text.substr(7);
    } else if (text.rfind("mqtts://", 0) == 0) {
        parsed.tls = true;
        rest = text.substr(8);
    } else {
        why = "\"" + text +
              "\" is not a broker URL: write mqtt://HOST[:PORT]/PREFIX or mqtts://HOST[:PORT]/PREFIX";
        return false;
    }
    const size_t slash = rest.find('/');
    // "broker.lab:1884/a/b" splits at the first slash into "broker.lab:1884" and "a/b". Without a
    // slash npos takes the whole rest as authority, and the empty prefix is refused by
    // CheckPrefix.
    const std::string authority = rest.substr(0, slash);
    const std::string prefix = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    // The message leaves the URL out, because the text before the '@' may hold a password.
    if (authority.find('@') != std::string::npos) {
        why = "a broker URL carries no user or password: set them in the registry (see docs/fleet.md)";
        return false;
    }
    std::string host, port;
    bool portGiven = false;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            why = "\"" + text + "\": an IPv6 address without its closing ']'";
            return false;
        }
        // For "[::1]:1884" close is 4, so the host is the 3 characters "::1" and after is ":1884".
        // "[]" gives an empty host, refused below.
        host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                why = "\"" + text + "\": expected ':PORT' after the address";
                return false;
            }
            port = after.substr(1);
            portGiven = true;
        }
    } else {
        // An IPv6 address without brackets is cut at its last colon and so keeps one in the host:
        // "::1" leaves ":", which the next check refuses.
        const size_t colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            port = authority.substr(colon + 1);
            portGiven = true;
        }
        if (host.find(':') != std::string::npos) {
            why = "\"" + text + "\": write an IPv6 address in brackets, as mqtt://[::1]:1883/PREFIX";
            return false;
        }
    }
    if (host.empty() || HasControl(host) || host.find_first_of(" /?#") != std::string::npos) {
        why = "\"" + text + "\": no broker host";
        return false;
    }
    parsed.host = host;
    parsed.port = parsed.tls ? 8883 : 1883;
    if (portGiven) {
        // One to five digits keep std::stoi from throwing on empty or overflowing text; "99999"
        // gets through here and fails the range check. portGiven tells "host:", which is refused,
        // from "host", which gets the default port.
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
            why = "\"" + text + "\": the port must be a number from 1 to 65535";
            return false;
        }
        const int n = std::stoi(port);
        if (n < 1 || n > 65535) {
            why = "\"" + text + "\": the port must be a number from 1 to 65535";
            return false;
        }
        parsed.port = n;
    }
    if (!CheckPrefix(prefix, why)) return false;
    parsed.prefix = prefix;
    url = parsed;
    return true;
}

bool CheckStackName(const std::string& name, std::string& why) {
    if (name.empty()) {
        why = "the stack name is empty";
        return false;
    }
    // size() counts bytes, so a name in UTF-8 reaches the limit with fewer than 64 letters.
    if (name.size() > 64) {
        why = "the stack name \"" + name.substr(0, 64) + "...\" is longer than 64 characters";
        return false;
    }
    if (name.find_first_of("/+#") != std::string::npos || HasControl(name)) {
        why = "the stack name \"" + name + "\" holds '/', '+', '#' or a control character";
        return false;
    }
    return true;
}

// Prefix "lab/a" and stack "s1" give "lab/a/s1/events".
std::string EventsTopic(const BrokerUrl& url, const std::string& stack) {
    return url.prefix + "/" + stack + "/events";
}
std::string StatusTopic(const BrokerUrl& url, const std::string& stack) {
    return url.prefix + "/" + stack + "/status";
}
std::string OnlineTopic(const BrokerUrl& url, const std::string& stack) {
    return url.prefix + "/" + stack + "/online";
}

}  // namespace ostrel::fleet
