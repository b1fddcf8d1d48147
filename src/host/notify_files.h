#pragma once
// Flag files through which the host and the autosampler tell each other their state: the host's
// login file ("C:\\LOGIN.TMP", the autosampler waits while it exists) and the autosampler's
// inject file ("C:\\INJECT.TMP", present while a run may inject). Paths are Windows paths mapped
// below OSTREL_HOME (Paths::MapWindowsPath); a path with ".." is refused.
#include <string>

namespace ostrel {

inline constexpr const char* kLoginFlagFile = "C:\\LOGIN.TMP";
inline constexpr const char* kInjectFlagFile = "C:\\INJECT.TMP";

// Creates the flag file (empty; an existing file is kept). Non-zero when it exists afterwards.
int CreateOANotifyFile(const std::string& windowsPath);
// Non-zero when the flag file exists.
int ExistsOANotifyFile(const std::string& windowsPath);
// Deletes the flag file. Non-zero when it does not exist afterwards (also when it never did).
int DeleteOANotifyFile(const std::string& windowsPath);

}  // namespace ostrel
