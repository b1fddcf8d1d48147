#pragma once
// Every model family registers its models through one function; RegisterBuiltinModels calls
// them all. A new family adds its function here and one line in builtin_models.cpp.
namespace ostrel::sim {

class ModelRegistry;

void RegisterBuiltinModels(ModelRegistry& registry);

void RegisterScriptedModels(ModelRegistry& registry);  // "scripted" (scripted_unit.cpp)
void RegisterContactModels(ModelRegistry& registry);   // "contacts" (contact_unit.cpp)
void RegisterPumpModels(ModelRegistry& registry);      // "P71" ... "P85" (pump_models.cpp)
void RegisterSamplerModels(
    ModelRegistry& registry);  // "S48", "TetraS48", "S56" ... "S59" (sampler_models.cpp)
void RegisterDilutorModels(
    ModelRegistry& registry);  // "l61", "l62", "s48-dilutor", "quad-dilutor" (dilutor_models.cpp)
void RegisterValveModels(ModelRegistry& registry);  // "v27", "v28", "v29" (valve_models.cpp)
void RegisterUVModels(ModelRegistry& registry);     // "U46" (uv_model.cpp)

}  // namespace ostrel::sim
