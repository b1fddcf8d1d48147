// The simulator configuration: any text is either refused with a ConfigError naming the file, or
// read and its units built (not served) through the built-in models.
#include "fuzz_support.h"
#include "sim/config_error.h"
#include "sim/model_registry.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ostrel::sim;
    try {
        SimConfig config = ParseSimConfigText(ostrel::fuzz::Text(data, size), "fuzz.json");
        SimBus bus;
        ApplySimConfig(bus, config, ModelRegistry::Builtin(), "fuzz.json");
    } catch (const ConfigError& e) {
        if (e.File() != "fuzz.json")
            ostrel::fuzz::Broken("error naming another file: " + std::string(e.what()));
    }
    return 0;
}
