/*
 * Gathers the fleet settings from the registry, and from a credentials file when one is named,
 * into one struct. ReadFleetSettings stops at the first value it cannot use and assigns the
 * caller's struct only at the end, so a failure changes nothing there. The broker text is trimmed
 * but not parsed here. A login from the file takes precedence over the one in the registry.
 */
#include "fleet/fleet_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fleet/broker_url.h"
#include "host/inlet_utilities.h"
#include "platform/registry_keys.h"

namespace ostrel::fleet {
namespace {

// The result of the read is ignored: callers go by whether the text is empty.
std::string Value(const char* name) {
    std::string text;
    ReadRegistryPath(std::string(keys::kFleet) + name, text);
    return text;
}

// '\r' is among the blanks because std::getline leaves it on the lines of a file with CRLF ends.
std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string HostStackName() {
    // The zeroed buffer and the length of one less keep the name terminated even when gethostname
    // cuts a long one.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "localhost";
    std::string host = name;
    // "lab3.site" becomes "lab3"; without a dot, npos keeps the whole name. A name that starts
    // with a dot becomes empty, fails the check and gives "localhost".
    host = host.substr(0, host.find('.'));
    std::string why;
    return CheckStackName(host, why) ? host : std::string("localhost");
}

bool ParseCredentials(const std::string& text, Credentials& credentials, std::string& why) {
    Credentials parsed;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool haveUser = false;
    while (std::getline(in, line)) {
        ++number;
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        // Only the first '=' splits, so "password=a=b" gives "a=b". A '#' later in a line belongs
        // to the value.
        const size_t eq = trimmed.find('=');
        const std::string key = eq == std::string::npos ? trimmed : Trim(trimmed.substr(0, eq));
        if (eq == std::string::npos || (key != "user" && key != "password")) {
            why = "line " + std::to_string(number) + " is neither \"user=...\" nor \"password=...\"";
            return false;
        }
        const std::string value = Trim(trimmed.substr(eq + 1));
        if (key == "user") {
            parsed.user = value;
            // The last "user" line counts: an empty one after a good one makes the file fail. An
            // empty or absent password is accepted.
            haveUser = !value.empty();
        } else {
            parsed.password = value;
        }
    }
    if (!haveUser) {
        why = "no \"user=...\" line";
        return false;
    }
    credentials = parsed;
    return true;
}

bool ReadFleetSettings(FleetSettings& settings, std::string& why) {
    FleetSettings read;
    read.broker = Trim(Value("\\Broker"));
    read.stack = Trim(Value("\\Stack Name"));
    if (read.stack.empty()) read.stack = HostStackName();
    std::string problem;
    if (!CheckStackName(read.stack, problem)) {
        why = "\"Stack Name\" under " + std::string(keys::kFleet) + ": " + problem;
        return false;
    }
    read.caFile = Trim(Value("\\CA File"));
    int limit = 0;
    // When the read reports no value, the default of the struct stays. The range is checked while
    // the number is still an int, since -1 as a size_t would be a huge limit.
    if (ReadRegistryPath(std::string(keys::kFleet) + "\\Queue Limit", limit)) {
        if (limit < 10 || limit > 1000000) {
            why = "\"Queue Limit\" under " + std::string(keys::kFleet) + " is " + std::to_string(limit) +
                  ": it must be from 10 to 1000000";
            return false;
        }
        read.queueLimit = static_cast<size_t>(limit);
    }
    const std::string file = Trim(Value("\\Credentials File"));
    const std::string user = Value("\\User");
    if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            why = "the credentials file " + file + " (\"Credentials File\" under " + keys::kFleet +
                  ") cannot be read";
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        Credentials credentials;
        if (!ParseCredentials(text.str(), credentials, problem)) {
            why = "the credentials file " + file + ": " + problem;
            return false;
        }
        read.credentials = credentials;
        struct stat info {};
        // Any permission bit for group or others sets the warning: mode 0640 does, 0600 does not.
        // The login is used all the same, and a failed stat gives no warning.
        if (::stat(file.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)))
            read.warning = "the credentials file " + file + " can be read by others: chmod 600 it";
    } else if (!user.empty()) {
        read.credentials = Credentials{user, Value("\\Password")};
    }
    settings = read;
    return true;
}

}  // namespace ostrel::fleet
