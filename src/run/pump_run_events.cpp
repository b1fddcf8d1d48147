/*
 * Turns a pump run's progress into JSON fields and its end into words. Both JSON builders round
 * floats through one helper, so the stop time reads the same in the start and status events; the
 * two end functions switch over the same enum, one for programs, one for people.
 */
#include "run/pump_run_events.h"

#include <cmath>

#include "platform/clock.h"

namespace ostrel {
namespace {

// JSON numbers without single-precision noise (4.999999523 -> 5).
double R(float v) {
    // Widening comes first so the result is a double: 0.1f becomes 0.10000000149, times 10000
    // rounds to 1000, and the division gives 0.1.
    return std::round(static_cast<double>(v) * 10000.0) / 10000.0;
}

}  // namespace

nlohmann::json PumpRunStartData(const std::string& method, const std::string& file, float stopMin,
                                bool monitoring) {
    return {{"method", method},
            {"method_file", file},
            {"stop_min", R(stopMin)},
            {"monitoring", monitoring},
            {"time_scale", Clock::TimeScale()}};
}

nlohmann::json PumpRunStatusData(const PumpRunView& v) {
    CInletSystemStatus s = v.status;
    nlohmann::json j;
    j["elapsed_min"] = R(v.elapsed);
    j["stop_min"] = R(v.stop);
    j["flow_ml_min"] = R(s.GetFlow());
    j["percent"] = {{"A", R(s.GetPercentA())},
                    {"B", R(s.GetPercentB())},
                    {"C", R(s.GetPercentC())},
                    {"D", R(s.GetPercentD())}};
    // Null keeps an unmonitored pressure from reading as 0 bar; wrapping both branches gives the
    // conditional one type.
    j["pressure_bar"] = v.monitoring ? nlohmann::json(R(s.GetHighPressure())) : nlohmann::json(nullptr);
    j["pump_on"] = s.GetPumpOn() != 0;
    j["running"] = v.running;
    // Derived from the text, so flag and text cannot disagree.
    j["error"] = v.error.empty() ? 0 : 1;
    j["error_text"] = v.error;
    return j;
}

const char* PumpRunEndName(PumpRunEnd end) {
    switch (end) {
        case PumpRunEnd::Finished:
            return "finished";
        case PumpRunEnd::Stopped:
            return "stopped";
        case PumpRunEnd::UnderPressure:
            return "under_pressure";
        case PumpRunEnd::OverPressure:
            return "over_pressure";
        case PumpRunEnd::RunError:
            return "run_error";
        case PumpRunEnd::BusFault:
            return "bus_fault";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

std::string PumpRunFailureText(const PumpRunOutcome& outcome, const std::string& port) {
    switch (outcome.end) {
        case PumpRunEnd::Finished:
        case PumpRunEnd::Stopped:
            return {};
        case PumpRunEnd::UnderPressure:
        case PumpRunEnd::OverPressure:
            return "the run was stopped: " + outcome.text;
        case PumpRunEnd::RunError:
            return "the run ended early: " + outcome.text;
        case PumpRunEnd::BusFault:
            return "bus fault on " + port + ": " + outcome.text;
    }
    return outcome.text;
}

}  // namespace ostrel
