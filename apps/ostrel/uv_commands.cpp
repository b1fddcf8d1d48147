// "ostrel uv lamp on|off" and "ostrel uv load METHOD": one UV detector operation through the UV
// controller on the configured port, or against a simulator started from a configuration file.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bus/comms_objects.h"
#include "bus/serial_comm.h"
#include "catalogue/catalogue.h"
#include "command_context.h"
#include "commands.h"
#include "host/exceptions.h"
#include "host/inlet_utilities.h"
#include "host/ostrel_method.h"
#include "platform/registry_keys.h"
#include "port_problem.h"
#include "sim/model_registry.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"
#include "sim/uv_model.h"
#include "simulate_session.h"
#include "uv/ostrel_control_uv_detector.h"
#include "uv/ostrel_u46.h"

namespace ostrel::app {
namespace {

// What the parser fills in for one subcommand. The registrar sets what, which selects the branch
// in Run and RunOnPort and names the command in error messages. An empty simulate means the
// configured port is used.
struct UVCommand {
    std::string what;   // "lamp" or "load"
    std::string state;  // lamp: "on" or "off"
    std::string method;
    std::string simulate;
};

// Whether the (already validated) method file holds a "uv" section of its own.
bool HasUVSection(const std::string& file) {
    std::ifstream in(file);
    // Parsed with exceptions off: unreadable or malformed text gives a discarded value, which is
    // not an object, so the answer is false.
    const nlohmann::json root = nlohmann::json::parse(in, nullptr, false);
    return root.is_object() && root.contains("uv");
}

std::string Joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// The operation itself, on whatever port the registry names. Returns what was sent.
std::vector<std::string> RunOnPort(const UVCommand& command, const COstrelMethod* method) {
    // Port and unit ID come from the registry as it stands now. Run sets up the simulated home
    // before calling, which is how --simulate redirects this function without a parameter.
    const std::string port = ReadCommPortName();
    if (port.empty())
        CommandContext("uv " + command.what).Fail(NoPortConfigured(), kExitBadInput);  // nothing was sent
    const int id = COstrelComms::ReadUnitID(UVDETECTOR);

    COstrelControlUVDetector uv(0, 0);
    std::vector<std::string> sent;
    // A fault on the bus or in loading the method is kept here rather than reported inside the
    // try, because Fail does not return and CloseDownComms has to run first.
    std::string failure;
    int code = kExitOk;
    try {
        if (!uv.InitialiseUV()) {
            CommandContext("uv " + command.what)
                .Fail("cannot open the port \"" + port + "\" (\"Comm Port\" under " + std::string(kCommsKey) +
                          ")" + PortProblemSuffix(port),
                      kExitFailure);
        }
        // The list is put together from COstrelU46's command builders, not captured from the line.
        // This entry stands for the initialisation and is always the first, which Run relies on
        // when it prints.
        sent.push_back(COstrelU46::Parameter31Command());
        if (command.what == "lamp") {
            const bool on = command.state == "on";
            uv.SwitchLamp(on ? SWITCH_ON : SWITCH_OFF);
            sent.push_back(COstrelU46::LampCommand(on));
        } else {
            // The detector object loads the method by name itself; the method pointer only
            // supplies the values for the list. It is not null here, since Run fills it whenever
            // what is "load".
            if (!uv.LoadMethod(command.method)) {
                failure = MethodFilePath(command.method) + ": the method could not be loaded";
                code = kExitBadInput;
            } else {
                for (const std::string& c : COstrelU46::SettingCommands(
                         method->GetUVWavelength(), method->GetUVSettingP1(), method->GetUVSettingP3()))
                    sent.push_back(c);
            }
        }
    } catch (CCommunicationsException& e) {
        failure =
            "bus fault on " + port + " (UV detector, unit ID " + std::to_string(id) + "): " + e.GetText();
        code = kExitFailure;
    }
    // Reached after success and after a recorded fault alike, so the port is closed before the
    // error ends the command.
    uv.CloseDownComms();
    if (code != kExitOk) CommandContext("uv " + command.what).Fail(failure, code);
    return sent;
}

// Checks the method, sets up the simulator if one is asked for, performs the operation and prints
// what was sent. With a simulator it also prints what arrived, so both ends can be compared.
void Run(const UVCommand& command) {
    // The method is checked before the port is touched, so that a bad file names its fault.
    std::optional<COstrelMethod> method;
    if (command.what == "load") {
        const std::string file = MethodFilePath(command.method);
        method.emplace();
        // The loader goes first because it can say what is wrong; HasUVSection would take a file
        // that does not parse for one without the section.
        if (!method->LoadFromFile(file))
            CommandContext("uv " + command.what).Fail(method->GetLoadError(), kExitBadInput);
        // Without a "uv" section the defaults would be sent, resetting the detector's wavelength.
        if (!HasUVSection(file))
            CommandContext("uv " + command.what)
                .Fail(file + ": the method has no \"uv\" section; nothing was sent to the detector",
                      kExitBadInput);
    }

    // Declared in this order so that, if an exception leaves the function, the home goes before
    // the simulator whose device it names. The two resets at the end keep the same order.
    std::unique_ptr<sim::SimBus> simulator;
    std::unique_ptr<SimulatedHome> home;
    int simulatedId = -1;
    if (!command.simulate.empty()) {
        try {
            sim::SimConfig config = sim::LoadSimConfig(command.simulate);
            // The first U46 in file order wins: with a U46 at 30 and another at 31, simulatedId
            // becomes 30. It stays -1 when there is none.
            for (const sim::UnitConfig& unit : config.units) {
                if (unit.model == catalogue::kU46.simName) {
                    simulatedId = unit.id;
                    break;
                }
            }
            if (simulatedId < 0)
                CommandContext("uv " + command.what)
                    .Fail(command.simulate + ": no unit with \"model\": \"U46\"", kExitBadInput);
            // Built from the configuration already loaded above, so the ID found and the units
            // served come from one reading of the file.
            simulator = std::make_unique<sim::SimBus>();
            sim::ApplySimConfig(*simulator, config, sim::ModelRegistry::Builtin(), command.simulate);
        } catch (const sim::ConfigError& e) {
            CommandContext("uv " + command.what).Fail(e.what(), kExitBadInput);
        }
        if (!simulator->Start())
            CommandContext("uv " + command.what)
                .Fail("cannot start the simulator: " + simulator->LastError(), kExitFailure);
        // Comes after Start, because the home is given the path of the running simulator's device.
        try {
            home = std::make_unique<SimulatedHome>(simulator->DevicePath(), "ostrel-uv");
            // The UV detector's unit ID, when the configuration has none, is the simulated U46's.
            int configured = 0;
            // The write is tried only when the read finds no ID, and Fail is reached only when
            // that write fails too.
            if (!ReadRegistryPath(keys::kUVDetectorID, configured) &&
                !WriteRegistryPath(keys::kUVDetectorID, simulatedId))
                CommandContext("uv " + command.what)
                    .Fail(std::string("cannot store ") + keys::kUVDetectorID + " in the simulated session",
                          kExitFailure);
        } catch (const std::exception& e) {
            CommandContext("uv " + command.what).Fail(e.what(), kExitFailure);
        }
    }

    const std::vector<std::string> sent = RunOnPort(command, method ? &*method : nullptr);
    // The settings message skips the first entry, the initialisation command, and lists only what
    // the method caused. RunOnPort adds that entry before it can return, so begin() + 1 is valid.
    if (command.what == "lamp")
        std::cout << "UV lamp " << command.state << "." << std::endl;
    else
        std::cout << "UV detector settings sent: " << Joined({sent.begin() + 1, sent.end()}) << "."
                  << std::endl;

    if (simulator) {
        // What the simulated detector took from the line, as its transcript has it.
        simulator->WaitIdle();
        // Read again instead of using simulatedId: an ID that was already configured is kept, and
        // that is the one RunOnPort addressed.
        const int id = COstrelComms::ReadUnitID(UVDETECTOR);
        std::vector<std::string> received;
        for (const std::string& entry : simulator->Transcript(id)) received.push_back(entry);
        std::cout << "Simulated U46 (unit " << id
                  << ") received: " << (received.empty() ? "nothing" : Joined(received)) << std::endl;
        // The state is printed only if the lookup yields a U46 model at this ID.
        if (auto uv = simulator->Unit<sim::U46Model>(id)) {
            const sim::U46Model::State s = uv->GetState();
            std::cout << "Simulated U46 state: lamp " << (s.lamp ? "on" : "off") << ", " << s.wavelength
                      << " nm, P1 " << s.p1 << ", P3 " << s.p3 << std::endl;
        }
    }
    home.reset();
    simulator.reset();
}

CommandRegistrar registrar(50, [](CLI::App& root) {
    CLI::App* uv = root.add_subcommand("uv", "the UV/VIS detector (U46)");
    uv->require_subcommand(1);

    // Held by shared_ptr and captured in the callback, because the parser writes into it after
    // this function has returned.
    auto lamp = std::make_shared<UVCommand>();
    lamp->what = "lamp";
    CLI::App* lampCmd = uv->add_subcommand("lamp", "switch the detector's lamp on or off");
    // The transform stores the listed spelling, so "ON" becomes "on". RunOnPort compares with "on"
    // exactly and would take any other spelling for off.
    lampCmd->add_option("STATE", lamp->state, "on or off")
        ->required()
        ->transform(CLI::IsMember({"on", "off"}, CLI::ignore_case));
    lampCmd->add_option("--simulate", lamp->simulate,
                        "run against a simulator built from this configuration (see docs/simulator.md)");
    lampCmd->callback([lamp] { Run(*lamp); });

    auto load = std::make_shared<UVCommand>();
    load->what = "load";
    CLI::App* loadCmd =
        uv->add_subcommand("load", "send the UV page of a method (wavelength, P1, P3) to the detector");
    // Only the presence of a name is checked at parsing; Run resolves it to a file and reports one
    // that does not load.
    loadCmd->add_option("METHOD", load->method, "method file (JSON, see docs/method-format.md)")->required();
    loadCmd->add_option("--simulate", load->simulate,
                        "run against a simulator built from this configuration (see docs/simulator.md)");
    loadCmd->callback([load] { Run(*load); });
});

}  // namespace
}  // namespace ostrel::app
