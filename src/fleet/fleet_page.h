#pragma once
// The fleet as a web page that updates itself: a small read-only HTTP server over a FleetWatcher.
//
// Endpoints (GET only):
//   /             the page (self-contained: no external scripts, fonts or styles); it reads
//                 /api/stacks every second and redraws its table
//   /api/stacks   the rows as JSON (fleet_table.h: stack, state, sample, pressure, last_event,
//                 age, age_s, mark, run, error)
// Bound to a loopback address it serves anyone on this machine, under this machine's own names
// (another Host is answered 403); bound to any other it needs the token on every request
// (?token=... or "Authorization: Bearer ..."); others get 401. The token is
// never logged or put in the page. Like the watcher it drives nothing.
#include <cstdint>
#include <memory>
#include <string>

#include "fleet/fleet_watcher.h"

namespace ostrel::fleet {

struct FleetPageOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: a free one
    std::string token;
    int staleSeconds = 90;
    uint32_t ioTimeoutMs = 2000;
};

class FleetPage {
  public:
    FleetPage(FleetPageOptions options, const FleetWatcher& watcher);
    ~FleetPage();  // Stop()
    FleetPage(const FleetPage&) = delete;
    FleetPage& operator=(const FleetPage&) = delete;

    // Binds and serves; false with why.
    bool Start(std::string& why);
    void Stop();
    int Port() const;
    std::string Url() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

const std::string& FleetPageHtml();

}  // namespace ostrel::fleet
