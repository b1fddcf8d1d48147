// Runs one pump method through the controller of the installed library, on the installation's
// configured port (the registry of OSTREL_HOME), showing a status line per read. It starts and
// ends the run as `ostrel pump run` does: a stop during start-up does not wait on a pump that does
// not answer, and after a bus fault the pumps are told to stop over a fresh bus.
//
//   c++ -o run_pump_method run_pump_method.cpp $(pkg-config --cflags --libs ostrel)
//   ./run_pump_method examples/methods/pump_gradient.json
#include <run/pump_run_loop.h>
#include <run/pump_start.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace {

std::atomic<bool> g_stop{false};
extern "C" void OnStop(int) {
    g_stop = true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: run_pump_method METHOD\n";
        return 2;
    }
    std::signal(SIGINT, OnStop);  // Ctrl-C stops the pumps
    std::signal(SIGTERM, OnStop);
    auto stop = [] { return g_stop.load(); };

    ostrel::COstrelControlPump pump;
    const ostrel::PumpStartOutcome start = ostrel::StartPumpRun(pump, argv[1], stop);
    switch (start.end) {
        case ostrel::PumpStartEnd::Started:
            break;
        case ostrel::PumpStartEnd::Stopped:
            std::cerr << "stopped during start-up: no pump was started\n";
            return 130;
        case ostrel::PumpStartEnd::PortNotOpened:
            std::cerr << "cannot open the configured port\n";
            return 1;
        case ostrel::PumpStartEnd::MethodNotLoaded:
            std::cerr << argv[1] << ": the method could not be loaded\n";
            return 2;
        case ostrel::PumpStartEnd::Refused:
            std::cerr << "the pumps refused the method: " << start.text << "\n";
            return 1;
        case ostrel::PumpStartEnd::BusFault:
            std::cerr << "bus fault: " << start.text << "\n";
            return 1;
    }

    ostrel::PumpRunLoop loop(pump);
    const ostrel::PumpRunOutcome outcome = loop.Run(stop, [](const ostrel::PumpRunView& view) {
        std::printf("%6.2f / %6.2f min\n", view.elapsed, view.stop);
        return true;
    });
    // Pumps stopped and unlocked, port closed; after a bus fault, over a fresh bus.
    if (ostrel::CloseDownPumpRun(pump) == ostrel::PumpCloseDown::Unreached)
        std::cerr << "the pumps could not be reached to stop them: check them\n";
    if (outcome.end == ostrel::PumpRunEnd::Stopped) {
        std::cout << "Stopped: pumps stopped and unlocked.\n";
        return 130;
    }
    if (outcome.end != ostrel::PumpRunEnd::Finished) {
        std::cerr << "the run ended early: " << outcome.text << "\n";
        return 1;
    }
    std::cout << "Method finished.\n";
    return 0;
}
