#pragma once
// The port hand-over with a fraction-collection application that shares the autosampler's port.
//
// Off unless configured: the number "\Injector Collector" under the "Fraction Collection" key
// (keys::kFractionCollection; non-zero: such an application shares the port).
// The port handed over is the text "\Comm Port" under the same key, else the autosampler's
// "\Comm Port" under "...\Ostrel AutoSampler\Communication", else "COM1".
//
// No fraction-collection application exists on this platform; its side of the hand-over is the
// FractionCollector class below, which ostrel (or a test) drives. Both sides live in one process.
#include <cstdint>
#include <string>

#include "platform/registry_keys.h"

namespace ostrel {

inline constexpr const char* kFractionCollectionKey = keys::kFractionCollection;

// Yes (1) when an application shares the port ("\Injector Collector" non-zero).
int IsOstrelInjectorCollector();
// Waits up to timeoutMs of system time (INFINITE: no limit) until the collector does not hold the
// port, then takes it for the injector. Non-zero when the port has been handed over. On a thread
// that owns windows, sent messages are handled while waiting.
int WaitForOstrelComms(uint32_t timeoutMs);
// The name of the port to open once it has been handed over.
std::string GetOstrelCommsPort();
// Hands the port back; harmless when the injector does not hold it.
void ReleaseOstrelComms();
// Non-zero when the injector may be used; 0 with reason filled when the collector has declared
// the injector unavailable.
int IsInjectorAvailable(std::string& reason);

// The fraction-collection side of the hand-over.
class FractionCollector {
  public:
    enum class Holder { None, Injector, Collector };

    // Takes the port for collection, waiting up to timeoutMs (system time) while the injector
    // holds it. True when taken.
    static bool TakePort(uint32_t timeoutMs);
    // Gives the port back so that a waiting injector proceeds.
    static void ReturnPort();
    // Declares the injector (un)available, with the reason IsInjectorAvailable reports.
    static void SetInjectorAvailable(bool available, const std::string& reason = {});
    static Holder PortHolder();
    // Back to the initial state: nobody holds the port, injector available.
    static void Reset();
};

}  // namespace ostrel
