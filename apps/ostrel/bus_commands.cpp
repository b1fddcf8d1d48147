// "ostrel bus": service commands that run one TALBUS command through the real bus master on the
// configured port (or on a simulator started from a configuration file) and print the reply.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "bus/bus_failure.h"
#include "bus/comms_objects.h"
#include "bus/ostrel.h"
#include "bus/ostrel_comms.h"
#include "commands.h"
#include "host/exceptions.h"
#include "platform/talbus_framing.h"
#include "port_problem.h"
#include "shown_text.h"
#include "sim/config_error.h"
#include "sim/sim_bus.h"
#include "simulator_start.h"

namespace ostrel::app {
namespace {

[[noreturn]] void Fail(const std::string& text, int code) {
    std::cerr << "ostrel bus: " << text << "\n";
    throw CLI::RuntimeError(code);
}

// Why a command failed, from the cause the bus carried with it.
std::string FailureReason(const CCommunicationsException& e, const COstrelComms& bus, BusUnit unit, int id) {
    const BusFailure* failure = BusFailureOf(e);
    BusFailure last = bus.LastFailure();
    if (!failure && last) failure = &last;
    if (!failure) {
        return bus.SelectedUnit() != unit
                   ? "the unit did not answer its connect byte " + std::to_string(id + 128)
                   : "no complete reply or echo in 21 tries";
    }
    switch (failure->cause) {
        case BusFailureCause::NoAnswer:
            return "the unit did not answer its connect byte " + std::to_string(failure->unitId + 128);
        case BusFailureCause::NoReply:
            return "no complete reply or echo in 21 tries";
        default:
            return failure->Text();
    }
}

struct BusOptions {
    std::string unit;
    std::string simulate;
    std::string port;
    std::string immediate;
    std::string buffered;
    bool identify = false;
};

void Run(const BusOptions& options) {
    BusUnit unit;
    if (!ParseBusUnit(options.unit, unit) || unit == NOTHING) {
        RefuseUsage("unknown unit '" + options.unit +
                    "' (SAMPLER, DILUTOR, SECOND_DILUTOR, VALVE, PUMPA to PUMPD, TALBUS or UVDETECTOR)");
    }
    const int id = COstrelComms::ReadUnitID(unit);
    const std::string who = std::string(BusUnitName(unit)) + " (ID " + std::to_string(id) + ")";
    // Refused before the bus is touched: each would put other bytes on the line than asked for.
    if (!platform::talbus::IsValidUnitId(id)) {
        Fail(who + ": the configured unit ID is not 0 to 63 (its connect byte would be " +
                 std::to_string(id + 128) + ")",
             kExitBadInput);
    }
    if (!options.immediate.empty() && !platform::talbus::IsValidImmediateChar(options.immediate[0])) {
        RefuseUsage(who + ": the immediate command '" + Shown(options.immediate) +
                    "' is a framing byte (acknowledge, line feed, carriage return or high bit)");
    }
    if (!platform::talbus::IsValidBufferedText(options.buffered)) {
        RefuseUsage(who + ": the buffered command \"" + Shown(options.buffered) +
                    "\" holds a control or high-bit character; only printable characters can go in a line");
    }

    std::unique_ptr<sim::SimBus> simulator;
    std::string port = options.port;
    if (!options.simulate.empty()) {
        simulator = StartSimulator("bus", options.simulate);
        port = simulator->DevicePath();
    }
    if (port.empty()) port = ReadCommPortName();
    if (port.empty()) {
        Fail(who + ": no port configured (\"Comm Port\" under " + std::string(kCommsKey) +
                 "); give --port or --simulate",
             kExitBadInput);
    }

    COstrelComms bus;
    CFileException error;
    if (!bus.OpenPort(nullptr, &port, CFile::modeReadWrite, &error)) {
        Fail(who + ": cannot open port " + port + " (" + error.What() + ")" + PortProblemSuffix(port),
             kExitFailure);
    }
    COstrel driver;
    driver.Attach(&bus, "ostrel bus");

    std::string what;
    try {
        if (options.identify) {
            what = "identify (immediate '%')";
            driver.Identify(unit);
            std::cout << who << " identity: " << Shown(driver.TakeReply()) << "\n";
        } else if (!options.immediate.empty()) {
            what = "immediate command '" + Shown(options.immediate) + "'";
            driver.SendImmediate(options.immediate[0], unit);
            std::cout << who << " reply: " << Shown(driver.TakeReply()) << "\n";
        } else {
            what = "buffered command \"" + Shown(options.buffered) + "\"";
            driver.SendBuffered(options.buffered, unit);
            std::cout << who << " echoed: " << Shown(driver.TakeReply()) << "\n";
        }
    } catch (CCommunicationsException& e) {
        Fail(who + ": " + what + " failed on " + port + " (" + FailureReason(e, bus, unit, id) +
                 "): " + e.GetText(),
             kExitFailure);
    }
}

CommandRegistrar registrar(70, [](CLI::App& root) {
    CLI::App* busCmd =
        root.add_subcommand("bus", "service commands on the TALBUS (one command, reply printed)");
    busCmd->require_subcommand(1);

    auto addCommon = [](CLI::App* cmd, BusOptions& options) {
        cmd->add_option("UNIT", options.unit,
                        "logical unit: SAMPLER, DILUTOR, VALVE, PUMPA..PUMPD, TALBUS, ...")
            ->required();
        CLI::Option* simulate = cmd->add_option("--simulate", options.simulate,
                                                "run against a simulator built from this configuration");
        CLI::Option* port =
            cmd->add_option("--port", options.port, "port to open instead of the configured \"Comm Port\"");
        // One or the other: a port given beside --simulate would otherwise be ignored silently.
        simulate->excludes(port);
        port->excludes(simulate);
    };

    auto identify = std::make_shared<BusOptions>();
    identify->identify = true;
    CLI::App* identifyCmd =
        busCmd->add_subcommand("identify", "send the identity command '%' and print the reply");
    addCommon(identifyCmd, *identify);
    identifyCmd->callback([identify] { Run(*identify); });

    auto send = std::make_shared<BusOptions>();
    CLI::App* sendCmd = busCmd->add_subcommand("send", "send one immediate or buffered command");
    addCommon(sendCmd, *send);
    CLI::Option* immediate = sendCmd->add_option("--immediate", send->immediate, "one command character")
                                 ->check([](const std::string& v) {
                                     return v.size() == 1 ? std::string() : "exactly one character";
                                 });
    CLI::Option* buffered = sendCmd->add_option("--buffered", send->buffered, "a command line");
    immediate->excludes(buffered);
    buffered->excludes(immediate);
    sendCmd->callback([send, sendCmd] {
        // An empty --buffered "" would send an empty line to the unit.
        if (sendCmd->count("--immediate") == 0 && send->buffered.empty())
            RefuseUsage("give --immediate C or --buffered TEXT");
        Run(*send);
    });
});

}  // namespace
}  // namespace ostrel::app
