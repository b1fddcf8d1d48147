// "ostrel demo": the main job with nothing set up (batch_demo.cpp), a short gradient on two
// simulated pumps, or a raw TALBUS session from the master's side, against an in-process
// simulator.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch_session.h"
#include "bus/serial_comm.h"
#include "catalogue/catalogue.h"
#include "command_context.h"
#include "commands.h"
#include "demo_home.h"
#include "host/config_pages.h"
#include "host/inlet_utilities.h"
#include "host/pump_connect.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/registry_keys.h"
#include "platform/talbus_framing.h"
#include "publish_option.h"
#include "pump_session.h"
#include "shown_text.h"
#include "sim/contact_unit.h"
#include "sim/master_line.h"
#include "sim/model_registry.h"
#include "sim/pump_models.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"
#include "sim/tcp_device_server.h"
#include "stop_signals.h"

namespace ostrel::app {
namespace {

using sim::SimBus;
namespace talbus = platform::talbus;

std::string Hex(uint8_t byte) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", byte);
    return buf;
}

// ---- ostrel demo ------------------------------------------------------------------------

// The example configuration the demo serves (examples/sim/demo.json).
constexpr const char* kDemoConfig = R"({
  "pacing": {"baud": 19200, "bits_per_char": 12},
  "units": [
    {"id": 3, "model": "scripted",
     "options": {"immediate": {"%": "SCRIPTED V1.0", "s": "0000"},
                 "lines": [{"prefix": "s", "set": {"s": "{rest}"}}, {"exact": "L"}, {"exact": "U"}],
                 "reject_unknown": true}},
    {"id": 63, "model": "contacts", "options": {"outputs": 8}}
  ]
})";

// The master's side, with raw bytes, as a bus master drives the line.
class DemoMaster : public sim::MasterLine {
  public:
    using MasterLine::MasterLine;

    // Hides the base class's Write and ends the command when a byte cannot be sent, so Connect,
    // Immediate and Buffered go on without testing each write.
    void Write(uint8_t b) {
        if (!MasterLine::Write(b))
            CommandContext("demo").Fail("write to the simulated port failed", kExitFailure);
    }

    // Sends the deselect byte first, so that no unit is still selected when the connect byte goes
    // out. Only the unit's own connect byte coming back counts as success; silence or another byte
    // gives false, and the line printed shows which it was.
    bool Connect(int id) {
        const auto byte = static_cast<uint8_t>(talbus::ConnectByte(id));
        Write(talbus::kDeselectAll);
        Write(byte);
        auto echo = Read();
        std::cout << "  connect unit " << id << ": sent 0xFF then " << Hex(byte) << ", got "
                  << (echo ? Hex(*echo) : std::string("nothing")) << "\n";
        return echo && *echo == byte;
    }

    // Reads the reply in lock step: each character before the last is acknowledged, and the last
    // one, marked by its high bit, is not. The reply "1000" therefore takes three acknowledges.
    // Returns nullopt when the line falls silent or the reply grows too long; the part received is
    // printed in both cases.
    std::optional<std::string> Immediate(char c) {
        talbus::ReplyDecoder decoder;
        int acks = 0;
        Write(static_cast<uint8_t>(c));
        for (;;) {
            auto b = Read();
            if (!b) break;
            decoder.Feed(*b);
            const std::string& reply = decoder.Reply();
            // Tested before the acknowledge below is sent, because the final character must not be
            // acknowledged.
            if (decoder.EndOfReply()) {
                std::cout << "  immediate '" << c << "': " << acks << " acknowledges, reply \""
                          << Shown(reply) << "\" (high bit on the last)\n";
                return reply;
            }
            if (reply.empty()) continue;  // padding before the first character: no acknowledge
            // Bounds a reply that never marks its end: the count may reach 39, and a further
            // character that does not end the reply gives up here instead of looping for ever.
            if (acks > 38) break;
            Write(talbus::kAcknowledge);
            ++acks;
        }
        std::cout << "  immediate '" << c << "': incomplete reply \"" << Shown(decoder.Reply()) << "\"\n";
        return std::nullopt;
    }

    // Each byte waits for its echo before the next is sent. A missing echo stops the sending and
    // leaves the echoes shorter than the frame, so the comparison at the end fails. A wrong echo
    // does not stop it, but fails the same comparison.
    bool Buffered(const std::string& text) {
        const std::string frame = talbus::BufferedFrame(text);
        std::string echoes;
        for (char c : frame) {
            Write(static_cast<uint8_t>(c));
            auto b = Read();
            if (!b) break;
            echoes += static_cast<char>(*b);
        }
        std::cout << "  buffered \"" << text << "\": sent " << Shown(frame) << ", echoed " << Shown(echoes)
                  << "\n";
        return echoes == frame;
    }
};

// The simulator demo; kept on its own so that a fuller demo can replace it.
void RunSimulatorDemo(const std::string& configPath) {
    LeaveStopSignalsToTheirDefault();  // a short session that a Ctrl-C simply ends
    SimBus bus;
    try {
        // An empty path means the built-in configuration. Both ways of loading, and the step that
        // puts the units on the bus, sit in one try block, so a ConfigError from either ends the
        // command with kExitBadInput before the line is started.
        sim::SimConfig config = configPath.empty()
                                    ? sim::ParseSimConfig(nlohmann::json::parse(kDemoConfig), "demo")
                                    : sim::LoadSimConfig(configPath);
        sim::ApplySimConfig(bus, config, sim::ModelRegistry::Builtin(),
                            configPath.empty() ? "demo" : configPath);
    } catch (const sim::ConfigError& e) {
        CommandContext("demo").Fail(e.what(), kExitBadInput);
    }
    if (!bus.Start())
        CommandContext("demo").Fail("cannot open a pseudo-terminal: " + bus.LastError(), kExitFailure);
    std::cout << "Simulated TALBUS on " << bus.DevicePath() << "\n\nSession from the master's side:\n";

    DemoMaster master(bus.DevicePath());
    if (!master.IsOpen()) CommandContext("demo").Fail("cannot open " + bus.DevicePath(), kExitFailure);
    // The steps are fixed, whatever configuration is loaded: one given with --config also needs a
    // unit 3 that takes s1000 and then answers 's' with 1000, and a unit at the contact unit's ID.
    // Each step runs only if those before it succeeded, yet the deselect and the logs below come
    // in either case, so a failed session can still be read.
    bool ok = master.Connect(3);
    ok = ok && master.Immediate('%').has_value();
    ok = ok && master.Buffered("s1000");
    auto flow = ok ? master.Immediate('s') : std::nullopt;
    // In the built-in configuration 's' starts as "0000", and the buffered s1000 stores what
    // follows the prefix. Reading back "1000" thus proves that the buffered command was carried
    // out and not merely echoed. An empty optional compares unequal, so a missing reply fails too.
    ok = ok && flow == std::string("1000");
    ok = ok && master.Connect(sim::ContactUnit::kTalbusId);
    ok = ok && master.Buffered("C2");
    master.Write(talbus::kDeselectAll);
    std::cout << "  deselect: sent 0xFF, no answer expected\n";
    // Nothing answers the last 0xFF, so the master has no reply to tell it that the simulator is
    // done. The wait comes before Stop, and the logs are read after both.
    bus.WaitIdle();
    bus.Stop();

    std::cout << "\nWire log:\n" << sim::FormatWireLog(bus.WireLog());
    for (int id : bus.UnitIds()) {
        std::cout << "\nTranscript of unit " << id << " (" << bus.Unit(id)->ModelName() << "):\n";
        for (const std::string& entry : bus.Transcript(id)) std::cout << "  " << Shown(entry) << "\n";
    }
    // The typed lookup gives null when a loaded configuration has no contact unit at this ID; the
    // line is then left out.
    if (auto contacts = bus.Unit<sim::ContactUnit>(sim::ContactUnit::kTalbusId))
        std::cout << "\nContact outputs (C closed, D open): " << contacts->States() << "\n";
    // Reported last, so that the wire log and the transcripts are already printed when the command
    // ends with a failure.
    if (!ok) CommandContext("demo").Fail("the simulated session did not go as expected", kExitFailure);
    std::cout << "\nDemo finished.\n";
}

// ---- the pump demo: a short gradient on two simulated pumps, with nothing set up ----

// A three-minute reversed-phase gradient: 95 % A to 95 % B in two minutes, held, then back;
// contact 1 pulsed at the start, contact 2 closed at 2 min and opened at 2.8 min.
constexpr const char* kDemoMethod = R"({
  "format": "ostrel-method", "version": 1,
  "description": "Demo: 5 % to 95 % B in 2 minutes at 1 ml/min, back to 5 % B at 2.6 minutes",
  "initial": {"flow": 1.0, "stopTime": 3.0, "percentA": 95, "percentB": 5},
  "gradient": [
    {"time": 0.0, "flow": 1.0, "percentA": 95, "percentB": 5},
    {"time": 2.0, "flow": 1.0, "percentA": 5, "percentB": 95},
    {"time": 2.5, "flow": 1.0, "percentA": 5, "percentB": 95},
    {"time": 2.6, "flow": 1.0, "percentA": 95, "percentB": 5}
  ],
  "events": [
    {"time": 0.0, "event": 0, "action": 2},
    {"time": 2.0, "event": 1, "action": 0},
    {"time": 2.8, "event": 1, "action": 1}
  ],
  "pressure": {"lowerLimit": 0, "upperLimit": 400, "monitoring": true}
}
)";

// One line per unit: what its transcript holds, flows in ml/min for a 10 ml/min head.
std::string DescribePump(const std::vector<std::string>& transcript) {
    int flows = 0;
    double low = 1e9, high = -1, last = 0;
    std::map<std::string, int> others;
    for (const std::string& entry : transcript) {
        // The prefix is nine characters long, which is why substr(9) yields the bare command.
        // Entries of other kinds are not counted.
        if (entry.rfind("buffered ", 0) != 0) continue;
        std::string line = entry.substr(9);
        if (line.size() > 1 && line[0] == 's') {
            // The number after 's' is in ten-thousandths of full scale: s950 gives 950 * 10 /
            // 10000 = 0.950 ml/min. The 10.0 is the head size and must agree with kFullScale in
            // RunPumpDemo.
            double flow = std::atoi(line.c_str() + 1) * 10.0 / 10000.0;
            ++flows;
            last = flow;
            if (flow < low) low = flow;
            if (flow > high) high = flow;
        } else if (!line.empty() && line[0] == 'z') {
            // Counted under one name whatever the value, so that commands with differing numbers
            // do not each add an entry to the summary. A bare "s" with no number falls through to
            // the quoted entries below.
            ++others["compensation z"];
        } else {
            ++others["\"" + line + "\""];
        }
    }
    std::string text = Format("%d flow commands", flows);
    // The starting values of low and high are only placeholders that the first flow replaces, so
    // they must not be printed when there was none.
    if (flows) text += Format(" (%.3f to %.3f ml/min, the last %.3f)", low, high, last);
    for (const auto& [what, count] : others) text += Format(", %s x%d", what.c_str(), count);
    return text;
}

// Runs the ordinary pump method against simulated units. The order matters: temporary home, clock
// speed, units on the bus, line started, configuration written, and only then the run, which needs
// all of them.
void RunPumpDemo(double speed) {
    if (!Clock::ValidTimeScale(speed))
        CommandContext("demo").Fail("--speed is outside the clock's range", kExitBadInput);
    // Made before the first configuration write, so that the demo's settings go to the temporary
    // folder. Being declared ahead of the bus, it is also destroyed after it.
    DemoHome home;
    Clock::SetTimeScale(speed);

    SimBus bus;
    const std::string pumpModel(catalogue::kP71.simName);
    // Used for the simulated pumps and for the configured "Piston" values alike; if the two
    // differed, the flow commands would be scaled for another head than the one simulated.
    constexpr int kFullScale = 10;
    auto pumpA = std::make_shared<sim::SingleHeadPumpModel>(pumpModel, kFullScale);
    auto pumpB = std::make_shared<sim::SingleHeadPumpModel>(pumpModel, kFullScale);
    auto contacts = std::make_shared<sim::ContactUnit>();
    bus.AddUnit(1, pumpA);
    bus.AddUnit(2, pumpB);
    bus.AddUnit(sim::ContactUnit::kTalbusId, contacts);
    // At 12 bits to a character, 19200 baud carries 1600 characters a second, about 0.6 ms each.
    bus.SetPacing(19200, 12);
    // The installation: the default port settings on the simulator's line, two P71 pumps with
    // 10 ml/min heads at IDs 1 and 2.
    StartDemoLine(bus);
    // The defaults go in first and the two piston values after them, so that the heads chosen here
    // are the ones that stay.
    CPumpConfig::WriteDefaults();
    const std::string pumps = std::string(kPumpConfigurationKey) + "\\";
    const std::string head(catalogue::SimulatedHead(catalogue::kP71, kFullScale));
    WriteRegistryPath(pumps + catalogue::PumpValue(0, "Piston"), head);
    WriteRegistryPath(pumps + catalogue::PumpValue(1, "Piston"), head);
    const std::string method = (home.Path() / "demo_gradient.json").string();
    {
        // The inner block closes the file, which flushes the method to disk before RunPumpMethod
        // opens it.
        std::ofstream file(method);
        file << kDemoMethod;
    }

    std::cout << "Simulated TALBUS on " << bus.DevicePath()
              << ": P71 pumps at IDs 1 (A) and 2 (B), contact unit at 63, 19200 baud.\n"
              << "Configuration in " << home.Path().string() << " (removed afterwards).\n"
              << Format("Running a 3-minute gradient, 5 %% to 95 %% B, at clock speed %g (about %.0f s).\n\n",
                        speed, 180.0 / speed);

    PumpRunOptions options;
    options.method = method;
    options.who = "demo";
    // A failed run comes back as a result and does not end the command here, so the transcripts
    // are still printed; the exit code is acted on after them.
    PumpRunResult result = RunPumpMethod(options, std::cout);
    bus.WaitIdle();
    bus.Stop();

    std::cout << "\nWhat was sent:\n"
              << "  pump A (ID 1): " << DescribePump(bus.Transcript(1)) << "\n"
              << "  pump B (ID 2): " << DescribePump(bus.Transcript(2)) << "\n"
              << "  contact unit (ID 63):";
    for (const std::string& entry : bus.Transcript(sim::ContactUnit::kTalbusId))
        if (entry.rfind("buffered ", 0) == 0) std::cout << " " << entry.substr(9);
    std::cout << " (C close, D open, P pulse; the output number follows)\n";
    if (result.exitCode != 0)
        CommandContext("demo").Fail(result.error.empty() ? "stopped" : result.error, result.exitCode);
    std::cout << "\nDemo finished.\n";
}

CommandRegistrar registrar(81, [](CLI::App& root) {
    struct DemoOptions {
        std::string config;
        bool bus = false;
        bool pumps = false;
        double speed = 12;
    };
    // Shared with the callback, which runs after this function has returned; the parser writes
    // into the same object through the references given to the options.
    auto demoOptions = std::make_shared<DemoOptions>();
    CLI::App* demo = root.add_subcommand(
        "demo", "the main job: a three-sample LC-MS batch on simulated instruments, with nothing set up");
    CLI::Option* speed = demo->add_option("--speed", demoOptions->speed,
                                          "clock speed (default 60 for the batch, 12 for --pumps)")
                             ->check(SpeedRange());
    CLI::Option* pumps = demo->add_flag("--pumps", demoOptions->pumps,
                                        "instead, a short gradient on two simulated pumps (about 15 s)");
    CLI::Option* bus =
        demo->add_flag("--bus", demoOptions->bus, "instead, a raw TALBUS session from the master's side");
    AddPublishOption(demo, "batch");  // the batch demo's events to a broker
    CLI::Option* config = demo->add_option("--config", demoOptions->config,
                                           "simulator configuration for the raw session (implies --bus)");
    // Only the batch demo publishes: with the others --publish is refused, not left unused.
    CLI::Option* publish = demo->get_option("--publish");
    for (CLI::Option* other : {pumps, bus, config}) {
        publish->excludes(other);
        other->excludes(publish);
    }
    demo->callback([demoOptions, speed] {
        // The raw session is tested first, so --config alone selects it, even beside --pumps. For
        // the batch, count() tells a speed that was given from the default: "--speed 12" runs at
        // 12, while no --speed runs at 60 and not at the stored 12.
        if (demoOptions->bus || !demoOptions->config.empty())
            RunSimulatorDemo(demoOptions->config);
        else if (demoOptions->pumps)
            RunPumpDemo(demoOptions->speed);
        else
            RunBatchDemo(speed->count() ? demoOptions->speed : 60);
    });
});

}  // namespace
}  // namespace ostrel::app
