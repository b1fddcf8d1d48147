#pragma once
// A private OSTREL_HOME for the layout fuzz targets, made once per process: the built-in bed
// layouts and racks, with the first built-in layout the current bed.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "layouts/layout_defaults.h"

namespace ostrel::fuzz {

inline const std::filesystem::path& LayoutHome() {
    static const std::filesystem::path home = [] {
        // In memory when the machine has a tmpfs: every profile write is synced to disk, and the
        // fuzzer writes files for every input.
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "ostrel-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) Broken("no temporary folder for OSTREL_HOME");
        setenv("OSTREL_HOME", pattern.c_str(), 1);
        LayoutDefaultsResult installed = WriteBuiltInLayouts();
        if (installed.currentBed.empty()) Broken("the built-in layouts could not be written");
        static std::string made = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return std::filesystem::path(pattern);
    }();
    return home;
}

}  // namespace ostrel::fuzz
