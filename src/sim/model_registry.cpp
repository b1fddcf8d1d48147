#include "sim/model_registry.h"

#include <cstdint>
#include <stdexcept>

#include "sim/builtin_models.h"

namespace ostrel::sim {

void ModelRegistry::Register(const std::string& name, ModelFactory factory) {
    if (!factory) throw std::invalid_argument("model \"" + name + "\" has no factory");
    // emplace leaves an existing entry as it is, so the first registration stands when a second
    // one throws.
    if (!m_factories.emplace(name, std::move(factory)).second)
        throw std::invalid_argument("model \"" + name + "\" registered twice");
}

bool ModelRegistry::Has(const std::string& name) const {
    return m_factories.count(name) != 0;
}

std::vector<std::string> ModelRegistry::Names() const {
    std::vector<std::string> names;
    for (auto& [name, factory] : m_factories) names.push_back(name);
    return names;
}

std::shared_ptr<UnitModel> ModelRegistry::Create(const std::string& name,
                                                 const nlohmann::json& options) const {
    auto it = m_factories.find(name);
    if (it == m_factories.end()) {
        std::string known;
        for (auto& n : Names()) known += (known.empty() ? "" : ", ") + n;
        throw ConfigError("", "model", "unknown model \"" + name + "\" (known: " + known + ")");
    }
    std::shared_ptr<UnitModel> model = it->second(options);
    if (!model) throw ConfigError("", "model", "model \"" + name + "\" could not be created");
    return model;
}

const ModelRegistry& ModelRegistry::Builtin() {
    // Built on the first call; the language makes that initialisation thread-safe. It is handed
    // out as const, so no model can be added later.
    static const ModelRegistry registry = [] {
        ModelRegistry r;
        RegisterBuiltinModels(r);
        return r;
    }();
    return registry;
}

ModelOptions::ModelOptions(const nlohmann::json& options) : m_options(options) {
    if (!options.is_null() && !options.is_object()) throw ConfigError("", "", "options must be an object");
}

bool ModelOptions::Has(const std::string& key) const {
    return Find(key) != nullptr;
}

// The pointer leads into the caller's JSON. A key whose value is null still counts as present, so
// the typed getters reject it rather than use the fallback.
const nlohmann::json* ModelOptions::Find(const std::string& key) const {
    if (!m_options.is_object()) return nullptr;
    auto it = m_options.find(key);
    return it == m_options.end() ? nullptr : &*it;
}

int ModelOptions::Int(const std::string& key, int fallback) const {
    const nlohmann::json* v = Find(key);
    if (!v) return fallback;
    if (!v->is_number_integer()) throw ConfigError("", key, "must be a whole number");
    long long n = v->get<long long>();
    // Read as long long first, so that 3000000000 is refused instead of being cut down to an int.
    if (n < INT32_MIN || n > INT32_MAX) throw ConfigError("", key, "is out of range");
    return static_cast<int>(n);
}

double ModelOptions::Number(const std::string& key, double fallback) const {
    const nlohmann::json* v = Find(key);
    if (!v) return fallback;
    if (!v->is_number()) throw ConfigError("", key, "must be a number");
    return v->get<double>();
}

bool ModelOptions::Bool(const std::string& key, bool fallback) const {
    const nlohmann::json* v = Find(key);
    if (!v) return fallback;
    if (!v->is_boolean()) throw ConfigError("", key, "must be true or false");
    return v->get<bool>();
}

std::string ModelOptions::Text(const std::string& key, const std::string& fallback) const {
    const nlohmann::json* v = Find(key);
    if (!v) return fallback;
    if (!v->is_string()) throw ConfigError("", key, "must be a text");
    return v->get<std::string>();
}

void ModelOptions::AllowOnly(std::initializer_list<const char*> keys) const {
    if (!m_options.is_object()) return;
    for (auto it = m_options.begin(); it != m_options.end(); ++it) {
        bool known = false;
        for (const char* k : keys) known = known || it.key() == k;
        if (!known) {
            std::string list;
            for (const char* k : keys) list += (list.empty() ? "" : ", ") + std::string(k);
            throw ConfigError("", it.key(), "unknown option (known: " + list + ")");
        }
    }
}

}  // namespace ostrel::sim
