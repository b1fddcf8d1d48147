#pragma once
// Profile (INI) files with the usual Windows profile semantics: section and key names compare
// without regard to case, every other line of the file is kept as it is, a missing file or key
// reads as the default. Writes are atomic (lock, re-read, temporary file, fsync, rename).
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::platform {

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue,
                                    const std::filesystem::path& file);
int GetPrivateProfileInt(const std::string& section, const std::string& key, int defaultValue,
                         const std::filesystem::path& file);
// Writes one value (creating file and section as needed). False if the file cannot be written.
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::filesystem::path& file);
bool DeleteProfileKey(const std::string& section, const std::string& key,
                      const std::filesystem::path& file);
bool DeleteProfileSection(const std::string& section, const std::filesystem::path& file);
std::vector<std::string> GetProfileSectionNames(const std::filesystem::path& file);
std::vector<std::string> GetProfileKeys(const std::string& section,
                                        const std::filesystem::path& file);

// A name that becomes part of a file name (layout, rack, plate): not empty, no path separators
// ('/' or '\\'), not "." or "..", no "..", no NUL or control characters.
bool IsSafeFileName(const std::string& name);

}  // namespace ostrel::platform

namespace ostrel {
using platform::GetPrivateProfileInt;
using platform::GetPrivateProfileString;
using platform::IsSafeFileName;
using platform::WritePrivateProfileString;
}  // namespace ostrel
