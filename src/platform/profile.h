#pragma once
// Profile (INI) files with the usual Windows profile semantics: section and key names compare
// without regard to case, every other line of the file is kept as it is, a missing file or key
// reads as the default. Writes are atomic (lock, re-read, temporary file, fsync, rename).
//
// A line "[name]" starts a section; within it "key=value" is a key (blanks around key and value
// are dropped, and so is one pair of matching quotes around the value); lines starting with ';'
// or '#' and anything else are kept untouched. The first section of a name and the first key of
// a name in it count. A write refuses (false) a section name with ']', a key with '=' or a
// leading '[', ';' or '#', empty names, and line breaks or NULs anywhere; it creates the file and
// its folder as needed. All functions are thread-safe and never throw.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::platform {

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::filesystem::path& file);
// The values of keys in section, read from one reading of file; nullopt for each key that is
// missing (and for all of them when the file cannot be read).
std::vector<std::optional<std::string>> GetPrivateProfileStrings(const std::string& section,
                                                                 const std::vector<std::string>& keys,
                                                                 const std::filesystem::path& file);
// The leading decimal number of the value (optional sign; no digits: 0; clamped to int), or the
// default when the key is missing.
int GetPrivateProfileInt(const std::string& section, const std::string& key, int defaultValue,
                         const std::filesystem::path& file);
// Writes one value (creating file and section as needed). False if the file cannot be written.
bool WritePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                               const std::filesystem::path& file);
// Replaces the whole content of a section (appended when missing) by the given keys, in order.
bool WritePrivateProfileSection(const std::string& section,
                                const std::vector<std::pair<std::string, std::string>>& entries,
                                const std::filesystem::path& file);
// The deletions remove every section (key in the section) of that name; true when it is gone
// afterwards (also when it never existed), false if the file cannot be written.
bool DeleteProfileKey(const std::string& section, const std::string& key, const std::filesystem::path& file);
bool DeleteProfileSection(const std::string& section, const std::filesystem::path& file);
// Names in file order, each once, spelt as first found.
std::vector<std::string> GetProfileSectionNames(const std::filesystem::path& file);
std::vector<std::string> GetProfileKeys(const std::string& section, const std::filesystem::path& file);

// A name that becomes part of a file name (layout, rack, plate): not empty, no path separators
// ('/' or '\\'), not "." or "..", no "..", no NUL or control characters.
bool IsSafeFileName(const std::string& name);

}  // namespace ostrel::platform

namespace ostrel {
using platform::GetPrivateProfileInt;
using platform::GetPrivateProfileString;
using platform::IsSafeFileName;
using platform::WritePrivateProfileSection;
using platform::WritePrivateProfileString;
}  // namespace ostrel
