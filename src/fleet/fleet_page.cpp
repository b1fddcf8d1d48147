/*
 * Serves the fleet table as an HTML page and as JSON over HTTP. Start sets up the server and binds
 * on the caller's thread, so that a port in use is reported there, and then leaves the listening
 * to a worker. A request passes the pre-routing handler first and reaches one of the two routes
 * only if that lets it through. The rows are built from the watcher at each request; the page
 * keeps no copy of them.
 */
#include "fleet/fleet_page.h"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "fleet/fleet_table.h"
#include "platform/worker.h"
#include "web/page_access.h"
#include "web/page_threads.h"

namespace ostrel::fleet {
namespace {

constexpr size_t kThreads = 4;

// httplib's task queue over the page's threads.
class PageTasks : public httplib::TaskQueue {
  public:
    PageTasks() : m_threads(kThreads, 5000) {}
    void enqueue(std::function<void()> job) override { m_threads.Enqueue(std::move(job)); }
    void shutdown() override { m_threads.Shutdown(); }

  private:
    web::PageThreads m_threads;
};

}  // namespace

// The watcher is held by reference and must outlive the page. lifeMutex keeps Start and Stop apart
// and guards started; port is atomic because Port() reads it without that lock.
struct FleetPage::Impl {
    FleetPageOptions options;
    const FleetWatcher& watcher;
    httplib::Server server;
    Worker listener;
    std::atomic<int> port{0};
    std::mutex lifeMutex;
    bool started = false;

    Impl(FleetPageOptions o, const FleetWatcher& w) : options(std::move(o)), watcher(w) {}

    // An empty token lets every request pass, which Start permits only for a loopback host.
    // Otherwise the token may come in the query, as the page's own script sends it, or in the
    // Authorization header.
    bool Allowed(const httplib::Request& request) const {
        return options.token.empty() || web::CarriesToken(options.token, request.get_param_value("token"),
                                                          request.get_header_value("Authorization"));
    }
};

FleetPage::FleetPage(FleetPageOptions options, const FleetWatcher& watcher)
    : m_impl(std::make_unique<Impl>(std::move(options), watcher)) {}

// The listener thread and the handlers use Impl by reference, so they have to end before it is
// destroyed.
FleetPage::~FleetPage() {
    Stop();
}

bool FleetPage::Start(std::string& why) {
    Impl& impl = *m_impl;
    std::lock_guard life(impl.lifeMutex);
    if (impl.started) return true;
    // Checked before anything is bound, so the port is never open without a token on an address
    // other machines can reach.
    if (!web::IsLoopback(impl.options.host) && impl.options.token.empty()) {
        why = "the fleet page on " + impl.options.host + " is open to other machines: it needs a token";
        return false;
    }
    httplib::Server& server = impl.server;
    // httplib calls this when it begins to listen and deletes the queue itself afterwards, hence
    // the plain new.
    server.new_task_queue = [] { return new PageTasks(); };
    const auto timeout = std::chrono::milliseconds(impl.options.ioTimeoutMs);
    server.set_read_timeout(timeout);
    server.set_write_timeout(timeout);
    // httplib runs a kept-alive connection as one task, so it occupies a page thread between its
    // requests too. After 20 requests the connection closes and the thread is free for another
    // client.
    server.set_keep_alive_max_count(20);
    server.set_payload_max_length(16 * 1024);
    // Runs before the routes are looked up, so unknown paths are checked as well. Handled ends the
    // request with the status set here; Unhandled passes it on to the routes. HEAD needs no route
    // of its own, since httplib answers it from the GET routes.
    server.set_pre_routing_handler([&impl](const httplib::Request& request, httplib::Response& response) {
        if (request.method != "GET" && request.method != "HEAD") {
            response.status = 405;
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!impl.Allowed(request)) {
            response.status = 401;
            response.set_content(web::kTokenNeeded, "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Without a token the Host header is what tells a request to this machine's own names from
        // one made under a foreign name that resolves to loopback.
        if (impl.options.token.empty() &&
            !web::ServesHostName(request.get_header_value("Host"), impl.options.host)) {
            response.status = 403;
            response.set_content(web::kNotServedHere, "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        response.set_header("Cache-Control", "no-store");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(FleetPageHtml(), "text/html; charset=utf-8");
    });
    server.Get("/api/stacks", [&impl](const httplib::Request&, httplib::Response& response) {
        // The current time goes in with each request, so a stack's age grows even while no message
        // arrives from it.
        const auto rows = ViewRows(impl.watcher.Stacks(), WallClockMs(), impl.options.staleSeconds);
        nlohmann::json body = {{"stacks", RowsToJson(rows)}};
        response.set_content(body.dump(), "application/json");
    });
    int port = impl.options.port;
    // bind_to_any_port returns the port it got, or a negative number on failure. That port is what
    // Port() and Url() report, not the 0 of the options.
    if (port == 0) {
        port = server.bind_to_any_port(impl.options.host);
        if (port <= 0) {
            why = "cannot listen on " + impl.options.host + ": no free port";
            return false;
        }
    } else if (!server.bind_to_port(impl.options.host, port)) {
        why = "cannot listen on " + impl.options.host + ":" + std::to_string(port) + ": " +
              std::strerror(errno);
        return false;
    }
    // Stored before the listener starts, so Url() is right as soon as Start returns true.
    impl.port = port;
    impl.started = true;
    impl.listener.Start([&impl](std::stop_token) { impl.server.listen_after_bind(); });
    return true;
}

void FleetPage::Stop() {
    Impl& impl = *m_impl;
    std::lock_guard life(impl.lifeMutex);
    // Makes a second Stop, or the destructor after an explicit Stop, return at once.
    if (!impl.started) return;
    // httplib's stop() does nothing before the listener has begun to listen (a page stopped right
    // after its start): it is asked again until the listener has ended, for at most 10 s.
    for (int i = 0; i < 200 && impl.listener.Running(); ++i) {
        impl.server.stop();
        // Each round waits up to 50 ms for the listener to end; 200 rounds make the 10 s.
        impl.listener.Join(50);
    }
    impl.listener.StopAndJoin(10000);
    impl.started = false;
}

// 0 until a Start has succeeded; after Stop it still gives the last port.
int FleetPage::Port() const {
    return m_impl->port.load();
}

std::string FleetPage::Url() const {
    return web::PageUrl(m_impl->options.host, Port());
}

// The string is built once, at the first call, and shared by the page threads. Its script hands
// the token of its own address on to each poll and writes cells through textContent, so a stack
// name shows as text and not as markup. The next poll is set one second after the last has ended,
// so slow answers do not pile up. An answer that is not JSON, such as the text of a 401, shows the
// "cannot be reached" note.
const std::string& FleetPageHtml() {
    static const std::string html = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>ostrel: fleet</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.3em; }
table { border-collapse: collapse; min-width: 50em; }
th, td { text-align: left; padding: 0.3em 0.8em; border-bottom: 1px solid #ddd; }
th { background: #f3f3f3; }
tr[data-state="running"] td.state { color: #0a5; font-weight: bold; }
tr[data-state="failed"] td.state { color: #c00; font-weight: bold; }
tr[data-mark="stale"] td, tr[data-mark="lost"] td { color: #999; }
td.mark { color: #c60; font-weight: bold; }
#note { color: #666; margin-top: 1em; }
</style>
</head>
<body>
<h1>Fleet</h1>
<table>
<thead><tr><th>Stack</th><th>State</th><th>Sample</th><th>Pressure</th><th>Last event</th><th>Age</th><th></th></tr></thead>
<tbody id="stacks"></tbody>
</table>
<p id="note">Waiting for the broker ...</p>
<script>
"use strict";
const params = new URLSearchParams(location.search);
const token = params.get("token");
function cell(row, text, cls) {
  const td = document.createElement("td");
  td.textContent = text;
  if (cls) td.className = cls;
  row.appendChild(td);
}
function draw(data) {
  const body = document.getElementById("stacks");
  while (body.firstChild) body.removeChild(body.firstChild);
  for (const s of data.stacks) {
    const tr = document.createElement("tr");
    tr.dataset.stack = s.stack;
    tr.dataset.state = s.state;
    tr.dataset.mark = s.mark;
    tr.title = s.error ? s.error : (s.run ? "run " + s.run : "");
    cell(tr, s.stack, "stack");
    cell(tr, s.state, "state");
    cell(tr, s.sample, "sample");
    cell(tr, s.pressure, "pressure");
    cell(tr, s.last_event, "last");
    cell(tr, s.age, "age");
    cell(tr, s.mark, "mark");
    body.appendChild(tr);
  }
  document.getElementById("note").textContent =
    data.stacks.length ? data.stacks.length + " stack" + (data.stacks.length === 1 ? "" : "s") + ", updated " +
    new Date().toLocaleTimeString() : "No stack has published yet.";
  document.body.dataset.stacks = String(data.stacks.length);
}
function poll() {
  const url = "/api/stacks" + (token ? "?token=" + encodeURIComponent(token) : "");
  fetch(url, {cache: "no-store"}).then(r => r.json()).then(draw).catch(() => {
    document.getElementById("note").textContent = "The fleet view cannot be reached.";
  }).finally(() => setTimeout(poll, 1000));
}
poll();
</script>
</body>
</html>
)html";
    return html;
}

}  // namespace ostrel::fleet
