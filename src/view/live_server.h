#pragma once
// The live page of a running batch or pump run: a small read-only HTTP server that follows the
// run's event stream and serves one self-contained page (no external scripts, fonts or styles)
// which updates itself by server-sent events: the sample table with each sample's state, the bed
// with the current vial marked, the gradient with the measured flow and pressure drawn over it,
// the error text.
//
// It drives nothing. The run's thread only hands each event to the clients' queues (a short
// lock, never a socket): a client that falls more than a queue's worth of events behind, or
// stalls, is dropped and its connection closed, so that a slow browser never slows the run.
//
// Bound to a loopback address (the default 127.0.0.1) it serves anyone on this machine; bound to
// any other address it needs a token, and every request must carry it (the query parameter
// "token", or the header "Authorization: Bearer TOKEN"); others get 401. The token is never
// logged, echoed or put in a page.
//
// Errors: the view layer throws nothing of its own; what cannot be drawn or written is a warning
// text, and a server that cannot start says why by its result.
//
// Misbehaving clients cannot silence it. One gate thread accepts every connection and reads
// request heads without blocking, all connections at once: a head must be complete within the
// header deadline (else 408), a client address holds at most a few connections (a new one
// replaces that address's oldest still sending its head), and only complete requests (with the
// token, when one is needed) reach the threads that answer. Each connection carries one request.
//
// Endpoints (GET only):
//   /                   the page
//   /api/run            the run: kind ("batch" or "pump"), title, samples (number, reference,
//                       volume, method), whether a bed is drawn
//   /api/events         the event stream (text/event-stream): the events so far, an event named
//                       "caught_up", then each as it comes; one JSON object per "data:" line, as
//                       --json prints them
//   /api/bed.svg        the bed, with ?sample=N that sample's vial marked
//   /api/gradient.svg   ?sample=N: its method's gradient with what was measured while it ran
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/ostrel_method.h"
#include "run/batch_plan.h"
#include "run/event_stream.h"
#include "view/bed_drawing.h"
#include "web/page_access.h"

namespace ostrel::view {

// Where to listen: "[ADDRESS:]PORT", an IPv6 address in brackets ("[::1]:8080").
struct ServeAddress {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: a free port chosen at start
};
// Parses the text of --serve; false with why.
bool ParseServeAddress(const std::string& text, ServeAddress& address, std::string& why);
// True for 127.0.0.0/8, ::1 and "localhost"; equal texts in a time that does not depend on where
// they differ (web/page_access.h, shared with the fleet page).
using web::IsLoopback;
using web::SameSecret;

struct LiveServerOptions {
    ServeAddress address;
    std::string token;                // required unless the address is a loopback one
    size_t queueLimit = 512;          // events a client may fall behind before it is dropped
    size_t maxClients = 8;            // event streams at once; more are answered 503
    uint32_t ioTimeoutMs = 2000;      // a socket read or write that waits longer fails
    uint32_t headerTimeoutMs = 5000;  // a request head must have arrived whole within this
    size_t maxPerClient = 32;         // open connections of one client address
    size_t maxWaiting = 256;          // connections still sending their heads, of all clients
};

// What the page shows besides the events.
struct LiveSample {
    int number = 0;
    std::string reference;
    double volume = 0;
    std::string method;      // as listed
    std::string methodFile;  // for the gradient
};
struct LiveRun {
    std::string kind;   // "batch" or "pump"
    std::string title;  // the list or method file
    std::vector<LiveSample> samples;
    bool haveBed = false;
    BedDrawing bed;
};

// The run of a batch plan, with the current bed read from the installation's layouts.
LiveRun LiveRunOfBatch(const BatchPlan& plan);
// The run of one pump method (one "sample", number 0, no bed).
LiveRun LiveRunOfPumpMethod(const std::string& method, const std::string& file);

class LiveServer {
  public:
    LiveServer(LiveServerOptions options, LiveRun run);
    ~LiveServer();  // Stop()
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    // Binds and starts serving; false with why (the address in use, a token missing, ...).
    bool Start(std::string& why);
    // Follows a stream (from now on) until Stop().
    void Follow(EventPublisher& events);
    // Sends what the clients still have queued (bounded by the I/O time-out), closes their
    // streams and stops the server. Safe to call twice and from any thread but a server one.
    void Stop();

    int Port() const;
    // "http://HOST:PORT/" (without the token).
    std::string Url() const;

    // For tests and the run's end: streams open now, and clients dropped for falling behind.
    size_t Clients() const;
    size_t Dropped() const;
    // Connections whose request head is still awaited.
    size_t Waiting() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

// The page itself (HTML with its script and style).
const std::string& LivePageHtml();

}  // namespace ostrel::view
