/*
 * Folds a run's events into one snapshot and turns the snapshot into JSON and back. Apply replaces
 * only what an event carries, so readings, counts and error text stay until a later event changes
 * them. Events have to come in order, since eventSeq is stored without being compared. The small
 * readers treat a missing or wrongly typed key as absent, so an incomplete event or payload does
 * not throw.
 */
#include "fleet/stack_status.h"

#include <chrono>

namespace ostrel::fleet {
namespace {

// A JSON null is not a number, so the nulls ToJson writes for absent readings come back as
// nullopt.
std::optional<double> NumberAt(const nlohmann::json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A number written as 3.0 is not an integer to the JSON library and gives the fallback.
int IntAt(const nlohmann::json& data, const char* key, int fallback) {
    auto it = data.find(key);
    if (it == data.end() || !it->is_number_integer()) return fallback;
    return it->get<int>();
}

std::string TextAt(const nlohmann::json& data, const char* key) {
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Any other word counts as ended, including an outcome Apply took unchanged from an event.
bool StackStatus::Ended() const {
    return state != stack_state::kStarting && state != stack_state::kRunning;
}

void StackStatus::Apply(const BatchEvent& e, uint64_t eventSeq) {
    seq = eventSeq;
    lastEvent = e.event;
    lastTime = e.time;
    // The conditional makes a temporary that the reference keeps alive, so d is a copy; data that
    // is not an object reads as an empty one.
    const nlohmann::json& d = e.data.is_object() ? e.data : nlohmann::json::object();
    const std::string& name = e.event;
    if (name == "batch_start") {
        state = stack_state::kRunning;
        samples = IntAt(d, "samples", samples);
        // A new batch must not show an error left from before it.
        error.clear();
    } else if (name == "sample_start") {
        state = stack_state::kRunning;
        sample = e.sample;
        samples = IntAt(d, "count", samples);
    } else if (name == "run_start") {
        state = stack_state::kRunning;
    } else if (name == "status") {
        // A status that arrives after the end updates the readings but does not set the run going
        // again; the start events do.
        if (!Ended()) state = stack_state::kRunning;
        if (e.sample > 0) sample = e.sample;
        if (d.contains("pump") && d["pump"].is_object()) {  // a batch's status read
            if (auto p = NumberAt(d["pump"], "pressure")) pressure = p;
            if (auto f = NumberAt(d["pump"], "flow")) flow = f;
        }
        // Read after the pump object, so these flat keys win if an event has both.
        if (auto p = NumberAt(d, "pressure_bar")) pressure = p;  // a pump run's
        if (auto f = NumberAt(d, "flow_ml_min")) flow = f;
        const std::string text = TextAt(d, "error_text");
        if (!text.empty()) error = text;
        // Checked after error_text, so a non-empty error string replaces it. The contains test
        // must come first: operator[] on a const object needs the key to exist.
        if (d.contains("error") && d["error"].is_string() && !d["error"].get<std::string>().empty())
            error = d["error"].get<std::string>();
    } else if (name == "error") {
        const std::string text = TextAt(d, "text");
        if (!text.empty()) error = text;
    } else if (name == "batch_end" || name == "exit") {
        const std::string outcome = TextAt(d, "outcome");
        // The outcome becomes the state word for word; without one the state stays as it was.
        if (!outcome.empty()) state = outcome;
        if (name == "batch_end") {
            const std::string text = TextAt(d, "error");
            if (!text.empty()) error = text;
        }
    } else if (name == "run_end") {
        const std::string end = TextAt(d, "end");
        // "finished" becomes "done", "stopped" stays, any other word becomes "failed", and a
        // missing end leaves the state alone.
        if (end == "finished")
            state = "done";
        else if (end == "stopped")
            state = "stopped";
        else if (!end.empty())
            state = "failed";
        const std::string text = TextAt(d, "text");
        if (!text.empty()) error = text;
    }
    // Stamped for every event, even one whose name matched no branch.
    updatedMs = WallClockMs();
}

nlohmann::json StackStatus::ToJson() const {
    nlohmann::json j;
    j["stack"] = stack;
    j["run"] = run;
    j["kind"] = kind;
    j["state"] = state;
    j["sample"] = sample;
    j["samples"] = samples;
    j["pressure_bar"] = pressure ? nlohmann::json(*pressure) : nlohmann::json();
    j["flow_ml_min"] = flow ? nlohmann::json(*flow) : nlohmann::json();
    j["last_event"] = lastEvent;
    j["last_time"] = lastTime;
    j["seq"] = seq;
    j["error"] = error;
    j["updated_ms"] = updatedMs;
    return j;
}

std::optional<StackStatus> StackStatus::FromJson(const std::string& payload) {
    // With exceptions off, text that is not JSON gives a discarded value, which fails the
    // is_object test below.
    const nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
    if (!j.is_object() || !j.contains("stack") || !j["stack"].is_string() || !j.contains("state") ||
        !j["state"].is_string())
        return std::nullopt;
    StackStatus s;
    s.stack = j["stack"].get<std::string>();
    s.run = TextAt(j, "run");
    s.kind = TextAt(j, "kind");
    s.state = j["state"].get<std::string>();
    s.sample = IntAt(j, "sample", 0);
    s.samples = IntAt(j, "samples", 0);
    s.pressure = NumberAt(j, "pressure_bar");
    s.flow = NumberAt(j, "flow_ml_min");
    s.lastEvent = TextAt(j, "last_event");
    s.lastTime = TextAt(j, "last_time");
    // A negative or fractional seq is ignored and leaves 0.
    if (j.contains("seq") && j["seq"].is_number_unsigned()) s.seq = j["seq"].get<uint64_t>();
    s.error = TextAt(j, "error");
    // Read as 64 bits, since milliseconds since 1970 do not fit the int of IntAt.
    if (j.contains("updated_ms") && j["updated_ms"].is_number_integer())
        s.updatedMs = j["updated_ms"].get<int64_t>();
    return s;
}

}  // namespace ostrel::fleet
