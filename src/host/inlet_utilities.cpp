/*
 * Reaches registry values and profile files for the controllers, and holds the small helpers for
 * message boxes, method file names and the vial range. A registry call goes through QueryPath or
 * SetPath, which split the path, use the machine store and turn its exceptions into a trace line
 * and a failed result. A profile call resolves its file with ResolveHostPath, then runs the
 * platform's profile functions inside its own catch. The vial range is the state kept here, one
 * atomic for each bound.
 */
#include "host/inlet_utilities.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <exception>

#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/trace_sink.h"
#include "platform/user_interface.h"

namespace ostrel {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for a negative char, which
// bytes above 0x7F can be.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Compares whole components between either kind of slash, so "a\..\b" is found while "a..b"
// passes. The loop ends once start has moved past the end of the text.
bool HasDotDotComponent(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// Reads number and text through one routine so that both overloads refuse the same paths.
std::optional<RegValue> QueryPath(const std::string& path, HKEY root) {
    if (root != HKEY_LOCAL_MACHINE) return std::nullopt;
    std::string key, name;
    if (!SplitRegistryPath(path, key, name)) return std::nullopt;
    try {
        return RegistryStore::Machine().QueryValue(key, name);
    } catch (const std::exception& e) {
        // The trace line is what tells a failing store from a missing value, since the caller gets
        // nullopt for both.
        platform::PlatformTrace(std::string("ERROR : registry read of ") + path + " failed: " + e.what());
        return std::nullopt;
    }
}

int SetPath(const std::string& path, const RegValue& value, HKEY root) {
    if (root != HKEY_LOCAL_MACHINE) return 0;
    std::string key, name;
    if (!SplitRegistryPath(path, key, name)) return 0;
    try {
        RegistryStore::Machine().SetValue(key, name, value);
        return 1;
    } catch (const std::exception& e) {
        platform::PlatformTrace(std::string("ERROR : registry write of ") + path + " failed: " + e.what());
        return 0;
    }
}

// Tells a key with an empty value from a missing key, which the profile read with its "" default
// cannot do. Letter case is ignored.
bool KeyInSection(const std::string& section, const std::string& key, const std::filesystem::path& file) {
    std::string wanted = Lower(key);
    for (const auto& k : platform::GetProfileKeys(section, file))
        if (Lower(k) == wanted) return true;
    return false;
}

std::atomic<int> g_vialFirst{1};
std::atomic<int> g_vialLast{10000};

}  // namespace

bool SplitRegistryPath(const std::string& path, std::string& key, std::string& name) {
    size_t slash = path.rfind('\\');
    // A leading backslash as the last one would leave an empty key, so it is refused; a path
    // ending in a backslash passes with an empty name.
    if (slash == std::string::npos || slash == 0) return false;
    key = path.substr(0, slash);
    name = path.substr(slash + 1);
    return true;
}

int ReadRegistryPath(const std::string& path, int& value, HKEY root) {
    auto v = QueryPath(path, root);
    if (!v) return 0;
    // A value stored with another type counts as absent, and the caller's variable keeps what it
    // held.
    if (const auto* n = std::get_if<uint32_t>(&*v)) {
        value = static_cast<int>(static_cast<int32_t>(*n));
        return 1;
    }
    return 0;
}

int ReadRegistryPath(const std::string& path, std::string& value, HKEY root) {
    auto v = QueryPath(path, root);
    if (!v) return 0;
    if (const auto* s = std::get_if<std::string>(&*v)) {
        value = *s;
        return 1;
    }
    return 0;
}

int WriteRegistryPath(const std::string& path, int value, HKEY root) {
    // The cast keeps the bit pattern: -1 is stored as 0xFFFFFFFF and ReadRegistryPath turns it
    // back into -1.
    return SetPath(path, RegValue(static_cast<uint32_t>(value)), root);
}

int WriteRegistryPath(const std::string& path, const std::string& value, HKEY root) {
    return SetPath(path, RegValue(value), root);
}

int WriteRegistryPath(const std::string& path, const char* value, HKEY root) {
    // A null pointer is written as empty text, because building a std::string from null is
    // undefined.
    return WriteRegistryPath(path, std::string(value ? value : ""), root);
}

int ReadRegistryNumber(const std::string& path, int defaultValue) {
    int v = 0;
    // The result decides, not the number, so a stored 0 is returned as 0 and does not give way to
    // the default.
    return ReadRegistryPath(path, v) ? v : defaultValue;
}

std::string ReadRegistryText(const std::string& path, const std::string& defaultValue) {
    std::string v;
    return ReadRegistryPath(path, v) ? v : defaultValue;
}

std::optional<std::filesystem::path> ResolveHostPath(const std::string& path) {
    if (path.empty() || HasDotDotComponent(path)) return std::nullopt;
    // An embedded NUL would end the name early in a C file call, which would then open another
    // file than the one checked here.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    if (path[0] == '/') return std::filesystem::path(path);
    try {
        return Paths::MapWindowsPath(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int ReadIniFileFullPath(const std::string& section, const std::string& key, std::string& value,
                        const std::string& filePath) {
    auto file = ResolveHostPath(filePath);
    if (!file) return 0;
    try {
        if (!KeyInSection(section, key, *file)) return 0;
        value = platform::GetPrivateProfileString(section, key, "", *file);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

int ReadIniFileFullPath(const std::string& section, const std::string& key, int& value,
                        const std::string& filePath) {
    std::string text;
    if (!ReadIniFileFullPath(section, key, text, filePath)) return 0;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Steps over one sign to the place where a digit must stand: " -5x" gives -5, while "-" and
    // "abc" are refused. Without this test strtol would report 0 for them.
    size_t digits = i + ((i < text.size() && (text[i] == '-' || text[i] == '+')) ? 1 : 0);
    if (digits >= text.size() || !std::isdigit(static_cast<unsigned char>(text[digits]))) return 0;
    value = static_cast<int>(std::strtol(text.c_str() + i, nullptr, 10));
    return 1;
}

int WriteIniFileFullPath(const std::string& section, const std::string& key, const std::string& value,
                         const std::string& filePath) {
    auto file = ResolveHostPath(filePath);
    if (!file) return 0;
    try {
        return platform::WritePrivateProfileString(section, key, value, *file) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int WriteIniFileFullPath(const std::string& section, const std::string& key, const char* value,
                         const std::string& filePath) {
    return WriteIniFileFullPath(section, key, std::string(value ? value : ""), filePath);
}

int WriteIniFileFullPath(const std::string& section, const std::string& key, int value,
                         const std::string& filePath) {
    return WriteIniFileFullPath(section, key, std::to_string(value), filePath);
}

int SendMessageBox(const std::string& text, unsigned style) {
    return platform::GetUserInterface()->MessageBox(text, style, "Ostrel");
}

std::string AddMethodFileExtension(const std::string& instrumentName, const std::string& name) {
    (void)instrumentName;  // one extension serves every instrument
    std::string ext = kMethodFileExtension;
    // Only the end of the name is lowered for the test, so "Run.JSON" comes back unchanged and
    // "Run" becomes "Run.json".
    if (name.size() >= ext.size() && Lower(name.substr(name.size() - ext.size())) == ext) return name;
    return name + ext;
}

void SetVialRange(int first, int last) {
    if (first < 1 || last < first) return;
    g_vialFirst = first;
    g_vialLast = last;
}

void GetVialRange(int& first, int& last) {
    first = g_vialFirst;
    last = g_vialLast;
}

}  // namespace ostrel
