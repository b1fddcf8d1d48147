#pragma once
// The installation's fleet settings, read afresh from the registry key "Inlets\InletKernel\Ostrel\Fleet":
//   "\Broker"            a broker URL (broker_url.h): every run of this installation publishes there
//                        unless its command line names another with --publish
//   "\Stack Name"        this stack's name in the topics; default: the host name
//   "\User", "\Password" the broker login, or
//   "\Credentials File"  a file that holds them ("user=NAME" and "password=SECRET" lines; '#'
//                        starts a comment), which only its owner should be able to read
//   "\CA File"           for mqtts://: the certificate authorities to trust (PEM); default: the
//                        system's
//   "\Queue Limit"       events a run holds while the broker is away (10 to 1000000, default
//                        10000); past it the oldest not yet sent are dropped and counted
// The password is read here and handed to the client library, nothing else: it is never traced,
// printed, put in an event or a report.
#include <cstddef>
#include <optional>
#include <string>

namespace ostrel::fleet {

struct Credentials {
    std::string user;
    std::string password;
};

struct FleetSettings {
    std::string broker;  // the "\Broker" text, empty for none
    std::string stack;   // checked (CheckStackName)
    std::optional<Credentials> credentials;
    std::string caFile;
    size_t queueLimit = 10000;
    std::string warning;  // a credentials file others may read, ...; empty when all is well
};

// Reads the settings. False with why (naming the value or the file, never a secret) when a value
// cannot be used: a stack name that cannot be a topic level, a credentials file that cannot be
// read or holds no user.
bool ReadFleetSettings(FleetSettings& settings, std::string& why);

// The host's name (gethostname), or "localhost" when it has none; cut at the first '.'.
std::string HostStackName();

// Parses a credentials file's text; false with why (never quoting a line, which may be a secret).
bool ParseCredentials(const std::string& text, Credentials& credentials, std::string& why);

}  // namespace ostrel::fleet
