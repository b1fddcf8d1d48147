#pragma once
// Where the system keeps its files. One root folder, OSTREL_HOME (default
// ~/.local/share/ostrel), holds the registry file, the rack and plate folders and the mapped
// drives: a fixed Windows path such as "C:\\LOGIN.TMP" maps to $OSTREL_HOME/C/LOGIN.TMP.
#include <filesystem>
#include <string>

#include "platform/error.h"

namespace ostrel::platform {

// A folder of the system that cannot be found, made or used; what() names the folder and why.
class PathError : public Error {
  public:
    using Error::Error;
};

struct Paths {
    // $OSTREL_HOME, else $HOME/.local/share/ostrel; created on first use (a folder once made or
    // found is not checked again in this process). Throws PathError when
    // it cannot be made or is not a folder.
    static std::filesystem::path Home();
    static std::filesystem::path RegistryFile();  // Home()/registry.reg
    // "C:\\TEMP\\x.txt" -> Home()/C/TEMP/x.txt; a path without a drive letter is taken relative to
    // Home(). Parent folders are created (PathError when they cannot be). ".." components are
    // refused (std::invalid_argument).
    static std::filesystem::path MapWindowsPath(const std::string& windowsPath);
    // Makes folder and its parents unless they are there; false when it cannot be made or is not a
    // folder. Like Home() and MapWindowsPath(), a folder is checked once in a process: one
    // removed while the program runs is not made again.
    static bool EnsureFolder(const std::filesystem::path& folder) noexcept;
    // $USERPROFILE when set, else $HOME.
    static std::filesystem::path UserProfile();
};

}  // namespace ostrel::platform

namespace ostrel {
using platform::PathError;
using platform::Paths;
}  // namespace ostrel
