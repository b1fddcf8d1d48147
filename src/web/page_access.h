#pragma once
// Who may read a local page (the live page, the fleet page): bound to a loopback address a page
// serves anyone on this machine; bound to any other it needs a token, and every request must
// carry it (the query parameter "token", or the header "Authorization: Bearer TOKEN").
#include <string>

namespace ostrel::web {

// The answer to a request without the token.
inline constexpr const char* kTokenNeeded =
    "A token is needed: open the page with ?token=... as given to --token.\n";

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopback(const std::string& host);
// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);
// Whether a request carries the token: that of its query parameter, or else of its
// "Authorization: Bearer TOKEN" header. False when there is no token to carry.
bool CarriesToken(const std::string& token, std::string queryToken, const std::string& authorization);
// Without a token only this machine's own names reach a page: whether a request's Host header
// names a loopback address or the address the page is bound to. A web page elsewhere that points
// a name of its own at 127.0.0.1 is turned away (answered 403 with kNotServedHere).
bool ServesHostName(const std::string& hostHeader, const std::string& boundHost);
inline constexpr const char* kNotServedHere = "Not served under this host name.\n";
// "http://HOST:PORT/", an IPv6 address in brackets.
std::string PageUrl(const std::string& host, int port);

}  // namespace ostrel::web
