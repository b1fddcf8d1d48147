#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace ostrel::platform {
namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable and an empty one look the same to callers.
    return v ? std::string(v) : std::string();
}

// $HOME, else the password database entry of this user.
fs::path HomeDirectory() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // found->pw_dir points into buf, so it must become a path before buf goes out of scope.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    throw PathError("cannot find the home folder: HOME is not set");
}

// The folders this process has made or found already. Every bus command looks up the home
// folder and the folders below it, so each is checked (and made) once, not once a call.
std::mutex g_foldersMutex;
std::set<std::string>& KnownFolders() {
    static std::set<std::string> known;
    return known;
}

bool IsKnownFolder(const fs::path& folder) {
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    return KnownFolders().count(folder.native()) != 0;
}

void RememberFolder(const fs::path& folder) {
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    KnownFolders().insert(folder.native());
}

// Makes folder (and its parents) unless it exists; what names the folder's role in errors.
void MakeFolder(const fs::path& folder, const std::string& what) {
    if (IsKnownFolder(folder)) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) throw PathError("cannot make " + what + " " + folder.string() + ": " + ec.message());
    RememberFolder(folder);
}

}  // namespace

fs::path Paths::Home() {
    std::string env = Env("OSTREL_HOME");
    fs::path home = env.empty() ? HomeDirectory() / ".local" / "share" / "ostrel" : fs::path(env);
    std::error_code ec;
    // A relative setting is resolved against the current directory.
    fs::path absolute = fs::absolute(home, ec);
    if (ec) throw PathError("cannot use the OSTREL_HOME folder " + home.string() + ": " + ec.message());
    MakeFolder(absolute, "the OSTREL_HOME folder");
    return absolute;
}

bool Paths::EnsureFolder(const fs::path& folder) noexcept {
    try {
        MakeFolder(folder, "the folder");
        return true;
    } catch (...) {
        return false;
    }
}

fs::path Paths::RegistryFile() {
    return Home() / "registry.reg";
}

fs::path Paths::MapWindowsPath(const std::string& windowsPath) {
    if (windowsPath.empty()) throw std::invalid_argument("empty Windows path");
    fs::path result = Home();
    std::string rest = windowsPath;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        // c:\temp and C:\TEMP share the drive folder C; the remaining components keep their case.
        char drive = rest[0] >= 'a' ? static_cast<char>(rest[0] - 'a' + 'A') : rest[0];
        result /= std::string(1, drive);
        rest.erase(0, 2);
    }
    std::string part;
    auto flush = [&] {
        if (part == "..")
            throw std::invalid_argument("\"..\" is not allowed in a Windows path: " + windowsPath);
        // Parts hold no separator, so /= can do nothing but append; an absolute operand would
        // replace the path built so far. Empty parts and "." are dropped: C:\A\\.\B gives C/A/B.
        if (!part.empty() && part != ".") result /= part;
        part.clear();
    };
    for (char c : rest) {
        if (c == '\\' || c == '/') {
            flush();
        } else if (static_cast<unsigned char>(c) < 0x20) {
            throw std::invalid_argument("control character in a Windows path");
        } else {
            part += c;
        }
    }
    flush();
    if (result.has_parent_path()) MakeFolder(result.parent_path(), "the folder");
    return result;
}

fs::path Paths::UserProfile() {
    std::string profile = Env("USERPROFILE");
    if (!profile.empty()) return profile;
    return HomeDirectory();
}

}  // namespace ostrel::platform
