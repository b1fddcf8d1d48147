#pragma once
// Unit models by name, so that a configuration file can say "model": "contacts".
//
// Registration is explicit (RegisterBuiltinModels in builtin_models.cpp calls one
// Register<Family>Models per model family): objects of a static library that only register
// themselves would be dropped by the linker.
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/config_error.h"
#include "sim/unit_model.h"

namespace ostrel::sim {

// Builds a model from the "options" object of its unit (null when the unit has none). Throws
// ConfigError with the field relative to the options ("speed", "replies.A").
using ModelFactory = std::function<std::shared_ptr<UnitModel>(const nlohmann::json& options)>;

class ModelRegistry {
  public:
    // Throws std::invalid_argument when the name is taken or the factory is empty.
    void Register(const std::string& name, ModelFactory factory);
    bool Has(const std::string& name) const;
    std::vector<std::string> Names() const;  // sorted
    // Throws ConfigError ("model": unknown name, listing the known ones) or whatever the
    // factory throws.
    std::shared_ptr<UnitModel> Create(const std::string& name, const nlohmann::json& options) const;

    // A registry holding every built-in model, built once.
    static const ModelRegistry& Builtin();

  private:
    std::map<std::string, ModelFactory> m_factories;
};

// Typed, checked access to a model's options for factories. Every failure is a ConfigError
// naming the option.
class ModelOptions {
  public:
    // options must be an object or null (no options).
    explicit ModelOptions(const nlohmann::json& options);

    bool Has(const std::string& key) const;
    const nlohmann::json* Find(const std::string& key) const;
    int Int(const std::string& key, int fallback) const;
    double Number(const std::string& key, double fallback) const;
    bool Bool(const std::string& key, bool fallback) const;
    std::string Text(const std::string& key, const std::string& fallback) const;
    // Rejects options not in the list, so that a misspelt option is not silently ignored.
    void AllowOnly(std::initializer_list<const char*> keys) const;

  private:
    const nlohmann::json& m_options;
};

}  // namespace ostrel::sim
