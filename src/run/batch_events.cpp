#include "run/batch_events.h"

#include <cmath>
#include <ctime>

#include "platform/clock.h"

namespace ostrel {

namespace {

// A text that is not UTF-8 (a file name from another system, a byte that went wrong) never makes
// an event unwritable: each byte that is no part of a UTF-8 character is written as U+FFFD.
std::string Dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string BatchEvent::ToJson() const {
    // nlohmann's object keeps its keys sorted; the four common fields go first by hand so that a
    // line reads naturally.
    std::string out = "{\"event\":" + Dump(event) + ",\"time\":" + Dump(time) +
                      ",\"t\":" + Dump(std::round(t * 1000.0) / 1000.0) +
                      ",\"sample\":" + std::to_string(sample);
    if (data.is_object()) {
        for (auto it = data.begin(); it != data.end(); ++it) {
            if (it.key() == "event" || it.key() == "time" || it.key() == "t" || it.key() == "sample")
                continue;
            out += "," + Dump(it.key()) + ":" + Dump(it.value());
        }
    }
    return out + "}";
}

BatchEvent BatchEvent::FromJson(const std::string& line) {
    nlohmann::json j = nlohmann::json::parse(line);
    BatchEvent e;
    // A missing key or a value of the wrong type throws here, as malformed text does in parse.
    e.event = j.at("event").get<std::string>();
    e.time = j.at("time").get<std::string>();
    e.t = j.at("t").get<double>();
    e.sample = j.at("sample").get<int>();
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.key() == "event" || it.key() == "time" || it.key() == "t" || it.key() == "sample") continue;
        e.data[it.key()] = it.value();
    }
    return e;
}

BatchClock::BatchClock() : m_startTicks(Clock::Ticks()) {}

double BatchClock::Seconds() const {
    // Unsigned difference: right across the wrap of the millisecond counter.
    return static_cast<double>(static_cast<uint32_t>(Clock::Ticks() - m_startTicks.load())) / 1000.0;
}

void BatchClock::Restart() {
    m_startTicks = Clock::Ticks();
}

std::string BatchClock::TimeOfDay() {
    std::time_t now = Clock::Now();
    std::tm local{};
    // Fills the caller's own structure, so threads do not share a static buffer.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

}  // namespace ostrel
