/*
 * Turns a snapshot of the watcher's rows into display strings, then lays them out. ViewRows
 * decides what depends on the clock or the run's state: the ages, the marks and the "-" for a
 * missing value. RenderFleetTable and RowsToJson only arrange its result, so the terminal and the
 * JSON show the same words. Nothing is kept between calls.
 */
#include "fleet/fleet_table.h"

#include <algorithm>
#include <cstdio>

namespace ostrel::fleet {

// A unit is used until two of the next one are full, and the division drops the remainder: 119
// gives "119 s", 120 gives "2 min", 7199 gives "119 min", 7200 gives "2 h".
std::string FormatAge(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds < 120) return std::to_string(seconds) + " s";
    if (seconds < 2 * 3600) return std::to_string(seconds / 60) + " min";
    if (seconds < 2 * 86400) return std::to_string(seconds / 3600) + " h";
    return std::to_string(seconds / 86400) + " d";
}

std::vector<FleetRowView> ViewRows(const std::vector<StackRow>& stacks, int64_t nowMs, int staleSeconds) {
    std::vector<FleetRowView> rows;
    for (const StackRow& s : stacks) {
        FleetRowView v;
        v.stack = s.status.stack;
        v.run = s.status.run;
        // A row made by an online message alone has neither run nor event, so it has no state to
        // show.
        v.state = s.status.run.empty() && s.status.lastEvent.empty() ? std::string("-") : s.status.state;
        v.sample = s.status.samples > 0
                       ? std::to_string(s.status.sample) + " of " + std::to_string(s.status.samples)
                       : std::string("-");
        if (s.status.pressure) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f bar", *s.status.pressure);
            v.pressure = text;
        } else {
            v.pressure = "-";
        }
        v.lastEvent = s.status.lastEvent.empty() ? "-" : s.status.lastEvent;
        // heardMs may come from the sender's clock (a retained status), so a time ahead of nowMs
        // counts as age 0.
        v.ageSeconds = s.heardMs > 0 ? std::max<int64_t>(0, (nowMs - s.heardMs) / 1000) : 0;
        v.age = s.heardMs > 0 ? FormatAge(v.ageSeconds) : "-";
        const bool ended = s.status.Ended();
        // Offline is tested first, so a stack both offline and quiet reads "lost". With
        // staleSeconds 30, an age of 30 is unmarked and 31 is "stale".
        if (!ended && s.online == kOffline && !s.status.run.empty())
            v.mark = "lost";
        else if (!ended && s.heardMs > 0 && v.ageSeconds > staleSeconds)
            v.mark = "stale";
        v.error = s.status.error;
        rows.push_back(std::move(v));
    }
    std::sort(rows.begin(), rows.end(),
              [](const FleetRowView& a, const FleetRowView& b) { return a.stack < b.stack; });
    return rows;
}

std::string RenderFleetTable(const std::vector<FleetRowView>& rows, const std::string& prefix) {
    if (rows.empty()) return "no stack has published under " + prefix + " yet\n";
    const char* heads[] = {"STACK", "STATE", "SAMPLE", "PRESSURE", "LAST EVENT", "AGE", ""};
    std::vector<std::vector<std::string>> cells;
    for (const auto& r : rows)
        cells.push_back({r.stack, r.state, r.sample, r.pressure, r.lastEvent, r.age, r.mark});
    size_t widths[7];
    for (size_t c = 0; c < 7; ++c) {
        widths[c] = std::string(heads[c]).size();
        for (const auto& row : cells) widths[c] = std::max(widths[c], row[c].size());
    }
    auto line = [&](const std::vector<std::string>& row) {
        std::string out;
        for (size_t c = 0; c < 7; ++c) {
            out += row[c];
            // widths[c] is the column's largest size, header included, so the subtraction cannot
            // wrap below zero.
            if (c + 1 < 7) out += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out + "\n";
    };
    std::string text = line({heads, heads + 7});
    for (const auto& row : cells) text += line(row);
    return text;
}

nlohmann::json RowsToJson(const std::vector<FleetRowView>& rows) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : rows)
        out.push_back({{"stack", r.stack},
                       {"state", r.state},
                       {"sample", r.sample},
                       {"pressure", r.pressure},
                       {"last_event", r.lastEvent},
                       {"age", r.age},
                       {"age_s", r.ageSeconds},
                       {"mark", r.mark},
                       {"run", r.run},
                       {"error", r.error}});
    return out;
}

}  // namespace ostrel::fleet
