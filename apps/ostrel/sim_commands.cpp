// "ostrel sim": the instrument simulator standalone; "ostrel demo": a short session against an
// in-process simulator.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commands.h"
#include "platform/clock.h"
#include "sim/contact_unit.h"
#include "sim/model_registry.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"

namespace ostrel::app {
namespace {

using sim::SimBus;

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int) { g_interrupted = true; }

[[noreturn]] void Fail(const char* command, const std::string& text, int code) {
    std::cerr << "ostrel " << command << ": " << text << "\n";
    throw CLI::RuntimeError(code);
}

std::string Hex(uint8_t byte) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", byte);
    return buf;
}

std::string Shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') out += "<LF>";
        else if (c == '\r') out += "<CR>";
        else if (c >= 32 && c < 127) out += static_cast<char>(c);
        else out += "<" + Hex(c) + ">";
    }
    return out;
}

// ---- ostrel sim -------------------------------------------------------------------------

struct SimOptions {
    std::string config;
    std::string link;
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
        Fail("sim", "--link " + link + ": exists and is not a symbolic link; not replaced", kExitUsage);
    if (fs::is_symlink(st)) fs::remove(link, ec);
    fs::create_symlink(device, link, ec);
    if (ec) Fail("sim", "--link " + link + ": " + ec.message(), kExitFailure);
}

void RunSim(const SimOptions& options) {
    // Declared before the bus: its serving thread logs through them until the bus is gone.
    std::mutex outMutex;
    auto started = std::chrono::steady_clock::now();
    std::unique_ptr<SimBus> bus;
    sim::SimConfig config;
    try {
        config = sim::LoadSimConfig(options.config);
        bus = std::make_unique<SimBus>();
        sim::ApplySimConfig(*bus, config, sim::ModelRegistry::Builtin(), options.config);
    } catch (const sim::ConfigError& e) {
        Fail("sim", e.what(), kExitUsage);
    }
    if (config.timeScale) platform::Clock::SetTimeScale(*config.timeScale);
    if (!options.quiet) {
        bus->SetEventListener([&](const std::string& event) {
            double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::lock_guard lock(outMutex);
            std::printf("%9.3f  %s\n", t, event.c_str());
            std::fflush(stdout);
        });
    }
    if (!bus->Start()) Fail("sim", "cannot open a pseudo-terminal: " + bus->LastError(), kExitFailure);
    if (!options.link.empty()) MakeLink(options.link, bus->DevicePath());

    {
        std::lock_guard lock(outMutex);
        std::cout << "Simulated TALBUS on " << bus->DevicePath() << "\n";
        if (!options.link.empty()) std::cout << "Linked as " << options.link << "\n";
        for (int id : bus->UnitIds())
            std::cout << "  unit " << id << ": " << bus->Unit(id)->ModelName() << "\n";
        std::cout << "Open the device as the serial port (\"\\Comm Port\"); Ctrl-C stops." << std::endl;
    }

    g_interrupted = false;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt {}, oldTerm {};
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    size_t shown = 0;
    while (!g_interrupted && bus->Running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (options.wire) {
            auto log = bus->WireLog();
            if (log.size() > shown) {
                std::vector<sim::WireByte> fresh(log.begin() + static_cast<long>(shown), log.end());
                shown = log.size();
                std::lock_guard lock(outMutex);
                std::cout << sim::FormatWireLog(fresh) << std::flush;
            }
        }
        if (options.seconds > 0 &&
            std::chrono::steady_clock::now() - started > std::chrono::duration<double>(options.seconds))
            break;
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    bus->Stop();
    if (!options.link.empty()) {
        std::error_code ec;
        std::filesystem::remove(options.link, ec);
    }
    std::lock_guard lock(outMutex);
    std::cout << "Simulator stopped." << std::endl;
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
class DemoMaster {
public:
    explicit DemoMaster(const std::string& device) : m_fd(::open(device.c_str(), O_RDWR | O_NOCTTY)) {
        if (m_fd < 0) return;
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_fd, TCSANOW, &t);
    }
    ~DemoMaster() {
        if (m_fd >= 0) ::close(m_fd);
    }
    DemoMaster(const DemoMaster&) = delete;
    DemoMaster& operator=(const DemoMaster&) = delete;
    bool IsOpen() const { return m_fd >= 0; }

    void Write(uint8_t b) {
        if (::write(m_fd, &b, 1) != 1) Fail("demo", "write to the simulated port failed", kExitFailure);
    }
    std::optional<uint8_t> Read(int timeoutMs = 500) {
        pollfd p{m_fd, POLLIN, 0};
        uint8_t b;
        if (::poll(&p, 1, timeoutMs) <= 0 || ::read(m_fd, &b, 1) != 1) return std::nullopt;
        return b;
    }

    bool Connect(int id) {
        uint8_t byte = static_cast<uint8_t>(id + 128);
        Write(0xFF);
        Write(byte);
        auto echo = Read();
        std::cout << "  connect unit " << id << ": sent 0xFF then " << Hex(byte) << ", got "
                  << (echo ? Hex(*echo) : std::string("nothing")) << "\n";
        return echo && *echo == byte;
    }

    std::optional<std::string> Immediate(char c) {
        std::string reply;
        int acks = 0;
        Write(static_cast<uint8_t>(c));
        for (;;) {
            auto b = Read();
            if (!b) break;
            bool last = *b & 0x80;
            char ch = static_cast<char>(*b & 0x7F);
            if (ch != '#') reply += ch;
            if (last) {
                std::cout << "  immediate '" << c << "': " << acks << " acknowledges, reply \""
                          << Shown(reply) << "\" (high bit on the last)\n";
                return reply;
            }
            if (reply.empty()) continue;
            if (acks > 38) break;
            Write(6);
            ++acks;
        }
        std::cout << "  immediate '" << c << "': incomplete reply \"" << Shown(reply) << "\"\n";
        return std::nullopt;
    }

    bool Buffered(const std::string& text) {
        std::string frame = "\n" + text + "\r", echoes;
        for (char c : frame) {
            Write(static_cast<uint8_t>(c));
            auto b = Read();
            if (!b) break;
            echoes += static_cast<char>(*b);
        }
        std::cout << "  buffered \"" << text << "\": sent " << Shown(frame) << ", echoed "
                  << Shown(echoes) << "\n";
        return echoes == frame;
    }

private:
    int m_fd;
};

// The simulator demo; kept on its own so that a fuller demo can replace it.
void RunSimulatorDemo(const std::string& configPath) {
    SimBus bus;
    try {
        sim::SimConfig config = configPath.empty()
                                    ? sim::ParseSimConfig(nlohmann::json::parse(kDemoConfig), "demo")
                                    : sim::LoadSimConfig(configPath);
        sim::ApplySimConfig(bus, config, sim::ModelRegistry::Builtin(),
                            configPath.empty() ? "demo" : configPath);
    } catch (const sim::ConfigError& e) {
        Fail("demo", e.what(), kExitUsage);
    }
    if (!bus.Start()) Fail("demo", "cannot open a pseudo-terminal: " + bus.LastError(), kExitFailure);
    std::cout << "Simulated TALBUS on " << bus.DevicePath() << "\n\nSession from the master's side:\n";

    DemoMaster master(bus.DevicePath());
    if (!master.IsOpen()) Fail("demo", "cannot open " + bus.DevicePath(), kExitFailure);
    bool ok = master.Connect(3);
    ok = ok && master.Immediate('%').has_value();
    ok = ok && master.Buffered("s1000");
    auto flow = ok ? master.Immediate('s') : std::nullopt;
    ok = ok && flow == std::string("1000");
    ok = ok && master.Connect(sim::ContactUnit::kTalbusId);
    ok = ok && master.Buffered("C2");
    master.Write(0xFF);
    std::cout << "  deselect: sent 0xFF, no answer expected\n";
    bus.WaitIdle();
    bus.Stop();

    std::cout << "\nWire log:\n" << sim::FormatWireLog(bus.WireLog());
    for (int id : bus.UnitIds()) {
        std::cout << "\nTranscript of unit " << id << " (" << bus.Unit(id)->ModelName() << "):\n";
        for (const std::string& entry : bus.Transcript(id)) std::cout << "  " << Shown(entry) << "\n";
    }
    if (auto contacts = bus.Unit<sim::ContactUnit>(sim::ContactUnit::kTalbusId))
        std::cout << "\nContact outputs (C closed, D open): " << contacts->States() << "\n";
    if (!ok) Fail("demo", "the simulated session did not go as expected", kExitFailure);
    std::cout << "\nDemo finished.\n";
}

CommandRegistrar registrar(80, [](CLI::App& root) {
    auto options = std::make_shared<SimOptions>();
    CLI::App* simCmd = root.add_subcommand("sim", "run the instrument simulator on a pseudo-terminal");
    simCmd->add_option("CONFIG", options->config, "simulator configuration (JSON, see docs/simulator.md)")
        ->required();
    simCmd->add_option("--link", options->link, "also make PATH a symbolic link to the device");
    simCmd->add_option("--seconds", options->seconds, "stop by itself after this many seconds");
    simCmd->add_flag("--quiet", options->quiet, "do not log the commands served");
    simCmd->add_flag("--wire", options->wire, "log every byte on the line as well");
    simCmd->callback([options] { RunSim(*options); });

    auto demoConfig = std::make_shared<std::string>();
    CLI::App* demo = root.add_subcommand("demo", "a short session against an in-process simulator");
    demo->add_option("--config", *demoConfig, "simulator configuration to use instead of the built-in one");
    demo->callback([demoConfig] { RunSimulatorDemo(*demoConfig); });
});

}  // namespace
}  // namespace ostrel::app
