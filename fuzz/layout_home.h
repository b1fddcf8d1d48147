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
        std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-fuzz-XXXXXX").string();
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
