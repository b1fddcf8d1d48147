/*
 * Turns JSON text into a checked SimConfig and then into units on a SimBus. The text passes the
 * size and nesting limits, then the JSON parser, then a field-by-field check; models are built
 * last, when ApplySimConfig hands each unit's options to the registry. The small helpers throw a
 * ConfigError that names just their own key, and the callers add the enclosing field and the
 * source as the error travels up. The time scale is checked and stored here, not applied.
 */
#include "sim/sim_config.h"

#include <set>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/json_text.h"
#include "sim/model_registry.h"
#include "sim/sim_bus.h"

namespace ostrel::sim {
namespace {

// Far beyond any configuration, and well within what copying a value recursively can take.
constexpr size_t kMaxConfigBytes = 4u << 20;
constexpr size_t kMaxConfigNesting = 32;

// The fallback is let through even outside 0 to 255, so that -1 can stand for "not set": with a
// fallback of -1, a written -1 passes while -2 and 256 throw.
int Byte(const ModelOptions& o, const char* key, int fallback) {
    int v = o.Int(key, fallback);
    if (v != fallback && (v < 0 || v > 255)) throw ConfigError("", key, "must lie from 0 to 255");
    return v;
}

// The fallback goes through the same check, so a caller must pass one that is not below minimum,
// or an absent key would throw.
int AtLeast(const ModelOptions& o, const char* key, int fallback, int minimum) {
    int v = o.Int(key, fallback);
    if (v < minimum) throw ConfigError("", key, "must be at least " + std::to_string(minimum));
    return v;
}

// Takes a one-character string or a byte value, so "A" and 65 give the same result. The length
// counts bytes: a character that UTF-8 encodes in two is refused.
int CharOption(const ModelOptions& o, const char* key, int fallback) {
    const nlohmann::json* v = o.Find(key);
    if (!v) return fallback;
    if (v->is_string()) {
        std::string s = v->get<std::string>();
        if (s.size() != 1) throw ConfigError("", key, "must be one character");
        // Without the cast, a byte above 127 would come out negative where char is signed.
        return static_cast<unsigned char>(s[0]);
    }
    return Byte(o, key, fallback);
}

Pacing ParsePacing(const nlohmann::json& json) {
    ModelOptions o(json);
    o.AllowOnly({"baud", "bits_per_char"});
    Pacing p;
    p.baud = AtLeast(o, "baud", 0, 0);
    p.bitsPerChar = o.Int("bits_per_char", 10);
    if (p.bitsPerChar < 7 || p.bitsPerChar > 13)
        throw ConfigError("", "bits_per_char", "must lie from 7 to 13");
    return p;
}

}  // namespace

Faults ParseFaults(const nlohmann::json& json) {
    ModelOptions o(json);
    // A new fault needs its key in this list, a line below that reads it and an entry in
    // FaultsToJson.
    o.AllowOnly({"mute", "connect_from_attempt", "connect_echo", "echo_wrong_at", "echo_wrong_char",
                 "drop_every", "garble_every", "reply_length", "padding", "delay_ms", "times"});
    Faults f;
    f.mute = o.Bool("mute", false);
    f.connectFromAttempt = AtLeast(o, "connect_from_attempt", 1, 1);
    f.connectEcho = Byte(o, "connect_echo", -1);
    // Here, and for reply_length and times, -1 is both the default and the lowest value taken,
    // which keeps 0 available as a setting of its own.
    f.echoWrongAt = AtLeast(o, "echo_wrong_at", -1, -1);
    f.echoWrongChar = CharOption(o, "echo_wrong_char", '?');
    f.dropEvery = AtLeast(o, "drop_every", 0, 0);
    f.garbleEvery = AtLeast(o, "garble_every", 0, 0);
    f.replyLength = AtLeast(o, "reply_length", -1, -1);
    f.padding = AtLeast(o, "padding", 0, 0);
    f.delayMs = AtLeast(o, "delay_ms", 0, 0);
    f.times = AtLeast(o, "times", -1, -1);
    return f;
}

// Writes the same keys that ParseFaults reads, so the result can be parsed again. The wrong echo
// character goes out as a number, 63 for '?', which CharOption takes by way of Byte.
nlohmann::json FaultsToJson(const Faults& f) {
    return {{"mute", f.mute},
            {"connect_from_attempt", f.connectFromAttempt},
            {"connect_echo", f.connectEcho},
            {"echo_wrong_at", f.echoWrongAt},
            {"echo_wrong_char", f.echoWrongChar},
            {"drop_every", f.dropEvery},
            {"garble_every", f.garbleEvery},
            {"reply_length", f.replyLength},
            {"padding", f.padding},
            {"delay_ms", f.delayMs},
            {"times", f.times}};
}

SimConfig ParseSimConfig(const nlohmann::json& json, const std::string& source) {
    if (!json.is_object()) throw ConfigError(source, "", "must be a JSON object");
    SimConfig config;
    // The element being parsed, for the catch below. It must be set before anything that can throw
    // about that element, and cleared after "pacing" so that a bad time_scale is not reported as
    // part of it.
    std::string field;
    try {
        ModelOptions top(json);
        top.AllowOnly({"pacing", "time_scale", "units", "description"});
        if (const nlohmann::json* p = top.Find("pacing")) {
            field = "pacing";
            config.pacing = ParsePacing(*p);
            field.clear();
        }
        // An absent key leaves timeScale empty, which a caller can tell from an explicit 1.
        if (top.Has("time_scale")) {
            double scale = top.Number("time_scale", 1);
            if (!platform::Clock::ValidTimeScale(scale))
                throw ConfigError("", "time_scale",
                                  "must lie from " + platform::Format("%g", platform::Clock::kMinTimeScale) +
                                      " to " + platform::Format("%g", platform::Clock::kMaxTimeScale));
            config.timeScale = scale;
        }
        const nlohmann::json* units = top.Find("units");
        if (!units) throw ConfigError("", "units", "missing: list the simulated units");
        if (!units->is_array()) throw ConfigError("", "units", "must be a list");
        std::set<int> ids;
        for (size_t i = 0; i < units->size(); ++i) {
            field = "units[" + std::to_string(i) + "]";
            // Both names are empty because the element itself is at fault; the outer catch
            // supplies "units[i]".
            if (!(*units)[i].is_object()) throw ConfigError("", "", "must be an object");
            ModelOptions u((*units)[i]);
            u.AllowOnly({"id", "model", "options", "faults", "description"});
            UnitConfig unit;
            if (!u.Has("id")) throw ConfigError("", "id", "missing");
            unit.id = u.Int("id", 0);
            if (unit.id < 0 || unit.id > 63) throw ConfigError("", "id", "must lie from 0 to 63");
            if (!ids.insert(unit.id).second)
                throw ConfigError("", "id", "unit " + std::to_string(unit.id) + " configured twice");
            if (!u.Has("model")) throw ConfigError("", "model", "missing");
            unit.model = u.Text("model", "");
            // Kept as raw JSON: neither the options nor the model name is checked until
            // ApplySimConfig asks the registry for the model.
            if (const nlohmann::json* opts = u.Find("options")) unit.options = *opts;
            if (const nlohmann::json* faults = u.Find("faults")) {
                // Adds the "faults" level first; the rethrown error then reaches the outer catch,
                // which adds the unit and the source.
                try {
                    unit.faults = ParseFaults(*faults);
                } catch (const ConfigError& e) {
                    throw e.Within("", "faults");
                }
            }
            config.units.push_back(std::move(unit));
        }
    } catch (const ConfigError& e) {
        throw e.Within(source, field);
    }
    return config;
}

SimConfig ParseSimConfigText(const std::string& text, const std::string& source) {
    if (text.size() > kMaxConfigBytes)
        throw ConfigError(source, "", "is more than " + std::to_string(kMaxConfigBytes) + " bytes long");
    // Done on the raw text, before the parser or any recursive copy of the value sees it.
    if (auto deep = platform::JsonNestingBeyond(text, kMaxConfigNesting))
        throw ConfigError(source, "",
                          "is nested more than " + std::to_string(kMaxConfigNesting) + " levels deep at " +
                              platform::TextPosition(text, *deep));
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {  // syntax, and numbers beyond a double's range
        throw ConfigError(source, "", std::string("is not valid JSON (") + e.what() + ")");
    }
    // A JSON library exception raised while fields are read is turned into a ConfigError too, so
    // callers have one type to catch.
    try {
        return ParseSimConfig(json, source);
    } catch (const nlohmann::json::exception& e) {
        throw ConfigError(source, "", std::string("cannot be read (") + e.what() + ")");
    }
}

SimConfig LoadSimConfig(const std::string& path) {
    std::optional<platform::FileContent> content;
    try {
        content = platform::ReadWholeFile(path, kMaxConfigBytes);
    } catch (const std::system_error& e) {
        throw ConfigError(path, "", std::string("cannot be read: ") + e.what());
    }
    if (!content) throw ConfigError(path, "", "cannot be opened");
    return ParseSimConfigText(content->bytes, path);
}

// Units go onto the bus one by one, so a throw at units[2] leaves the pacing and the first two
// units in place. A caller that needs all or nothing must discard the bus.
void ApplySimConfig(SimBus& bus, const SimConfig& config, const ModelRegistry& registry,
                    const std::string& source) {
    bus.SetPacing(config.pacing);
    for (size_t i = 0; i < config.units.size(); ++i) {
        const UnitConfig& unit = config.units[i];
        const std::string field = "units[" + std::to_string(i) + "]";
        std::shared_ptr<UnitModel> model;
        try {
            model = registry.Create(unit.model, unit.options);
        } catch (const ConfigError& e) {
            // The registry's own complaint is about "model"; a factory's is about its options.
            throw e.Within(source, e.Field() == "model" ? field : field + ".options");
        } catch (const nlohmann::json::exception& e) {
            throw ConfigError(source, field + ".options", e.what());
        }
        bus.AddUnit(unit.id, model);
        bus.SetFaults(unit.id, unit.faults);
    }
}

std::unique_ptr<SimBus> SimBus::FromConfig(const std::string& path, const ModelRegistry* registry) {
    SimConfig config = LoadSimConfig(path);
    // Owned here until everything is applied, so a failing unit destroys the half-filled bus as
    // the exception leaves.
    auto bus = std::make_unique<SimBus>();
    ApplySimConfig(*bus, config, registry ? *registry : ModelRegistry::Builtin(), path);
    return bus;
}

}  // namespace ostrel::sim
