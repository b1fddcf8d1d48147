// Checks that several commands share: a readable installation, writes that reached the file,
// the ranges of the clock options, and a batch checked without running it.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "batch_session.h"
#include "command_context.h"
#include "commands.h"
#include "host/inlet_utilities.h"
#include "json_output.h"
#include "layouts/ostrel_db.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "run/method_checks.h"
#include "sim/sim_config.h"
#include "simulate_session.h"

namespace ostrel::app {
namespace {

// The whole text as a finite number, or nullopt.
std::optional<double> Number(const std::string& text) {
    // Empty text needs its own test: strtod would return 0 with the end pointer at the end of the
    // text, and it would pass as a number.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // "12x" stops before the x and is refused. "inf", "nan" and an overflowing "1e999" are read to
    // the end but are not finite.
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

// Turns whatever Verify throws into the command's own failure, so a normal return means that
// Verify raised nothing.
void RequireReadableRegistry(const std::string& command) {
    try {
        platform::RegistryStore::Machine().Verify();
    } catch (const std::exception& e) {  // PathError, RegistryError
        CommandContext(command).Fail(e.what(), kExitFailure);
    }
}

void RequireNoFailedWrites(const std::string& command, unsigned long failedWritesBefore) {
    // The count covers the whole process, so the caller takes it before its own writes and the
    // difference leaves out earlier failures: 2 before and 3 now reports "1 setting was not
    // stored". The text added is that of the last error, even when several writes failed.
    unsigned long failed = platform::RegistryStore::FailedWrites() - failedWritesBefore;
    if (failed == 0) return;
    CommandContext(command).Fail(std::to_string(failed) + " setting" + (failed == 1 ? " was" : "s were") +
                                     " not stored: " + platform::RegistryStore::LastWriteError(),
                                 kExitFailure);
}

CLI::Validator SpeedRange() {
    // Built once and captured by value, because the validator is used after this function has
    // returned.
    const std::string range =
        Format("%g to %g", platform::Clock::kMinTimeScale, platform::Clock::kMaxTimeScale);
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
    // The upper limit prints as 604800, seven days in seconds.
    const std::string range = Format("0 (no limit) to %g", kMaxSeconds);
    return CLI::Validator(
        [range](std::string& text) -> std::string {
            auto value = Number(text);
            if (!value || *value < 0 || *value > kMaxSeconds)
                return "--seconds " + text + " is not a number of seconds from " + range;
            return {};
        },
        "SECONDS " + range);
}

void CheckBatchOnly(const BatchPlan& plan, const std::string& simulate, bool json) {
    // Declared outside the if so that the simulated home lasts until the function ends; the
    // installation and the current bed are read further down.
    std::unique_ptr<SimulatedHome> home;
    if (!simulate.empty()) {
        sim::SimConfig config;
        try {
            // Loaded before the home is made, so a faulty configuration ends the command as bad
            // input with nothing set up.
            config = sim::LoadSimConfig(simulate);
        } catch (const sim::ConfigError& e) {
            CommandContext("run").Fail(e.what(), kExitBadInput);
        }
        try {  // no simulator: its port is never opened
            home = std::make_unique<SimulatedHome>("(not opened by --check)", "ostrel-run");
        } catch (const std::exception& e) {
            CommandContext("run").Fail(e.what(), kExitFailure);
        }
        // The installation is filled even with --json; just the printed lines are dropped, so that
        // they do not mix with the JSON output.
        for (const std::string& line : FillSimulatedInstallation(config))
            if (!json) std::cout << "Simulated installation: " << line << "\n";
    }
    // Must follow the filling above, since with --simulate the batch is to be checked against what
    // that configuration set up.
    const BatchInstallation installation = BatchInstallation::Read();
    try {
        CheckBatch(plan, installation);
    } catch (const BatchError& e) {
        CommandContext("run").Fail(e.what(), kExitBadInput);
    }
    // Samples before firstIndex are not counted: 12 samples with firstIndex 3 give 9. The
    // subtraction is unsigned, so firstIndex must not exceed the number of samples.
    const size_t count = plan.samples.size() - plan.firstIndex;
    const std::string message =
        Format("%zu sample%s checked, nothing sent: the batch can start", count, count == 1 ? "" : "s");
    // Missing pumps or a missing dilutor are not a fault at this point; the summary says that they
    // were not checked.
    if (!json) {
        std::string bed;
        GetCurrentBed(bed);
        std::cout << plan.listFile.string() << ": " << message << "\n"
                  << "pumps        "
                  << (installation.pumps ? installation.pumps->Describe()
                                         : "no pump configuration: not checked")
                  << "\n"
                  << "dilutor      "
                  << (installation.dilutor ? installation.dilutor->Describe()
                                           : "no dilutor configured: not checked")
                  << "\n"
                  << "bed          "
                  << (bed.empty() ? std::string("no current bed layout") : "\"" + bed + "\"") << "\n";
    }
    EndCommandEvents(kExitOk, command_outcome::kDone, message);
}

std::string MethodFilePath(const std::string& name) {
    return AddMethodFileExtension("OSTREL", name);
}

}  // namespace ostrel::app
