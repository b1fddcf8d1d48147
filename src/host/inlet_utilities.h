#pragma once
// The inlet utilities the controllers call for configuration, profile files, message boxes and
// method file names. There is no host library on this platform, so these are the least that serves
// each caller:
//
// - Registry values are addressed by one path, the key path followed by a backslash and the value
//   name ("Inlets\\InletKernel\\Ostrel\\Ostrel AutoSampler\\Communication\\Comm Port"); the path
//   is split at its last backslash. Only HKEY_LOCAL_MACHINE exists (RegistryStore::Machine()).
// - Profile file paths may be native (absolute, beginning with '/') or Windows paths, which are
//   mapped below OSTREL_HOME (Paths::MapWindowsPath). Paths with ".." are refused.
//
// Every function reports failure by its result (0), never by an exception: the callers treat a
// failed read as an absent value and fall back to their defaults.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

using HKEY = uintptr_t;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

// ---- registry ----

// Non-zero with value filled when the value exists with that type (a number stored as a DWORD is
// returned as its 32-bit signed reading, so a stored 0xFFFFFFFF reads as -1); else 0 and value
// untouched. A registry file that cannot be read counts as absent.
int ReadRegistryPath(const std::string& path, int& value, HKEY root = HKEY_LOCAL_MACHINE);
int ReadRegistryPath(const std::string& path, std::string& value, HKEY root = HKEY_LOCAL_MACHINE);
// Creates key and value; non-zero on success.
int WriteRegistryPath(const std::string& path, int value, HKEY root = HKEY_LOCAL_MACHINE);
int WriteRegistryPath(const std::string& path, const std::string& value, HKEY root = HKEY_LOCAL_MACHINE);
int WriteRegistryPath(const std::string& path, const char* value, HKEY root = HKEY_LOCAL_MACHINE);

// Convenience forms for callers that want the default in one expression.
int ReadRegistryNumber(const std::string& path, int defaultValue);
std::string ReadRegistryText(const std::string& path, const std::string& defaultValue);

// Splits a value path into key and value name at its last backslash; false when it has none.
bool SplitRegistryPath(const std::string& path, std::string& key, std::string& name);

// ---- profile files ----

// The file a profile path names: native when it begins with '/', else mapped from a Windows path.
// nullopt for an empty path or one with a ".." component.
std::optional<std::filesystem::path> ResolveHostPath(const std::string& path);

// Non-zero with value filled when the key exists in the section. A number must begin with an
// optional sign and a digit (read as far as the digits go, as atoi does); anything else fails.
int ReadIniFileFullPath(const std::string& section, const std::string& key, std::string& value,
                        const std::string& filePath);
int ReadIniFileFullPath(const std::string& section, const std::string& key, int& value,
                        const std::string& filePath);
// Writes one value (file and section created as needed); non-zero on success.
int WriteIniFileFullPath(const std::string& section, const std::string& key, const std::string& value,
                         const std::string& filePath);
int WriteIniFileFullPath(const std::string& section, const std::string& key, const char* value,
                         const std::string& filePath);
int WriteIniFileFullPath(const std::string& section, const std::string& key, int value,
                         const std::string& filePath);

// ---- user interface ----

// Shows a message box through the installed user interface; returns the button pressed
// (IDOK, IDYES, IDNO, ...). Style 48 is the warning box, 52 the yes/no question.
int SendMessageBox(const std::string& text, unsigned style);

// ---- method files ----

// Method files are JSON; their extension for every instrument name.
inline constexpr const char* kMethodFileExtension = ".json";
// The method name with the method-file extension appended, unless it already ends with it (in any
// letter case). The instrument name ("OSTREL", "Ostrel") is compared without regard to case.
std::string AddMethodFileExtension(const std::string& instrumentName, const std::string& name);

// ---- vial range ----

// The sample (vial) numbers the sample list accepts; 1 to 10000 until set. A range with
// first < 1 or last < first is ignored.
void SetVialRange(int first, int last);
void GetVialRange(int& first, int& last);

}  // namespace ostrel
