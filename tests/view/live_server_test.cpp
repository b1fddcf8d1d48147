// The live page's server on its own: addresses and tokens, read-only requests, the event stream
// with the events so far, a stalled client dropped while the stream goes on, a stop that
// delivers what was queued, and a page that keeps answering while clients misbehave.
#include "view/live_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run/event_stream.h"
#include "support/test_support.h"

namespace ostrel::view {
namespace {

using test::WaitFor;

// The method file does not exist, so the run is known to be a pump run while its method cannot be
// loaded. PicturesAndTheRunAreServed relies on this for its "could not be read" answer.
LiveRun PumpRun() {
    return LiveRunOfPumpMethod("none", "/no/such/method.json");
}

// Uses EXPECT_TRUE because gtest's ASSERT macros need a function that returns void. After a failed
// start the server is still handed back and the test carries on with it.
std::unique_ptr<LiveServer> Started(LiveServerOptions options = {}) {
    auto server = std::make_unique<LiveServer>(options, PumpRun());
    std::string why;
    EXPECT_TRUE(server->Start(why)) << why;
    return server;
}

// Reads an event stream on its own thread, keeping what arrived.
class StreamReader {
  public:
    // The thread captures this and uses the mutex, the text and both flags. It is started in the
    // body, when every member has been constructed; starting it earlier could let it touch members
    // that do not exist yet.
    StreamReader(int port, const std::string& path) {
        m_thread = std::thread([this, port, path] {
            httplib::Client client("127.0.0.1", port);
            // Bounds a silent stream: after ten seconds without data Get gives up, so the join in
            // the destructor cannot wait for ever on a server that says nothing.
            client.set_read_timeout(std::chrono::seconds(10));
            // httplib calls this for each piece that arrives, and a false result cancels the
            // request. The stop flag is therefore looked at when data comes in, not while the
            // stream is quiet.
            client.Get(path.c_str(), [this](const char* data, size_t size) {
                std::lock_guard lock(m_mutex);
                m_text.append(data, size);
                return !m_stop.load();
            });
            // Set however Get ended: the server closed the stream, the reader cancelled, the read
            // timed out or the connection failed. Done() says that reading is over, not why.
            m_done = true;
        });
    }
    // Ends once the server ends the stream or sends something more.
    ~StreamReader() {
        // The flag has to be set before the join, or the thread would go on accepting data and the
        // join would last as long as the stream.
        m_stop = true;
        m_thread.join();
    }
    // Returns a copy made under the lock, since the reading thread may append, and so move the
    // buffer, at any moment.
    std::string Text() const {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    // Searches everything received so far, so an event split over two pieces is found once its
    // second half is in.
    bool Has(const std::string& part) const { return Text().find(part) != std::string::npos; }
    bool Done() const { return m_done.load(); }
    void Stop() { m_stop = true; }

  private:
    // Mutable because Text() is const and still has to lock it.
    mutable std::mutex m_mutex;
    std::string m_text;
    std::atomic<bool> m_stop{false}, m_done{false};
    std::thread m_thread;
};

// A TCP connection to the server from this machine; -1 when it cannot be made.
int Connect(int port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // INADDR_LOOPBACK is defined in host byte order, so it needs htonl just as the port needs
    // htons.
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Success means that the kernel completed the TCP handshake, which can happen before the
    // server accepts the connection. Tests that depend on the server having seen it wait for
    // Waiting() as well.
    if (::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(sock);
        return -1;
    }
    return sock;
}

// Sockets that misbehave: each trickles a request head, one byte a second, or says nothing at
// all. Closed when it goes.
class SlowClients {
  public:
    // The first connections trickle and the rest stay idle: with 20 and 180, numbers 0 to 19
    // trickle and 20 to 199 say nothing. All are made before the thread starts, so the thread
    // reads lists that no longer change.
    SlowClients(int port, int trickling, int idle) {
        for (int i = 0; i < trickling + idle; ++i) {
            const int sock = Connect(port);
            EXPECT_GE(sock, 0) << "connection " << i;
            // A failed connection is left out of both lists, so Count() can be lower than the
            // number asked for.
            if (sock < 0) continue;
            (i < trickling ? m_trickling : m_idle).push_back(sock);
        }
        m_thread = std::thread([this] {
            // The head has no closing blank line, so the request is never complete. Its 41
            // characters last 41 rounds; after that the loop sends 'a' and the X-Slow value just
            // keeps growing.
            const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
            // Ends the trickling after a minute even if nobody asks for it.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (size_t sent = 0; !m_stop.load() && std::chrono::steady_clock::now() < until; ++sent) {
                const char byte = sent < head.size() ? head[sent] : 'a';
                // The server may close these sockets while the loop runs: MSG_NOSIGNAL keeps a
                // write to a closed one from ending the test process with SIGPIPE. MSG_DONTWAIT
                // keeps one full socket from delaying the others.
                for (int sock : m_trickling) ::send(sock, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                // Twenty naps of 50 ms make the second between bytes. Sleeping in slices lets the
                // destructor get its join within about one nap.
                for (int i = 0; i < 20 && !m_stop.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    // The thread is joined before the sockets are closed. Otherwise it could send on a descriptor
    // number that the system had already given to something else.
    ~SlowClients() {
        m_stop = true;
        m_thread.join();
        for (int sock : m_trickling) ::close(sock);
        for (int sock : m_idle) ::close(sock);
    }
    // Counts the connections made by the constructor, including those the server has closed since.
    size_t Count() const { return m_trickling.size() + m_idle.size(); }

  private:
    std::vector<int> m_trickling, m_idle;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// GET path with the headers, answered within one second (the request's own deadline).
httplib::Result GetWithinASecond(int port, const std::string& path, const httplib::Headers& headers = {}) {
    // The arguments are captured by value, so the request does not depend on the caller's
    // variables.
    auto answer = std::async(std::launch::async, [port, path, headers] {
        httplib::Client client("127.0.0.1", port);
        // Each time-out covers its own phase, so connecting, writing and reading could together
        // exceed a second. The wait on the future is what holds the request as a whole to one
        // second.
        client.set_connection_timeout(std::chrono::seconds(1));
        client.set_read_timeout(std::chrono::seconds(1));
        client.set_write_timeout(std::chrono::seconds(1));
        return client.Get(path.c_str(), headers);
    });
    if (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        ADD_FAILURE() << path << " was not answered within a second";
        answer.wait();  // bounded by the client's own time-outs
        // A result without a response tests false, so the caller's ASSERT_TRUE ends the test
        // before anything is dereferenced.
        return httplib::Result(nullptr, httplib::Error::ConnectionTimeout);
    }
    return answer.get();
}

// Reads what the server sends on sock until it closes the connection (or 10 s pass).
std::string ReadUntilClosed(int sock) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[1024];
    while (std::chrono::steady_clock::now() < until) {
        // A receive gives up after 100 ms, so the loop gets back to its ten-second deadline even
        // when the server sends nothing.
        timeval tick{0, 100000};
        ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
        // Zero means that the peer closed its side in an orderly way; the text may then be empty.
        if (n == 0) return text;
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
        // The three excepted errors mean "nothing yet" or an interrupted call, so reading goes on.
        // Another error, such as a reset, counts as closed and returns what had arrived.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return text;
    }
    // The marker makes a connection left open differ from one closed without a word, which would
    // give an empty string.
    return text + "(still open)";
}

TEST(LiveServerAddress, ServeAddressesParseAsGivenOrAreRefused) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"8080", true, "127.0.0.1", 8080},
        {"0", true, "127.0.0.1", 0},
        {"0.0.0.0:9000", true, "0.0.0.0", 9000},
        {"localhost:80", true, "127.0.0.1", 80},
        {"[::1]:8080", true, "::1", 8080},
        {"[::]:1", true, "::", 1},
        {"65536", false, "", 0},
        {"http", false, "", 0},
        {":80", false, "", 0},
        {"::1:80", false, "", 0},
        {"example.org:80", false, "", 0},
        {"10.0.0.1:", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ServeAddress address;
        std::string why;
        EXPECT_EQ(ParseServeAddress(c.text, address, why), c.ok) << why;
        // A refused address must come with a reason; what was left in the address is not looked
        // at.
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
    }
    for (const char* loopback : {"127.0.0.1", "127.1.2.3", "::1", "localhost"})
        EXPECT_TRUE(IsLoopback(loopback));
    for (const char* other : {"0.0.0.0", "10.0.0.1", "::", "192.168.1.1"}) EXPECT_FALSE(IsLoopback(other));
}

// Covers a difference in the last character alone, a secret that is a proper prefix of the other,
// and an empty one on either side.
TEST(LiveServerAddress, SecretsCompareWhole) {
    EXPECT_TRUE(SameSecret("abcdefghijkl", "abcdefghijkl"));
    EXPECT_FALSE(SameSecret("abcdefghijkl", "abcdefghijkm"));
    EXPECT_FALSE(SameSecret("abcdefghijkl", "abcdefghijk"));
    EXPECT_FALSE(SameSecret("", "abcdefghijkl"));
    EXPECT_FALSE(SameSecret("abcdefghijkl", ""));
}

TEST(LiveServerAccess, AnAddressBeyondThisMachineNeedsAToken) {
    LiveServerOptions options;
    options.address.host = "0.0.0.0";
    // Built directly rather than through Started, which would report the refused start as a
    // failure.
    LiveServer server(options, PumpRun());
    std::string why;
    EXPECT_FALSE(server.Start(why));
    EXPECT_NE(why.find("token"), std::string::npos) << why;
}

TEST(LiveServerAccess, RequestsWithoutTheTokenAreRefusedAndTheTokenIsNeverEchoed) {
    const std::string token = "s3cret-token-4711";
    LiveServerOptions options;
    options.token = token;
    auto server = Started(options);
    httplib::Client client("127.0.0.1", server->Port());
    struct Case {
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // The near misses change the token's last digit or drop it, so a comparison by prefix would be
    // caught. The right token is accepted both as a query parameter and as a Bearer header.
    const Case cases[] = {
        {"/", {}, 401},
        {"/api/run", {}, 401},
        {"/api/events", {}, 401},
        {"/?token=s3cret-token-4712", {}, 401},
        {"/?token=s3cret-token-471", {}, 401},
        {"/api/run", {{"Authorization", "Bearer wrong"}}, 401},
        {"/?token=" + token, {}, 200},
        {"/api/run?token=" + token, {}, 200},
        {"/api/run", {{"Authorization", "Bearer " + token}}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = client.Get(c.path.c_str(), c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        // Checked for the accepted requests too: a page that repeated its own address, for
        // example, would fail here.
        EXPECT_EQ(res->body.find(token), std::string::npos);
        for (const auto& [name, value] : res->headers)
            EXPECT_EQ(value.find(token), std::string::npos) << name;
    }
}

TEST(LiveServerAccess, OnlyGetAndHeadAreServed) {
    auto server = Started();
    httplib::Client client("127.0.0.1", server->Port());
    // POST, DELETE and PUT go to paths that do exist for GET, so a 405 is about the method and not
    // about a missing page.
    auto post = client.Post("/api/run", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    auto del = client.Delete("/api/run");
    ASSERT_TRUE(del);
    EXPECT_EQ(del->status, 405);
    auto put = client.Put("/", "x", "text/plain");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 405);
    auto head = client.Head("/");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
}

TEST(LiveServerAccess, WithoutATokenOnlyThisMachinesNamesAreServed) {
    auto server = Started();
    httplib::Client client("127.0.0.1", server->Port());
    auto own = client.Get("/api/run");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
    // A page elsewhere whose name was pointed at 127.0.0.1 (DNS rebinding).
    auto other = client.Get("/api/run", {{"Host", "attacker.example:8080"}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 403);
}

TEST(LiveServerStream, ANewClientGetsTheEventsSoFarThenTheLiveOnes) {
    // Declared before the server, so it is destroyed after it and outlives the server that follows
    // it.
    EventPublisher events;
    auto server = Started();
    server->Follow(events);
    // These are published before any client is connected, so the reader can get them only from
    // what the server kept.
    events.Emit("run_start", 0, {{"method", "m"}});
    events.Emit("status", 0, {{"elapsed_min", 0.1}});
    events.Emit("status", 0, {{"elapsed_min", 0.2}});
    StreamReader reader(server->Port(), "/api/events");
    ASSERT_TRUE(WaitFor([&] { return reader.Has("event: caught_up"); })) << reader.Text();
    // A copy taken once caught_up is in and before run_end is published, so the checks below see
    // the replay without the live event.
    const std::string replay = reader.Text();
    EXPECT_NE(replay.find("\"event\":\"run_start\""), std::string::npos);
    // Of the status reads only the last one.
    EXPECT_EQ(replay.find("\"elapsed_min\":0.1"), std::string::npos) << replay;
    EXPECT_NE(replay.find("\"elapsed_min\":0.2"), std::string::npos) << replay;
    EXPECT_LT(replay.find("run_start"), replay.find("caught_up"));
    events.Emit("run_end", 0, {{"end", "finished"}});
    ASSERT_TRUE(WaitFor([&] { return reader.Has("\"event\":\"run_end\""); })) << reader.Text();
    EXPECT_EQ(server->Clients(), 1u);
    // The reader is destroyed before the server, and its destructor waits for the stream to end.
    // Stopping here ends the stream at once instead of leaving the join to the read time-out.
    server->Stop();  // ends the reader's stream
}

TEST(LiveServerStream, StopDeliversWhatWasQueuedAndEndsTheStreams) {
    EventPublisher events;
    auto server = Started();
    server->Follow(events);
    StreamReader reader(server->Port(), "/api/events");
    // Once caught_up has arrived the client is known to be connected, so the events below reach it
    // live and not as part of the replay.
    ASSERT_TRUE(WaitFor([&] { return reader.Has("caught_up"); }));
    // The loop index is the event's sample number, so the last of these carries "sample":49, which
    // is looked for after the stop.
    for (int i = 0; i < 50; ++i) events.Emit("sample_end", i);
    events.Emit("exit", 0, {{"outcome", "done"}});
    // Called straight after the last Emit, with no wait for the reader, so events may still be
    // queued for it at this moment.
    server->Stop();
    ASSERT_TRUE(WaitFor([&] { return reader.Done(); })) << "the stream did not end";
    EXPECT_TRUE(reader.Has("\"event\":\"exit\"")) << reader.Text();
    EXPECT_TRUE(reader.Has("\"sample\":49"));
    EXPECT_EQ(server->Clients(), 0u);
    // Nothing listens any more, and the stream can be published to still.
    httplib::Client client("127.0.0.1", server->Port());
    EXPECT_FALSE(client.Get("/"));
    // Nothing is asserted: the point is that Emit returns normally although the server that
    // followed the publisher has stopped.
    events.Emit("after", 0);
}

TEST(LiveServerStream, AStalledClientIsDroppedWhileTheStreamGoesOn) {
    EventPublisher events;
    LiveServerOptions options;
    // A short queue and a short time-out make the drop come quickly.
    options.queueLimit = 16;
    options.ioTimeoutMs = 500;
    auto server = Started(options);
    server->Follow(events);

    // A client that asks for the stream and never reads: a small receive buffer fills at once.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(stalled, 0);
    // Set before connecting, because the receive window is agreed while the connection is made.
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server->Port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    // Until the server counts this client, events would go into its replay rather than its queue.
    ASSERT_TRUE(WaitFor([&] { return server->Clients() == 1; }));

    // The run goes on publishing; every call returns although the client reads nothing, until the
    // client has fallen a queue's worth behind and is dropped.
    const std::string filler(16 * 1024, 'x');
    int published = 0;
    const bool dropped = WaitFor(
        [&] {
            // Publishing happens inside the condition, so every poll sends one more event until
            // the drop is counted. An Emit that blocked on the client would show as a test that
            // hangs.
            events.Emit("status", 1, {{"filler", filler}});
            ++published;
            return server->Dropped() == 1;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(dropped) << published << " events published";
    // A queue of 16 cannot overflow with 16 events or fewer, so an earlier drop would mean that
    // the client was cut off for some other reason.
    EXPECT_GT(published, static_cast<int>(options.queueLimit));
    // Waited for separately, because counting the drop and ending the connection need not happen
    // at the same moment.
    ASSERT_TRUE(WaitFor([&] { return server->Clients() == 0; })) << "the stalled connection stays open";

    // Others are served as before.
    StreamReader reader(server->Port(), "/api/events");
    ASSERT_TRUE(WaitFor([&] { return reader.Has("caught_up"); }));
    events.Emit("sample_end", 1, {{"outcome", "done"}});
    EXPECT_TRUE(WaitFor([&] { return reader.Has("\"event\":\"sample_end\""); }));
    // Still one: the client that does read was not dropped.
    EXPECT_EQ(server->Dropped(), 1u);
    ::close(stalled);
    server->Stop();
}

TEST(LiveServerStream, PicturesAndTheRunAreServed) {
    auto server = Started();
    httplib::Client client("127.0.0.1", server->Port());
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // EventSource is the browser's interface to event streams, so its name in the page shows that
    // the page opens one.
    EXPECT_NE(page->body.find("EventSource"), std::string::npos);
    // Self-contained: nothing is fetched from elsewhere.
    for (const char* outside : {"src=\"http", "href=\"http", "@import", "url(http", "//cdn"})
        EXPECT_EQ(page->body.find(outside), std::string::npos) << outside;
    auto run = client.Get("/api/run");
    ASSERT_TRUE(run);
    EXPECT_NE(run->body.find("\"kind\":\"pump\""), std::string::npos) << run->body;
    // No bed in a pump run; the method of this one does not load: said, not served empty.
    auto bed = client.Get("/api/bed.svg");
    ASSERT_TRUE(bed);
    EXPECT_EQ(bed->status, 404);
    auto gradient = client.Get("/api/gradient.svg?sample=0");
    ASSERT_TRUE(gradient);
    EXPECT_EQ(gradient->status, 404);
    EXPECT_NE(gradient->body.find("could not be read"), std::string::npos);
    auto missing = client.Get("/api/gradient.svg?sample=7");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST(LiveServerLoad, APageIsAnsweredWithinASecondWhileTwoHundredSlowClientsAreConnected) {
    auto server = Started();
    SlowClients slow(server->Port(), 100, 100);
    ASSERT_EQ(slow.Count(), 200u);
    // The gate holds as many of them as one address may have, each waiting for its head.
    ASSERT_TRUE(WaitFor([&] { return server->Waiting() == LiveServerOptions{}.maxPerClient; }))
        << server->Waiting();
    for (const char* path : {"/api/run", "/"}) {
        auto res = GetWithinASecond(server->Port(), path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
    }
}

TEST(LiveServerLoad, ClientsWithoutTheTokenNeverHoldUpOnesThatCarryIt) {
    const std::string token = "s3cret-token-4711";
    LiveServerOptions options;
    options.token = token;
    auto server = Started(options);
    SlowClients slow(server->Port(), 20, 180);
    ASSERT_TRUE(WaitFor([&] { return server->Waiting() == options.maxPerClient; })) << server->Waiting();
    // Complete requests without the token are refused at the door, also while others trickle.
    auto refused = GetWithinASecond(server->Port(), "/api/run");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    for (const httplib::Headers& carrying :
         {httplib::Headers{{"Authorization", "Bearer " + token}}, httplib::Headers{}}) {
        // Empty headers select the other way of carrying the token, in the query, so both ways are
        // tried under load.
        const std::string path = carrying.empty() ? "/api/run?token=" + token : "/api/run";
        auto res = GetWithinASecond(server->Port(), path, carrying);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
    }
}

TEST(LiveServerLoad, AHeadThatDoesNotArriveInTimeIsAnswered408AndClosed) {
    LiveServerOptions options;
    options.headerTimeoutMs = 300;
    auto server = Started(options);
    // One client sends a request line and then stops, the other sends nothing; both are owed the
    // same answer.
    const int partial = Connect(server->Port());
    const int silent = Connect(server->Port());
    ASSERT_GE(partial, 0);
    ASSERT_GE(silent, 0);
    const std::string line = "GET / HTTP/1.1\r\n";
    ASSERT_EQ(::send(partial, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
    // The sockets are read one after the other. An answer to the second simply waits in its
    // receive buffer meanwhile.
    for (int sock : {partial, silent}) {
        const std::string answer = ReadUntilClosed(sock);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(answer.rfind("HTTP/1.1 408 ", 0), 0u) << answer;
        ::close(sock);
    }
    // The gate must also let go of connections that timed out, or they would go on using up their
    // client's share.
    EXPECT_TRUE(WaitFor([&] { return server->Waiting() == 0; }));
}

TEST(LiveServerLoad, AClientOverItsShareOfConnectionsGivesUpItsOldestWaitingOne) {
    LiveServerOptions options;
    options.maxPerClient = 4;
    auto server = Started(options);
    std::vector<int> socks;
    for (int i = 0; i < 6; ++i) {
        socks.push_back(Connect(server->Port()));
        ASSERT_GE(socks.back(), 0);
        // In order, so that which is oldest is known.
        ASSERT_TRUE(WaitFor([&] { return server->Waiting() == std::min<size_t>(socks.size(), 4); }));
    }
    // The two oldest were closed without an answer; the four newest are still waiting.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ReadUntilClosed(socks[i]), "") << i;
    EXPECT_EQ(server->Waiting(), 4u);
    // This request is one more connection from the same address while its share is full, and it
    // still gets its answer.
    auto res = GetWithinASecond(server->Port(), "/api/run");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    for (int sock : socks) ::close(sock);
}

TEST(LiveServerLoad, HeadsThatAreTooLongAreRefused) {
    auto server = Started();
    struct Case {
        std::string request;
        const char* status;
    };
    // The status depends on where the length is: 20000 characters give 414 in the request line but
    // 431 in a header. The line that is no request at all gives 400.
    const Case cases[] = {
        {"GET /?q=" + std::string(10000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "414"},
        {"GET /?q=" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "414"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n", "431"},
        {"GARBAGE\r\n\r\n", "400"},
    };
    for (const Case& c : cases) {
        // Cut to 24 characters so that a failure does not print thousands of them.
        SCOPED_TRACE(c.request.substr(0, 24));
        const int sock = Connect(server->Port());
        ASSERT_GE(sock, 0);
        ::send(sock, c.request.data(), c.request.size(), MSG_NOSIGNAL);
        const std::string answer = ReadUntilClosed(sock);
        // Thirteen characters are the nine of "HTTP/1.1 ", the three of the status and the space
        // after it.
        EXPECT_EQ(answer.substr(0, 13), std::string("HTTP/1.1 ") + c.status + " ") << answer.substr(0, 80);
        ::close(sock);
    }
}

}  // namespace
}  // namespace ostrel::view
