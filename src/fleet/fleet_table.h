#pragma once
// The fleet as a table, for the terminal and the fleet page: one row per stack with its state,
// sample n of N, the current pressure, the last event and its age, and a mark for a stack that has
// gone quiet ("stale": no word for longer than the stale time while its run has not ended) or
// whose connection was lost ("lost": its last will said offline while its run had not ended).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fleet/fleet_watcher.h"

namespace ostrel::fleet {

struct FleetRowView {
    std::string stack;
    std::string state;
    std::string sample;    // "2 of 3", "-" for none
    std::string pressure;  // "84.0 bar", "-"
    std::string lastEvent;
    std::string age;  // "3 s", "2 min", "1 h"
    int64_t ageSeconds = 0;
    std::string mark;  // "", "stale", "lost"
    std::string run;
    std::string error;
};

// The rows as they read now (nowMs: the wall clock), a stack quiet for more than staleSeconds
// marked stale.
std::vector<FleetRowView> ViewRows(const std::vector<StackRow>& stacks, int64_t nowMs, int staleSeconds);

// The table as text, with a header; "no stack has published under PREFIX yet" when empty.
std::string RenderFleetTable(const std::vector<FleetRowView>& rows, const std::string& prefix);

// The rows as JSON (the fleet page's /api/stacks).
nlohmann::json RowsToJson(const std::vector<FleetRowView>& rows);

// "3 s", "4 min", "2 h", "3 d".
std::string FormatAge(int64_t seconds);

}  // namespace ostrel::fleet
