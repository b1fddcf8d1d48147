/*
 * Fills a model registry by calling each model family's own registration function in turn, so one
 * call makes them all available.
 */
#include "sim/builtin_models.h"

#include "sim/model_registry.h"

namespace ostrel::sim {

void RegisterBuiltinModels(ModelRegistry& registry) {
    RegisterScriptedModels(registry);
    RegisterContactModels(registry);
    RegisterPumpModels(registry);
    RegisterSamplerModels(registry);
    RegisterDilutorModels(registry);
    RegisterValveModels(registry);
    RegisterUVModels(registry);
}

}  // namespace ostrel::sim
