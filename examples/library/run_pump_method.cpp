// Runs one pump method through the controller of the installed library, on the installation's
// configured port (the registry of OSTREL_HOME), showing a status line per read.
//
//   c++ -o run_pump_method run_pump_method.cpp $(pkg-config --cflags --libs ostrel)
//   ./run_pump_method examples/methods/pump_gradient.json
#include <host/exceptions.h>
#include <run/pump_run_loop.h>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: run_pump_method METHOD\n";
        return 2;
    }
    ostrel::COstrelControlPump pump;
    try {
        if (!pump.InitialisePumps()) {
            std::cerr << "cannot open the configured port\n";
            return 1;
        }
        if (!pump.LoadMethod(argv[1])) {
            std::cerr << argv[1] << ": the method could not be loaded\n";
            ostrel::ClosePumpRun(pump);
            return 2;
        }
        pump.StartMethod();
    } catch (ostrel::CCommunicationsException& e) {
        std::cerr << "bus fault: " << ostrel::BusFaultText(e, pump.Machine()) << "\n";
        ostrel::ClosePumpRun(pump);
        return 1;
    }

    ostrel::PumpRunLoop loop(pump);
    const ostrel::PumpRunOutcome outcome =
        loop.Run([] { return false; },
                 [](const ostrel::PumpRunView& view) {
                     std::printf("%6.2f / %6.2f min\n", view.elapsed, view.stop);
                     return true;
                 });
    ostrel::ClosePumpRun(pump);  // pumps stopped and unlocked, port closed
    if (outcome.end != ostrel::PumpRunEnd::Finished) {
        std::cerr << "the run ended early: " << outcome.text << "\n";
        return 1;
    }
    std::cout << "Method finished.\n";
    return 0;
}
