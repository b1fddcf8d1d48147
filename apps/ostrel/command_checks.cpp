// Checks that several commands share: a readable installation, writes that reached the file,
// and the ranges of the clock options.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "commands.h"
#include "host/inlet_utilities.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace ostrel::app {
namespace {

// Leaves by a CLI::RuntimeError that carries the exit code, so it does not return to the caller.
// Standard output is flushed first, so what the command has already printed comes before the
// reason.
[[noreturn]] void Stop(const std::string& command, const std::string& why) {
    std::cout.flush();
    std::cerr << "ostrel " << command << ": " << why << "\n";
    throw CLI::RuntimeError(kExitFailure);
}

// The whole text as a finite number, or nullopt.
std::optional<double> Number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.5x" leaves end before the x and is
    // refused. It accepts "nan" and "inf" itself and turns "1e999" into infinity; isfinite refuses
    // those.
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

void RequireReadableRegistry(const std::string& command) {
    try {
        platform::RegistryStore::Machine().Verify();
    } catch (const std::exception& e) {  // PathError, RegistryError
        Stop(command, e.what());
    }
}

void RequireNoFailedWrites(const std::string& command, unsigned long failedWritesBefore) {
    // FailedWrites counts for the whole process, so only the growth since the caller's count
    // matters: 3 before and 5 now gives "2 settings were not stored".
    unsigned long failed = platform::RegistryStore::FailedWrites() - failedWritesBefore;
    if (failed == 0) return;
    Stop(command, std::to_string(failed) + " setting" + (failed == 1 ? " was" : "s were") +
                      " not stored: " + platform::RegistryStore::LastWriteError());
}

CLI::Validator SpeedRange() {
    const std::string range =
        Format("%g to %g", platform::Clock::kMinTimeScale, platform::Clock::kMaxTimeScale);
    // CLI11 reads an empty string from a validator as accepted and other text as the error. The
    // range is captured by value because the validator outlives this call.
    return CLI::Validator(
        [range](std::string& text) -> std::string {
            auto value = Number(text);
            if (!value || !platform::Clock::ValidTimeScale(*value))
                return "--speed " + text + " is not a clock speed from " + range;
            return {};
        },
        "SPEED " + range);
}

CLI::Validator SecondsRange() {
    const std::string range = Format("0 (no limit) to %g", kMaxSeconds);
    return CLI::Validator(
        [range](std::string& text) -> std::string {
            auto value = Number(text);
            // Both ends pass: 0, and kMaxSeconds, which is 604800.
            if (!value || *value < 0 || *value > kMaxSeconds)
                return "--seconds " + text + " is not a number of seconds from " + range;
            return {};
        },
        "SECONDS " + range);
}

std::string MethodFilePath(const std::string& name) {
    return AddMethodFileExtension("OSTREL", name);
}

}  // namespace ostrel::app
