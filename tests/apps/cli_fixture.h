#pragma once
// One fresh OSTREL_HOME per test, shared by the test (for writing configuration through the
// library) and the ostrel child processes it runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apps/cli_runner.h"
#include "bus/serial_comm.h"
#include "host/inlet_utilities.h"
#include "host/pump_connect.h"
#include "support/test_support.h"

namespace ostrel::test {

inline std::string ReadAll(const std::filesystem::path& path) {
    return ReadFileBytes(path);
}

// The JSON objects of a command's output, one a line; other lines are passed over.
inline std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] == '{') out.push_back(nlohmann::json::parse(line));
    return out;
}

class CliTest : public ::testing::Test {
  protected:
    CliResult Run(const std::vector<std::string>& args, const std::string& input = {},
                  std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
        CliOptions options;
        options.home = m_home.Path();
        options.input = input;
        options.deadline = deadline;
        options.workingDir = m_home.Path();
        return RunOstrel(args, options);
    }

    std::filesystem::path Home() const { return m_home.Path(); }

    // A file in the test's home, e.g. a method or a simulator configuration made for one case.
    std::string WriteFile(const std::string& name, const std::string& text) {
        auto path = m_home.Path() / name;
        std::ofstream(path) << text;
        return path.string();
    }

    // Every path under root, relative, to compare what a command wrote.
    static std::set<std::string> Tree(const std::filesystem::path& root) {
        std::set<std::string> paths;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
             it.increment(ec))
            paths.insert(std::filesystem::relative(it->path(), root).string());
        return paths;
    }

    // A fast line for the bus suites: no delay after each character, a short read time-out.
    static void FastBus(int timeoutMs = 50) {
        const std::string comms = kCommsKey;
        WriteRegistryPath(comms + "\\Comms Delay", 0);
        WriteRegistryPath(comms + "\\Timeout", timeoutMs);
    }

    static void SetPumpId(char position, int id) {
        WriteRegistryPath(std::string(kPumpConfigurationKey) + "\\Pump" + position + "ID", id);
    }

    TempHome m_home;
};

}  // namespace ostrel::test
