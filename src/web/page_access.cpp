/*
 * Decides whether a request may read a page, by plain text checks that keep no state between
 * calls. One check compares the token a request carries with the expected one; the other takes the
 * host out of its Host header and accepts a loopback name or the bound address. PageUrl writes the
 * bracketed IPv6 form that the Host check takes apart.
 */
#include "web/page_access.h"

#include <arpa/inet.h>

#include <algorithm>

namespace ostrel::web {
namespace {

// The host of a Host header's "HOST:PORT" or "[V6]:PORT".
std::string HostPart(const std::string& hostHeader) {
    // Brackets are looked at first because an IPv6 address has colons of its own: "[::1]:8080"
    // gives "::1", while "localhost:8080" is cut at its first colon.
    if (!hostHeader.empty() && hostHeader.front() == '[') {
        const size_t close = hostHeader.find(']');
        return close == std::string::npos ? hostHeader : hostHeader.substr(1, close - 1);
    }
    return hostHeader.substr(0, hostHeader.find(':'));
}

}  // namespace

bool IsLoopback(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    unsigned char v4[4];
    if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
    unsigned char v6[16];
    if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::equal(v6, v6 + 16, loopback);
    }
    return false;
}

bool SameSecret(const std::string& a, const std::string& b) {
    // Every character of the longer text is looked at, whatever differs first.
    const size_t n = std::max(a.size(), b.size());
    // Unequal lengths must count from the start: the shorter text is padded with 0 below, so a
    // text and the same text with a NUL added would otherwise compare equal.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    return diff == 0;
}

bool CarriesToken(const std::string& token, std::string queryToken, const std::string& authorization) {
    if (token.empty()) return false;
    // The header is read only when the query token is empty, so a wrong query token fails even
    // beside a right header. 7 is the length of "Bearer ".
    if (queryToken.empty() && authorization.rfind("Bearer ", 0) == 0) queryToken = authorization.substr(7);
    return SameSecret(queryToken, token);
}

bool ServesHostName(const std::string& hostHeader, const std::string& boundHost) {
    const std::string host = HostPart(hostHeader);
    return IsLoopback(host) || host == boundHost;
}

std::string PageUrl(const std::string& host, int port) {
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return "http://" + shown + ":" + std::to_string(port) + "/";
}

}  // namespace ostrel::web
