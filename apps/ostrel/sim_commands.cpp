// "ostrel sim": the instrument simulator standalone (the demos are in demo_commands.cpp).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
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
#include "command_context.h"
#include "commands.h"
#include "demo_home.h"
#include "host/config_pages.h"
#include "host/inlet_utilities.h"
#include "host/pump_connect.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/talbus_framing.h"
#include "pump_session.h"
#include "shown_text.h"
#include "sim/contact_unit.h"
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

// ---- ostrel sim -------------------------------------------------------------------------

struct SimOptions {
    std::string config;
    // An empty link or listen address means that the option was not given.
    std::string link;
    std::string listen;
    // 0 sets no time limit.
    double seconds = 0;
    bool quiet = false;
    bool wire = false;
};

// A stable name for the device, so a configuration can name the port once. Only a symbolic link
// (or nothing) is ever replaced there.
void MakeLink(const std::string& link, const std::string& device) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(link, ec);
    if (fs::exists(st) && !fs::is_symlink(st))
        CommandContext("sim").Fail("--link " + link + ": exists and is not a symbolic link; not replaced",
                                   kExitBadInput);
    if (fs::is_symlink(st)) fs::remove(link, ec);
    fs::create_symlink(device, link, ec);
    if (ec) CommandContext("sim").Fail("--link " + link + ": " + ec.message(), kExitFailure);
}

// What `ostrel sim` prints, from the serving thread: the events and, with --wire, every byte as
// it passes, one line per direction; an event ends a line of bytes first.
class SimPrinter {
  public:
    // Takes the start time of the command, so the times printed count from the same moment as
    // --seconds.
    explicit SimPrinter(std::chrono::steady_clock::time_point started) : m_started(started) {}

    // The time is read before the lock is taken, so waiting for another thread's output does not
    // shift it. It is real elapsed time, whatever the clock's time scale.
    void Event(const std::string& event) {
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        std::lock_guard lock(m_mutex);
        EndBytesLocked();
        std::printf("%9.3f  %s\n", t, event.c_str());
        std::fflush(stdout);
    }

    // A line of bytes goes on while the direction stays the same. A change of direction, or an
    // event printed in between, closes it, and the next byte starts a new line with its label.
    void Byte(const sim::WireByte& byte) {
        std::lock_guard lock(m_mutex);
        if (!m_open || !m_previous || m_previous->direction != byte.direction) {
            EndBytesLocked();
            std::fputs(sim::WireDirectionLabel(byte.direction), stdout);
        }
        std::fputs(sim::FormatWireByte(byte, m_previous ? &*m_previous : nullptr).c_str(), stdout);
        std::fflush(stdout);
        m_open = true;
        // Kept even when an event breaks the line, so the formatter still gets the byte that came
        // before on the wire.
        m_previous = byte;
    }

    // Text of the command itself, between the lines of the serving thread.
    void Print(const std::string& text) {
        std::lock_guard lock(m_mutex);
        EndBytesLocked();
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }

    // For use once the serving threads have stopped; it ends a line of bytes still open, so later
    // output starts on a fresh row.
    void Finish() {
        std::lock_guard lock(m_mutex);
        EndBytesLocked();
    }

  private:
    // The caller must hold m_mutex. It is not locked here because a std::mutex cannot be taken
    // twice by one thread.
    void EndBytesLocked() {
        if (m_open) std::fputc('\n', stdout);
        m_open = false;
    }

    std::mutex m_mutex;
    const std::chrono::steady_clock::time_point m_started;
    bool m_open = false;  // a line of bytes is under way
    std::optional<sim::WireByte> m_previous;
};

void RunSim(const SimOptions& options) {
    auto started = std::chrono::steady_clock::now();
    // Declared before the bus: its serving thread prints through it until the bus is gone.
    SimPrinter printer(started);
    std::unique_ptr<SimBus> bus;
    sim::SimConfig config;
    try {
        config = sim::LoadSimConfig(options.config);
        bus = std::make_unique<SimBus>();
        sim::ApplySimConfig(*bus, config, sim::ModelRegistry::Builtin(), options.config);
    } catch (const sim::ConfigError& e) {
        CommandContext("sim").Fail(e.what(), kExitBadInput);
    }
    if (config.timeScale) platform::Clock::SetTimeScale(*config.timeScale);
    if (!options.quiet) bus->SetEventListener([&printer](const std::string& event) { printer.Event(event); });
    if (options.wire) bus->SetWireListener([&printer](const sim::WireByte& byte) { printer.Byte(byte); });

    // Caught from before the link exists: a stop as soon as the device is announced must still
    // stop the bus and remove the link. The watch wakes the wait below through its descriptor.
    CommandContext context("sim");
    context.WatchStopSignals();
    if (!bus->Start()) {
        CommandContext("sim").Fail("cannot open a pseudo-terminal: " + bus->LastError(), kExitFailure);
    }
    if (!options.link.empty()) {
        try {
            MakeLink(options.link, bus->DevicePath());
        } catch (...) {
            bus->Stop();
            throw;
        }
    }

    // Reached over raw TCP too, as through a device server; stopped before the bus it serves.
    sim::TcpDeviceServer server;
    if (!options.listen.empty()) {
        if (!options.quiet)
            server.SetEventListener([&printer](const std::string& event) { printer.Event(event); });
        if (!server.Start(options.listen, bus->DevicePath())) {
            bus->Stop();
            if (!options.link.empty()) {
                std::error_code ec;
                std::filesystem::remove(options.link, ec);
            }
            CommandContext("sim").Fail("--listen " + server.LastError(), kExitFailure);
        }
    }

    std::string banner = "Simulated TALBUS on " + bus->DevicePath() + "\n";
    if (!options.link.empty()) banner += "Linked as " + options.link + "\n";
    if (server.Running())
        banner += "Listening on " + server.Address() + " (raw TCP: \"Comm Port\" socket://" +
                  server.Address() + ")\n";
    for (int id : bus->UnitIds())
        banner += "  unit " + std::to_string(id) + ": " + bus->Unit(id)->ModelName() + "\n";
    banner += "Open the device as the serial port (\"\\Comm Port\"); Ctrl-C stops.\n";
    printer.Print(banner);

    // Asleep until a signal or the end of --seconds: an idle simulator costs nothing here.
    const auto end = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(options.seconds));
    while (!context.Stopped() && bus->Running()) {
        int waitMs = -1;
        if (options.seconds > 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            waitMs = static_cast<int>(std::min<long long>(left.count() + 1, 24LL * 3600 * 1000));
        }
        pollfd p{context.StopWakeFd(), POLLIN, 0};
        ::poll(&p, 1, waitMs);
    }
    server.Stop();
    bus->Stop();
    printer.Finish();
    if (!options.link.empty()) {
        std::error_code ec;
        std::filesystem::remove(options.link, ec);
    }
    std::cout << "Simulator stopped." << std::endl;
}

CommandRegistrar registrar(80, [](CLI::App& root) {
    auto options = std::make_shared<SimOptions>();
    CLI::App* simCmd = root.add_subcommand("sim", "run the instrument simulator on a pseudo-terminal");
    simCmd->add_option("CONFIG", options->config, "simulator configuration (JSON, see docs/simulator.md)")
        ->required();
    simCmd->add_option("--link", options->link, "also make PATH a symbolic link to the device");
    simCmd
        ->add_option("--listen", options->listen,
                     "also serve the line over raw TCP on [ADDRESS:]PORT (address 127.0.0.1 when left out)")
        ->check(CLI::Validator(
            [](std::string& text) {
                std::string why;
                return sim::ParseListenAddress(text, &why) ? std::string() : why;
            },
            "[ADDRESS:]PORT"));
    simCmd->add_option("--seconds", options->seconds, "stop by itself after this many seconds (0: never)")
        ->check(SecondsRange());
    simCmd->add_flag("--quiet", options->quiet, "do not log the commands served");
    simCmd->add_flag("--wire", options->wire, "log every byte on the line as well");
    simCmd->callback([options] { RunSim(*options); });
});

}  // namespace
}  // namespace ostrel::app
