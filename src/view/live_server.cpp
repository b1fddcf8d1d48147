/*
 * Serves one run's live page over HTTP: samples, bed drawing, gradient plots and a stream of the
 * run's events. HttpGate collects and checks a request head, its serve callback queues a job, and
 * a pool thread answers through GateStream and httplib's routes. Events come in on the run's
 * thread through OnEvent, which keeps them for pages opened later and puts them in a queue per
 * open stream; the stream's server thread empties it. Impl::mutex is taken before a StreamClient's
 * mutex where both are held. Stop ends the feed, the streams, the gate and the threads, in that
 * order.
 */
#include "view/live_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "layouts/ostrel_db.h"
#include "view/http_gate.h"
#include "view/method_plot.h"
#include "web/page_access.h"
#include "web/page_threads.h"

namespace ostrel::view {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A read of the trace kept per sample; a very long run keeps every second reading beyond this.
constexpr size_t kMaxTrace = 20000;
// Threads that serve requests besides the event streams (the page, pictures, the run).
constexpr size_t kSpareThreads = 4;
// A stream with nothing to send writes a comment this often, so that a dead peer is noticed.
constexpr auto kHeartbeat = std::chrono::seconds(10);
// Complete requests waiting for a thread; more are answered 503 at the gate.
constexpr size_t kMaxQueued = 64;

// httplib's task queue over the page's threads. Jobs carry accepted sockets that they close, so
// shutdown lets the threads finish every job queued before it.
class WorkerTaskQueue : public httplib::TaskQueue {
  public:
    WorkerTaskQueue(size_t threads, uint32_t joinMs) : m_threads(threads, joinMs) {}
    void enqueue(std::function<void()> job) override { m_threads.Enqueue(std::move(job)); }
    void shutdown() override { m_threads.Shutdown(); }
    size_t Queued() { return m_threads.Queued(); }

  private:
    web::PageThreads m_threads;
};

// A connection the gate handed over, as httplib reads and writes it: the bytes the gate read
// first, then the socket, every wait bounded by the I/O time-out.
class GateStream : public httplib::Stream {
  public:
    // Keeps a reference, so the GateConnection has to outlive the stream. The read deadline counts
    // from here, when a thread takes the job, so time spent in the queue does not use it up.
    GateStream(const GateConnection& connection, uint32_t ioMs)
        : m_c(connection), m_io(std::chrono::milliseconds(ioMs)), m_readDeadline(SteadyClock::now() + m_io) {}

    bool is_readable() const override { return m_read < m_c.bytes.size() || Wait(POLLIN, m_io); }
    bool is_writable() const override { return Wait(POLLOUT, m_io); }

    ssize_t read(char* ptr, size_t size) override {
        // With 100 bytes buffered and size 64, two calls return 64 and 36, and the third goes to
        // the socket. Bytes from both are not mixed, as waiting for the socket could hold back
        // what is already here.
        if (m_read < m_c.bytes.size()) {
            const size_t n = std::min(size, m_c.bytes.size() - m_read);
            std::memcpy(ptr, m_c.bytes.data() + m_read, n);
            m_read += n;
            return static_cast<ssize_t>(n);
        }
        // Beyond what the gate read (a body): within one time-out for the request as a whole,
        // so that a body sent a byte at a time cannot hold the thread either.
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_readDeadline - SteadyClock::now());
            if (left.count() <= 0 || !Wait(POLLIN, left)) return -1;
            const ssize_t n = ::recv(m_c.fd, ptr, size, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            return n;
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        // One deadline for the whole call, not for each piece sent, so a client that takes a few
        // bytes at a time cannot stretch it. Either all of size goes out or the result is -1.
        const auto deadline = SteadyClock::now() + m_io;
        size_t done = 0;
        while (done < size) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0 || !Wait(POLLOUT, left)) return -1;
            const ssize_t n = ::send(m_c.fd, ptr + done, size - done, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return -1;
            done += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(done);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = m_c.peerIp;
        port = m_c.peerPort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = m_c.localIp;
        port = m_c.localPort;
    }
    socket_t socket() const override { return m_c.fd; }

  private:
    // True when the event asked for is there; an error or hang-up alone gives false, so the caller
    // fails instead of trying the socket. A negative time-out is raised to 0, as poll() would wait
    // without end on it.
    bool Wait(short events, std::chrono::milliseconds timeout) const {
        pollfd p{m_c.fd, events, 0};
        for (;;) {
            const int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(timeout.count(), 0)));
            if (rc < 0 && errno == EINTR) continue;
            return rc > 0 && (p.revents & events) != 0;
        }
    }

    const GateConnection& m_c;
    std::chrono::milliseconds m_io;
    // Declared after m_io because the constructor computes it from m_io, and members are
    // initialised in the order declared.
    SteadyClock::time_point m_readDeadline;
    size_t m_read = 0;
};

// httplib's request handling (parsing, routes, responses) for the connections of the gate.
class GatedHttpServer : public httplib::Server {
  public:
    // One request; the connection is closed after its answer.
    void ServeOne(httplib::Stream& stream) {
        bool closed = false;
        process_request(stream, true, closed, [](httplib::Request&) {});
    }
    // httplib ends streamed answers once its listening socket is gone: the gate's socket stands
    // in for it while the server runs.
    void SetRunning(int listeningSocket) { svr_sock_ = listeningSocket; }
    void SetStopping() { svr_sock_ = INVALID_SOCKET; }
};

// One event stream's client: the run's thread fills the queue, a server thread empties it.
struct StreamClient {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> queue;  // server-sent event texts
    size_t limit = 0;
    // Set by OnEvent for a client too far behind; Stream then returns false and the stream breaks
    // off, whereas closing lets the queue empty first.
    bool dropped = false;
    bool closing = false;
};

bool AllDigits(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

int SampleParam(const httplib::Request& req, bool& given) {
    given = req.has_param("sample");
    if (!given) return 0;
    const std::string text = req.get_param_value("sample");
    // At most 9 digits, so that stoi() cannot overflow: 999999999 fits an int, ten digits may not.
    // A malformed number is treated like a missing one.
    if (text.empty() || text.size() > 9 || !AllDigits(text)) {
        given = false;
        return 0;
    }
    return std::stoi(text);
}

}  // namespace

// Takes PORT, HOST:PORT or [ADDRESS]:PORT and writes address only on success. "[::1]:80" has its
// closing bracket at 4, which gives the host "::1" and the port "80"; "8080" alone keeps the
// default host.
bool ParseServeAddress(const std::string& text, ServeAddress& address, std::string& why) {
    std::string host = "127.0.0.1", port = text;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            why = "\"" + text + "\" is not [ADDRESS]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // The split was at the last colon, so a host that still has one is an IPv6 address without
        // brackets, where the port cannot be told from the last group.
        if (host.find(':') != std::string::npos) {
            why = "an IPv6 address goes in brackets: [" + host + "]:" + port;
            return false;
        }
    }
    if (host.empty()) {
        why = "\"" + text + "\" has no address before the colon";
        return false;
    }
    if (port.empty() || port.size() > 5 || !AllDigits(port) || std::stoi(port) > 65535) {
        why = "\"" + port + "\" is not a port number (0 to 65535; 0 picks a free one)";
        return false;
    }
    // The gate looks up numeric addresses only, and inet_pton() below would refuse the name.
    if (host == "localhost") host = "127.0.0.1";
    unsigned char buffer[16];
    if (inet_pton(AF_INET, host.c_str(), buffer) != 1 && inet_pton(AF_INET6, host.c_str(), buffer) != 1) {
        why = "\"" + host + "\" is not an IP address of this machine's form (like 127.0.0.1, 0.0.0.0, [::1])";
        return false;
    }
    address.host = host;
    address.port = std::stoi(port);
    return true;
}

LiveRun LiveRunOfBatch(const BatchPlan& plan) {
    LiveRun run;
    run.kind = "batch";
    run.title = plan.listFile.string();
    for (const BatchSample& s : plan.samples)
        run.samples.push_back(
            {s.entry.number, s.entry.plateReference, s.entry.injectionVolume, s.entry.method, s.methodFile});
    COstrelDB db;
    run.haveBed = db.OpenCurrentBed() != 0;
    if (run.haveBed) {
        run.bed = BuildBedDrawing(db.m_bed);
        run.bed.fixtures = ConfiguredFixtures();
    }
    return run;
}

LiveRun LiveRunOfPumpMethod(const std::string& method, const std::string& file) {
    LiveRun run;
    run.kind = "pump";
    run.title = file;
    // Number 0 is also the sample under which Trace files a pump run's readings.
    run.samples.push_back({0, "", 0, method, file});
    return run;
}

struct LiveServer::Impl {
    LiveServerOptions options;
    LiveRun run;
    std::map<std::string, COstrelMethod> methods;   // by file, those that loaded
    std::map<std::string, std::string> loadErrors;  // by file, those that did not
    std::map<int, std::string> bedSvgs;             // by sample, its vial marked
    std::string bedSvg;                             // no vial marked

    GatedHttpServer server;
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    std::atomic<size_t> dropped{0};
    int port = 0;

    std::mutex followMutex;
    EventPublisher* followed = nullptr;
    EventPublisher::Subscription subscription = 0;

    mutable std::mutex mutex;  // what follows
    std::vector<std::shared_ptr<StreamClient>> clients;
    std::vector<std::string> history;  // every event but the status reads...
    std::string lastStatus;            // ...of which only the last
    std::map<int, std::vector<TracePoint>> traces;
    std::map<int, double> injectedAt;  // batch seconds of each sample's injection
    bool closing = false;

    std::mutex renderMutex;  // one picture drawn at a time

    // Last: destroyed first, so that no request is being answered when the members above go.
    std::unique_ptr<WorkerTaskQueue> queue;
    // Declared after queue, so it is destroyed first: its thread puts jobs into queue.
    std::unique_ptr<HttpGate> gate;

    // Loads each method file once, however many samples name it, and draws the beds in advance.
    // The maps are only looked up after this, so server threads read them without the mutex.
    Impl(LiveServerOptions o, LiveRun r) : options(std::move(o)), run(std::move(r)) {
        for (const LiveSample& s : run.samples) {
            if (methods.count(s.methodFile) || loadErrors.count(s.methodFile)) continue;
            COstrelMethod method;
            if (method.LoadFromFile(s.methodFile) > 0)
                methods.emplace(s.methodFile, std::move(method));
            else
                loadErrors.emplace(s.methodFile, method.GetLoadError());
        }
        if (run.haveBed) {
            bedSvg = BedSvg(run.bed, {});
            for (const LiveSample& s : run.samples)
                bedSvgs[s.number] = BedSvg(run.bed, {ResolveOnDrawing(run.bed, s.reference)});
        }
    }

    // On the run's thread: history, traces and every client's queue; never a socket.
    void OnEvent(const BatchEvent& e) {
        const std::string line = "data: " + e.ToJson() + "\n\n";
        // Held from filing the event to queueing it, and the events route copies the history under
        // the same mutex. A page that opens meanwhile gets the event either in its copy or in its
        // queue, not twice and not left out.
        std::lock_guard lock(mutex);
        if (e.event == "status")
            lastStatus = line;
        else
            history.push_back(line);
        Trace(e);
        for (const auto& client : clients) {
            std::lock_guard clientLock(client->mutex);
            if (client->dropped) continue;
            if (client->queue.size() >= client->limit) {
                // Fallen too far behind: it goes, the run does not wait for it.
                client->dropped = true;
                client->queue.clear();
                ++dropped;
            } else {
                client->queue.push_back(line);
            }
            client->wake.notify_one();
        }
    }

    // Called with mutex held, as it changes traces and injectedAt.
    void Trace(const BatchEvent& e) {
        const nlohmann::json& d = e.data;
        if (run.kind == "batch") {
            if (e.event == "injected") injectedAt[e.sample] = e.t;
            // Readings from before the sample's injection are left out, as the plot's time starts
            // there. For e.t = 390 and an injection at 300, the time is 90 / 60 = 1.5 minutes.
            if (e.event != "status" || !injectedAt.count(e.sample)) return;
            const nlohmann::json& pump = d.contains("pump") ? d["pump"] : nlohmann::json();
            if (!pump.is_object() || !pump.value("running", false)) return;
            const double pressure = pump.value("pressure", 0.0);
            Add(e.sample,
                {(e.t - injectedAt[e.sample]) / 60.0, pump.value("flow", 0.0), pressure, pressure > 0});
        } else if (e.event == "status" && d.value("running", false)) {
            const bool hasPressure = d.contains("pressure_bar") && d["pressure_bar"].is_number();
            Add(0, {d.value("elapsed_min", 0.0), d.value("flow_ml_min", 0.0),
                    hasPressure ? d["pressure_bar"].get<double>() : 0.0, hasPressure});
        }
    }

    void Add(int sample, const TracePoint& point) {
        std::vector<TracePoint>& trace = traces[sample];
        // At 20000 readings those at even places are kept, which leaves 10000 and halves the
        // detail of the older part, while new readings still come in at full rate. Thinning in
        // place works because kept never runs ahead of i.
        if (trace.size() >= kMaxTrace) {
            size_t kept = 0;
            for (size_t i = 0; i < trace.size(); i += 2) trace[kept++] = trace[i];
            trace.resize(kept);
        }
        trace.push_back(point);
    }

    // On a server thread: waits a little for events, then writes what there is.
    bool Stream(const std::shared_ptr<StreamClient>& client, httplib::DataSink& sink,
                SteadyClock::time_point& lastWrite) {
        std::deque<std::string> lines;
        bool closingNow = false;
        {
            std::unique_lock lock(client->mutex);
            // Waits at most 200 ms, so that httplib gets control back often enough to end the
            // stream when the server stops, and the heartbeat below is checked even if no event
            // comes.
            client->wake.wait_for(lock, std::chrono::milliseconds(200), [&] {
                return !client->queue.empty() || client->closing || client->dropped;
            });
            if (client->dropped) return false;
            // Taking the whole queue and letting go of the lock before the write keeps a slow
            // client's socket from holding up OnEvent. closing is read under the same lock, so
            // lines has all that was queued before it.
            lines.swap(client->queue);
            closingNow = client->closing;
        }
        std::string chunk;
        for (const std::string& line : lines) chunk += line;
        // A line that begins with a colon is a comment in an event stream, which the browser
        // skips.
        if (chunk.empty() && SteadyClock::now() - lastWrite >= kHeartbeat) chunk = ": still here\n\n";
        if (!chunk.empty()) {
            if (!sink.write(chunk.data(), chunk.size())) return false;
            lastWrite = SteadyClock::now();
        }
        if (closingNow) {
            std::lock_guard lock(client->mutex);
            // An event may have been queued since the swap; then done() waits for the next call,
            // which sends it first.
            if (client->queue.empty()) sink.done();
        }
        return true;
    }

    void Remove(const std::shared_ptr<StreamClient>& client) {
        std::lock_guard lock(mutex);
        clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
    }

    // The token of the query parameter, or else of the header "Authorization: Bearer TOKEN".
    bool Authorised(const std::string& given, const std::string& header) const {
        return web::CarriesToken(options.token, given, header);
    }

    void Routes() {
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_header("X-Content-Type-Options", "nosniff");
            if (req.method != "GET" && req.method != "HEAD") {
                res.status = 405;
                res.set_header("Allow", "GET, HEAD");
                res.set_content("This page is read-only.\n", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            // A token, when set, is the one thing asked for. Without one, the Host header has to
            // fit the address served, which Start permits only for a loopback address.
            if (!options.token.empty()) {
                if (!Authorised(req.get_param_value("token"), req.get_header_value("Authorization"))) {
                    res.status = 401;
                    res.set_content(web::kTokenNeeded, "text/plain");
                    return httplib::Server::HandlerResponse::Handled;
                }
            } else {
                if (!web::ServesHostName(req.get_header_value("Host"), options.address.host)) {
                    res.status = 403;
                    res.set_content(web::kNotServedHere, "text/plain");
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });

        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(LivePageHtml(), "text/html; charset=utf-8");
        });
        server.Get("/api/run", [this](const httplib::Request&, httplib::Response& res) {
            nlohmann::json samples = nlohmann::json::array();
            for (const LiveSample& s : run.samples)
                samples.push_back({{"number", s.number},
                                   {"reference", s.reference},
                                   {"volume", s.volume},
                                   {"method", s.method}});
            nlohmann::json j = {
                {"kind", run.kind}, {"title", run.title}, {"samples", samples}, {"bed", run.haveBed}};
            res.set_content(j.dump(), "application/json");
        });
        server.Get("/api/bed.svg", [this](const httplib::Request& req, httplib::Response& res) {
            if (!run.haveBed) {
                res.status = 404;
                res.set_content("No bed layout is configured.\n", "text/plain");
                return;
            }
            bool given = false;
            const int sample = SampleParam(req, given);
            const auto it = bedSvgs.find(sample);
            // An unknown or missing sample gets the drawing without a mark. given is needed
            // because sample is 0 when it is missing, and 0 may be a real sample number.
            res.set_content(given && it != bedSvgs.end() ? it->second : bedSvg, "image/svg+xml");
        });
        server.Get("/api/gradient.svg", [this](const httplib::Request& req, httplib::Response& res) {
            bool given = false;
            const int number = SampleParam(req, given);
            const LiveSample* sample = nullptr;
            for (const LiveSample& s : run.samples)
                if (s.number == number) sample = &s;
            // The number has to be given even if the run has a single sample: a pump run's page
            // must ask for sample=0.
            if (!given || !sample) {
                res.status = 404;
                res.set_content("No such sample.\n", "text/plain");
                return;
            }
            const auto method = methods.find(sample->methodFile);
            if (method == methods.end()) {
                res.status = 404;
                const auto why = loadErrors.find(sample->methodFile);
                res.set_content(
                    "The method could not be read: " + (why != loadErrors.end() ? why->second : "") + "\n",
                    "text/plain");
                return;
            }
            std::vector<TracePoint> trace;
            {
                // Copied under the lock and drawn from the copy, so that OnEvent on the run's
                // thread does not wait for a picture.
                std::lock_guard lock(mutex);
                const auto it = traces.find(number);
                if (it != traces.end()) trace = it->second;
            }
            const std::string title = run.kind == "batch"
                                          ? "Sample " + std::to_string(number) + " (" + sample->reference +
                                                "), method " + sample->method +
                                                ": measured flow and pressure over the programmed gradient"
                                          : "Method " + sample->method +
                                                ": measured flow and pressure over the programmed gradient";
            std::lock_guard render(renderMutex);
            res.set_content(MethodPlotSvg(method->second, title, trace), "image/svg+xml");
        });
        server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
            auto client = std::make_shared<StreamClient>();
            {
                std::lock_guard lock(mutex);
                // Each stream keeps a server thread for as long as it is open, and the pool has
                // maxClients + kSpareThreads of them. Refusing here keeps the spare ones free for
                // the other requests.
                if (closing || clients.size() >= options.maxClients) {
                    res.status = 503;
                    res.set_content(closing ? "The run has ended.\n" : "Too many pages are open.\n",
                                    "text/plain");
                    return;
                }
                // No client lock is needed yet: client is not in clients, so no other thread knows
                // it.
                client->queue.assign(history.begin(), history.end());
                if (!lastStatus.empty()) client->queue.push_back(lastStatus);
                // Says where the events so far end and the live ones begin.
                client->queue.push_back("event: caught_up\ndata: {}\n\n");
                // The replay does not count against the client. With 200 past events, a status,
                // the mark and a queueLimit of 100, the limit is 200 + 1 + 1 + 100 = 302.
                client->limit = client->queue.size() + options.queueLimit;
                clients.push_back(client);
            }
            auto lastWrite = std::make_shared<SteadyClock::time_point>(SteadyClock::now());
            res.set_chunked_content_provider(
                "text/event-stream",
                [this, client, lastWrite](size_t, httplib::DataSink& sink) {
                    return Stream(client, sink, *lastWrite);
                },
                [this, client](bool) { Remove(client); });
        });
    }
};

LiveServer::LiveServer(LiveServerOptions options, LiveRun run)
    : m_impl(std::make_unique<Impl>(std::move(options), std::move(run))) {}

LiveServer::~LiveServer() {
    Stop();
}

bool LiveServer::Start(std::string& why) {
    Impl& d = *m_impl;
    if (d.started.load()) {
        why = "the server has been started already";
        return false;
    }
    if (!IsLoopback(d.options.address.host) && d.options.token.empty()) {
        why = "serving on " + d.options.address.host + " (not this machine alone) needs a token (--token)";
        return false;
    }
    const uint32_t io = d.options.ioTimeoutMs;
    d.server.set_payload_max_length(64 * 1024);
    d.Routes();
    // Made before the gate, whose callbacks use it. The join time exceeds one I/O time-out by 2 s,
    // so a thread in a bounded wait on its client can finish.
    d.queue = std::make_unique<WorkerTaskQueue>(d.options.maxClients + kSpareThreads, io + 2000);

    GateLimits limits;
    limits.headerTimeoutMs = d.options.headerTimeoutMs;
    limits.ioTimeoutMs = io;
    limits.maxPerClient = d.options.maxPerClient;
    limits.maxWaiting = d.options.maxWaiting;
    d.gate = std::make_unique<HttpGate>(
        limits,
        [&d](const RequestHead& head, std::string& text) {
            // The token is checked as soon as the head is in, so that requests without it never
            // take a thread that answers the page.
            if (!d.options.token.empty() &&
                !d.Authorised(head.Query("token"), head.Header("Authorization"))) {
                text = web::kTokenNeeded;
                return 401;
            }
            if (d.queue->Queued() >= kMaxQueued) {
                text = "The page is busy; try again.\n";
                return 503;
            }
            return 0;
        },
        [&d](GateConnection connection) {
            // std::function needs a target that can be copied and GateConnection can only be
            // moved, hence the shared_ptr. The socket closes when the last copy of the job is
            // gone.
            auto held = std::make_shared<GateConnection>(std::move(connection));
            const uint32_t ioMs = d.options.ioTimeoutMs;
            d.queue->enqueue([&d, held, ioMs] {
                GateStream stream(*held, ioMs);
                d.server.ServeOne(stream);
            });
        });
    const ServeAddress& a = d.options.address;
    if (!d.gate->Listen(a.host, a.port, why)) {
        // The threads exist already and started is still false, so Stop would return before it
        // reached them.
        d.queue->shutdown();
        return false;
    }
    d.port = d.gate->Port();
    // Before the gate starts, or httplib could end the first event stream at once.
    d.server.SetRunning(d.gate->ListeningSocket());
    // Set before the gate starts, so that the Stop() below goes through the whole shutdown if that
    // fails.
    d.started = true;
    if (!d.gate->Start()) {
        why = "the server did not start";
        Stop();
        return false;
    }
    return true;
}

// Follows one publisher at most, and none after Stop. The publisher has to live until Stop, which
// unsubscribes through the pointer kept here.
void LiveServer::Follow(EventPublisher& events) {
    Impl& d = *m_impl;
    std::lock_guard lock(d.followMutex);
    // Stop sets stopped before it takes followMutex, so either this sees the flag or Stop sees the
    // subscription.
    if (d.followed || d.stopped.load()) return;
    d.followed = &events;
    d.subscription = events.Subscribe([&d](const BatchEvent& e) { d.OnEvent(e); });
}

void LiveServer::Stop() {
    Impl& d = *m_impl;
    if (d.stopped.exchange(true)) return;
    {
        std::lock_guard lock(d.followMutex);
        if (d.followed) d.followed->Unsubscribe(d.subscription);
        d.followed = nullptr;
    }
    if (!d.started.load()) return;
    // The streams first: each sends what it still has, then ends.
    {
        std::lock_guard lock(d.mutex);
        // From here on the events route answers 503, so the list can only shrink.
        d.closing = true;
        for (const auto& client : d.clients) {
            std::lock_guard clientLock(client->mutex);
            client->closing = true;
            client->wake.notify_one();
        }
    }
    // With an I/O time-out of 2000 ms the streams have 2.5 s to send their last events, enough for
    // one write in progress to time out.
    const auto until = SteadyClock::now() + std::chrono::milliseconds(d.options.ioTimeoutMs + 500);
    for (;;) {
        {
            // Locked afresh in each round: a stream leaves the list through Remove, which needs
            // the same mutex.
            std::lock_guard lock(d.mutex);
            if (d.clients.empty()) break;
        }
        if (SteadyClock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Then the gate (no more connections), the streams still open, and the threads.
    d.gate->Stop();
    // Ends the streams that outlasted the wait. shutdown() comes last because it lets its threads
    // finish their jobs, and the gate, stopped first, can add no more.
    d.server.SetStopping();
    d.queue->shutdown();
}

int LiveServer::Port() const {
    return m_impl->port;
}

std::string LiveServer::Url() const {
    return web::PageUrl(m_impl->options.address.host, m_impl->port);
}

size_t LiveServer::Clients() const {
    // The number includes a dropped client whose thread has not removed it yet.
    std::lock_guard lock(m_impl->mutex);
    return m_impl->clients.size();
}

size_t LiveServer::Dropped() const {
    return m_impl->dropped.load();
}

size_t LiveServer::Waiting() const {
    // The gate exists only from Start on.
    return m_impl->gate ? m_impl->gate->Waiting() : 0;
}

}  // namespace ostrel::view
