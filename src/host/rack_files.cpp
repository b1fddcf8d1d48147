#include "host/rack_files.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "platform/format.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace ostrel {
namespace fs = std::filesystem;

namespace {

// No profile value can hold this text, so a read that answers it found nothing.
const char* const kMissing = "\x01\x02<missing>\x02\x01";

fs::path EnsureDir(const char* leaf) {
    fs::path dir = platform::Paths::Home() / leaf;
    platform::Paths::EnsureFolder(dir);
    return dir;
}

fs::path RackDir() {
    return EnsureDir("racks");
}
fs::path PlateDir() {
    return EnsureDir("plates");
}

// An absent file and an absent key both answer false and leave value untouched, so a caller can
// preset its default before the call.
bool ReadText(const std::string& section, const std::string& key, std::string& value, const fs::path& file) {
    if (file.empty() || !fs::exists(file)) return false;
    std::string got = platform::GetPrivateProfileString(section, key, kMissing, file);
    if (got == kMissing) return false;
    value = got;
    return true;
}

// Deleting the section first makes keys that are not in content disappear. Each line is split at
// its first equals sign, so "A=1=2" stores "1=2" under A; lines without one, or with nothing
// before it, are skipped. A failed write stops the work with 0, after the old section is already
// gone.
int ReplaceSection(const std::string& section, const std::string& content, const fs::path& file) {
    platform::DeleteProfileSection(section, file);
    size_t start = 0;
    // Equality is allowed, so content ending in a newline gives one last empty line, which is
    // skipped. For "A=1\n" start goes 0, 4, 5, and 5 ends the loop.
    while (start <= content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0) {
            if (!platform::WritePrivateProfileString(section, line.substr(0, eq), line.substr(eq + 1), file))
                return 0;
        }
        start = end + 1;
    }
    return 1;
}

}  // namespace

fs::path GetRackIniFilePath() {
    return RackDir() / GetRackIniFileName();
}
fs::path GetPlateIniFilePath() {
    return PlateDir() / GetPlateIniFileName();
}
std::string GetRackIniFileName() {
    return "racks.ini";
}
std::string GetPlateIniFileName() {
    return "plates.ini";
}
std::string GetRackDirectory() {
    // Joining an empty name adds the trailing separator, so a file name can be appended directly
    // to the result.
    return (RackDir() / "").string();
}
std::string GetPlateDirectory() {
    return (PlateDir() / "").string();
}
std::string GetRackFileExtension() {
    return ".lay";
}
std::string GetPlateFileExtension() {
    return ".plt";
}

bool IsRackFileTag(const std::string& tag) {
    std::string upper = tag;
    // The lambda takes unsigned char because toupper is undefined for negative char values.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    return upper == "OSTREL";
}

// The tag only decides whether a path is given and is not part of it: layout "a" with tag "ostrel"
// maps to a.lay in the rack directory.
fs::path RackFilePath(const std::string& layoutName, const std::string& tag) {
    if (!IsRackFileTag(tag) || !platform::IsSafeFileName(layoutName)) return {};
    return RackDir() / (layoutName + GetRackFileExtension());
}

fs::path PlateFilePath(const std::string& plateName) {
    if (!platform::IsSafeFileName(plateName)) return {};
    return PlateDir() / (plateName + GetPlateFileExtension());
}

int ReadRackFile(const std::string& section, const std::string& key, std::string& value,
                 const std::string& layoutName, const std::string& tag) {
    return ReadText(section, key, value, RackFilePath(layoutName, tag)) ? 1 : 0;
}

int ReadRackFile(const std::string& section, const std::string& key, int& value,
                 const std::string& layoutName, const std::string& tag) {
    std::string text;
    if (!ReadText(section, key, text, RackFilePath(layoutName, tag))) return 0;
    // atoi's reading, with numbers beyond an int held at its ends instead of undefined.
    value = static_cast<int>(
        std::clamp<long long>(std::strtoll(text.c_str(), nullptr, 10), INT32_MIN, INT32_MAX));
    // Text that does not start with a number still counts as found and reads as 0.
    return 1;
}

int WriteRackFile(const std::string& section, const std::string& key, const std::string& value,
                  const std::string& layoutName, const std::string& tag) {
    fs::path file = RackFilePath(layoutName, tag);
    if (file.empty()) return 0;
    return platform::WritePrivateProfileString(section, key, value, file) ? 1 : 0;
}

int WriteRackFile(const std::string& section, const std::string& key, int value,
                  const std::string& layoutName, const std::string& tag) {
    return WriteRackFile(section, key, std::to_string(value), layoutName, tag);
}

int DeleteRackFile(const std::string& layoutName, const std::string& tag) {
    fs::path file = RackFilePath(layoutName, tag);
    if (file.empty()) return 0;
    std::error_code ec;
    // remove answers false both for a file that was not there and for one that could not be
    // deleted, so 0 covers both.
    return fs::remove(file, ec) ? 1 : 0;
}

int ReplaceRackSection(const std::string& section, const std::string& content, const std::string& fileName) {
    if (!platform::IsSafeFileName(fileName)) return 0;
    return ReplaceSection(section, content, RackDir() / fileName);
}

int ReadPlateFile(const std::string& section, const std::string& key, double& value,
                  const std::string& plateName) {
    std::string text;
    if (!ReadText(section, key, text, PlateFilePath(plateName))) return 0;
    value = std::strtod(text.c_str(), nullptr);
    return 1;
}

int ReadPlateFile(const std::string& section, const std::string& key, std::string& value,
                  const std::string& plateName) {
    return ReadText(section, key, value, PlateFilePath(plateName)) ? 1 : 0;
}

int WritePlateFile(const std::string& section, const std::string& key, double value,
                   const std::string& plateName) {
    fs::path file = PlateFilePath(plateName);
    if (file.empty()) return 0;
    // Seventeen significant digits let strtod in ReadPlateFile recover the same double; 0.1 is
    // stored as 0.10000000000000001.
    return platform::WritePrivateProfileString(section, key, Format("%.17g", value), file) ? 1 : 0;
}

int DeletePlateFile(const std::string& plateName) {
    fs::path file = PlateFilePath(plateName);
    if (file.empty()) return 0;
    std::error_code ec;
    return fs::remove(file, ec) ? 1 : 0;
}

int ReplacePlateSection(const std::string& section, const std::string& content, const std::string& fileName) {
    if (!platform::IsSafeFileName(fileName)) return 0;
    return ReplaceSection(section, content, PlateDir() / fileName);
}

std::vector<std::string> FindFileTitles(const std::string& directory, const std::string& extension) {
    std::vector<std::string> titles;
    std::error_code ec;
    // The error-code forms keep a missing or unreadable directory from throwing; the list then
    // holds what was found so far, possibly nothing.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const fs::path& p = it->path();
        // The extension must match exactly, dot and case included. Only the last extension is cut
        // off, so "a.b.lay" is listed as "a.b".
        if (p.extension().string() == extension && !p.stem().empty()) titles.push_back(p.stem().string());
    }
    // Directory iteration has no defined order, so sorting makes the list repeatable.
    std::sort(titles.begin(), titles.end());
    return titles;
}

}  // namespace ostrel
