// "ostrel demo": the main job with nothing set up. A throw-away OSTREL_HOME, the simulator with
// two pumps, an S48 sampler with its L61 dilutor and V27 valve, a U46 UV detector and the contact
// unit, the built-in bed layouts, and a three-sample batch of a short LC-MS method at a raised clock;
// it ends with the batch report.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "batch_session.h"
#include "bus/serial_comm.h"
#include "command_context.h"
#include "commands.h"
#include "demo_home.h"
#include "host/config_pages.h"
#include "host/inlet_utilities.h"
#include "json_output.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/registry_keys.h"
#include "publish_option.h"
#include "sim/model_registry.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"

namespace ostrel::app {
namespace {

// As examples/batch/three_samples.csv.
constexpr const char* kDemoList =
    "# Three samples on the first microtiter plate of the \"Six Position Microtiter\" bed\n"
    "Inject Ahead=0\n"
    "Sample,Data File,Inlet Method,Plate Reference,Injection Volume\n"
    "1,C:\\Data\\Demo\\S001,lcms_short,\"1,1:A1\",5\n"
    "2,C:\\Data\\Demo\\S002,lcms_short,\"1,1:A2\",5\n"
    "3,C:\\Data\\Demo\\S003,lcms_short,\"1,1:A3\",10\n";

// A folder that outlives the demo, for what the report names: the list, the method, the log, the
// report and its pictures (the throw-away home holds only the configuration).
std::filesystem::path KeptFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "ostrel-demo-batch-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        CommandContext("demo").Fail("cannot make a folder for the demo's batch: " + pattern, kExitFailure);
    return pattern;
}

void Write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    if (!out) CommandContext("demo").Fail("cannot write " + file.string(), kExitFailure);
}

}  // namespace

void RunBatchDemo(double speed) {
    if (speed <= 0) RefuseUsage("--speed must be greater than 0");
    DemoHome home;
    Clock::SetTimeScale(speed);

    sim::SimConfig config = sim::ParseSimConfigText(
        R"({"pacing": {"baud": 19200, "bits_per_char": 12}, "units": )" + DemoStackUnits() + "}", "demo");
    sim::SimBus bus;
    sim::ApplySimConfig(bus, config, sim::ModelRegistry::Builtin(), "demo");
    bus.SetLogLimits({0, 0});  // its logs are never read here
    // The installation: the default port settings on the simulator's line, the rest from its units.
    StartDemoLine(bus);
    std::cout << "Simulated TALBUS on " << bus.DevicePath() << " at 19200 baud:\n";
    for (const std::string& line : FillSimulatedInstallation(config)) std::cout << "  " << line << "\n";
    const std::filesystem::path kept = KeptFolder();
    std::cout << "  contact unit (ID 63)\n"
              << "Configuration in " << home.Path().string() << " (removed afterwards).\n"
              << "The list, the method, the log, the report and its pictures in " << kept.string()
              << " (kept).\n";

    const std::filesystem::path list = kept / "three_samples.csv";
    Write(kept / "lcms_short.json", DemoStackMethod());
    Write(list, kDemoList);
    std::cout << Format("Running three samples of a 2-minute LC-MS method at clock speed %g.\n\n", speed);

    std::optional<BatchPlan> plan;
    try {
        plan = LoadBatchPlan(list);
    } catch (const BatchError& e) {
        CommandContext("demo").Fail(e.what(), kExitFailure);
    }
    BatchSessionOptions options;
    options.who = "demo";
    options.logFile = kept / "three_samples.log.jsonl";
    options.reportFile = kept / "three_samples-report.md";
    const auto publishing = StartPublishing("demo");  // --publish: the batch's events to a broker
    if (publishing) options.events = &CommandEvents();
    const int code = RunBatchSession(*plan, options, std::cout, std::cerr).exitCode;
    bus.WaitIdle();
    bus.Stop();
    CommandContext("demo").Finish(code);
    std::cout << "\nDemo finished.\n";
}

}  // namespace ostrel::app
