// --serve of `ostrel run` and `ostrel pump run`: the live page's server during a simulated run
// (its endpoints and event stream, read with an HTTP client), the refusals of its options, and
// the page itself in a headless browser.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "apps/cli_fixture.h"
#include "platform/registry_keys.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

// The port of the "serving" object on a --json run's output; 0 while it is not there.
int ServingPort(const std::string& out) {
    std::smatch m;
    static const std::regex serving(R"re("event":"serving".*"url":"http://127\.0\.0\.1:([0-9]+)/")re");
    return std::regex_search(out, m, serving) ? std::stoi(m[1]) : 0;
}

// The port of the "serving" object for any address.
int ServingPortOnAnyAddress(const std::string& out) {
    std::smatch m;
    static const std::regex serving(R"re("event":"serving".*"url":"http://[^"/]*:([0-9]+)/")re");
    return std::regex_search(out, m, serving) ? std::stoi(m[1]) : 0;
}

// The first browser of those Debian ships that is installed.
std::string Browser() {
    // Takes the first path that this user may execute. An empty result means that none was found,
    // and the browser tests then skip themselves.
    for (const char* path :
         {"/usr/bin/chromium", "/usr/bin/chromium-headless-shell", "/usr/bin/chromium-browser"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

// Starts ostrel in the background, so that a test can talk to its page while the run goes on. The
// process object gives the output so far, sends signals and waits for the end.
class LivePageTest : public CliTest {
  protected:
    // The extra options go at the end and include --json where a test needs it. The speed decides
    // how long the batch lasts in real time, so a lower value gives a test more time to look at
    // the page.
    std::vector<std::string> Batch(std::vector<std::string> extra, const char* speed = "60") const {
        std::vector<std::string> args = {"run",        ExampleFile("batch/three_samples.csv"),
                                         "--simulate", ExampleFile("sim/batch.json"),
                                         "--speed",    speed};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    std::unique_ptr<CliProcess> Start(const std::vector<std::string>& args) {
        CliOptions options;
        options.home = Home();
        options.workingDir = Home();
        options.deadline = std::chrono::seconds(180);
        return std::make_unique<CliProcess>(kOstrelBin, args, options);
    }

    // Waits for the --json run to say where its page is.
    int PortOf(CliProcess& run) {
        EXPECT_TRUE(run.WaitForOutput("\"event\":\"serving\"", std::chrono::seconds(60)))
            << run.Out() << run.Err();
        // If the wait above failed, this gives 0. Callers have to check that the port is above 0
        // before they connect.
        return ServingPort(run.Out());
    }
};

TEST_F(LivePageTest, TheServerFollowsASimulatedBatchAndEndsWithIt) {
    // Port 0 lets the system choose a free port, so tests can run side by side. The real number is
    // then read from the output.
    auto run = Start(Batch({"--json", "--serve", "0"}));
    const int port = PortOf(*run);
    ASSERT_GT(port, 0) << run->Out();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(30));

    auto page = client.Get("/");
    // The result is empty when the request failed, and reading a field of it would then be
    // invalid. The same check comes before each use of an answer below.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_THAT(page->body, HasSubstr("<title>ostrel: live run</title>"));
    auto info = client.Get("/api/run");
    ASSERT_TRUE(info);
    const nlohmann::json runInfo = nlohmann::json::parse(info->body);
    EXPECT_EQ(runInfo["kind"], "batch");
    EXPECT_EQ(runInfo["bed"], true);
    ASSERT_EQ(runInfo["samples"].size(), 3u);
    // The JSON list counts from 0, so index 1 is the second sample. The picture addresses below
    // count from 1 and call the same one sample=2.
    EXPECT_EQ(runInfo["samples"][1]["reference"], "1,1:A2");

    // The event stream, as --json prints it, up to the first sample's measured gradient.
    std::string stream;
    // The stream stays open as long as the run, so the receiver ends it by returning false once
    // the awaited event has come. It searches all the text received so far, because an event can
    // be split between two pieces. A request ended this way is not a normal success, so its result
    // is not checked.
    auto events = client.Get("/api/events", [&](const char* data, size_t size) {
        stream.append(data, size);
        return stream.find(R"("event":"acquisition_end")") == std::string::npos;
    });
    EXPECT_THAT(stream, HasSubstr("event: caught_up"));
    for (const char* event : {"batch_start", "sample_start", "injected", "acquisition_start", "status"})
        EXPECT_THAT(stream, HasSubstr(std::string("data: {\"event\":\"") + event + "\"")) << event;
    std::istringstream lines(stream);
    std::string line;
    // In an event stream just the lines that begin with "data: " carry the JSON. That prefix is
    // six characters long, and event names and blank lines are passed over.
    while (std::getline(lines, line))
        if (line.rfind("data: ", 0) == 0) {
            EXPECT_TRUE(nlohmann::json::accept(line.substr(6))) << line;
        }

    auto bed = client.Get("/api/bed.svg?sample=2");
    ASSERT_TRUE(bed);
    EXPECT_EQ(bed->get_header_value("Content-Type"), "image/svg+xml");
    EXPECT_THAT(bed->body, HasSubstr("data-mark=\"1,1:A2\""));
    // Sample 1 has finished its acquisition by now, since the stream was read up to that event, so
    // its measured curves must be in the picture.
    auto gradient = client.Get("/api/gradient.svg?sample=1");
    ASSERT_TRUE(gradient);
    EXPECT_THAT(gradient->body, HasSubstr("data-series=\"measured flow\""));
    EXPECT_THAT(gradient->body, HasSubstr("data-series=\"measured pressure\""));

    CliResult r = run->Wait();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The page's server went with the run.
    httplib::Client after("127.0.0.1", port);
    after.set_connection_timeout(std::chrono::seconds(2));
    // The request has to fail. A new client is used so that no connection kept from before can
    // play a part.
    EXPECT_FALSE(after.Get("/"));
}

TEST_F(LivePageTest, CtrlCEndsTheStreamWithTheExitObject) {
    auto run = Start(Batch({"--json", "--serve", "0"}));
    const int port = PortOf(*run);
    ASSERT_GT(port, 0);
    std::mutex mutex;
    std::string stream;
    // Written by the reader thread and polled by the test, hence atomic.
    std::atomic<bool> ended{false};
    // The request blocks until the stream ends, so it needs a thread of its own while the test
    // waits for the injection and sends the signal.
    std::thread reader([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(30));
        client.Get("/api/events", [&](const char* data, size_t size) {
            std::lock_guard lock(mutex);
            stream.append(data, size);
            // Never stops the stream from this side, so ended becomes true when the server closes
            // it, the connection is lost or the read times out.
            return true;
        });
        ended = true;
    });
    ASSERT_TRUE(run->WaitForOutput(R"({"event":"injected")", std::chrono::seconds(60))) << run->Out();
    run->Signal(SIGINT);
    CliResult r = run->Wait();
    EXPECT_EQ(r.exitCode, 130) << r.err;
    // Checked before join, so that a stream left open is reported by name. After the join no other
    // thread touches the text, and it can be read without the lock.
    EXPECT_TRUE(WaitFor([&] { return ended.load(); })) << "the stream stayed open";
    reader.join();
    EXPECT_THAT(stream, HasSubstr(R"("event":"exit")"));
    EXPECT_THAT(stream, HasSubstr(R"("outcome":"stopped")"));
}

TEST_F(LivePageTest, APumpRunHasItsPageToo) {
    // The pumps of examples/sim/two_pumps.json, as its description asks.
    FastBus(200);
    const std::string pumps = kPumpConfigurationKey;
    // The same IDs, types and pistons as in the JSON output tests. They have to be written before
    // the process starts.
    SetPumpId('A', 11);
    SetPumpId('B', 12);
    WriteRegistryPath(pumps + "\\PumpAType", "OstrelP84");
    WriteRegistryPath(pumps + "\\PumpBType", "OstrelP71");
    WriteRegistryPath(pumps + "\\PumpAPiston", "T1");
    WriteRegistryPath(pumps + "\\PumpBPiston", "10M1");
    WriteRegistryPath(pumps + "\\Configured Pumps", 1);
    const std::string method = WriteFile("short.json", R"({"format": "ostrel-method", "version": 1,
        "initial": {"flow": 1.0, "stopTime": 2.0, "percentA": 95, "percentB": 5},
        "pressure": {"lowerLimit": 0, "upperLimit": 350, "monitoring": true}})");
    auto run = Start({"pump", "run", method, "--simulate", ExampleFile("sim/two_pumps.json"), "--speed", "30",
                      "--json", "--serve", "0"});
    const int port = PortOf(*run);
    ASSERT_GT(port, 0);
    // The measured curve is built from status reads, so the test waits until the pumps report that
    // they are running before it asks for anything.
    ASSERT_TRUE(run->WaitForOutput(R"("running":true)", std::chrono::seconds(60))) << run->Out();
    httplib::Client client("127.0.0.1", port);
    auto info = client.Get("/api/run");
    ASSERT_TRUE(info);
    EXPECT_EQ(nlohmann::json::parse(info->body)["kind"], "pump");
    // Asks again until the curve appears, since the first status reads may not have reached the
    // picture yet. A failed request counts as not yet. A pump run has no list of samples, and its
    // picture is asked for as sample 0.
    EXPECT_TRUE(WaitFor([&] {
        auto gradient = client.Get("/api/gradient.svg?sample=0");
        return gradient && gradient->body.find("data-series=\"measured flow\"") != std::string::npos;
    }));
    CliResult r = run->Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The run's page on every interface with a token, while 200 clients without it connect and say
// nothing or trickle a request head a byte a second: a request with the token is answered within
// a second.
TEST_F(LivePageTest, SlowClientsWithoutTheTokenDoNotSilenceThePage) {
    // 17 characters, above the minimum of 12 that the option test below expects.
    const std::string token = "long-enough-token";
    auto run = Start(Batch({"--json", "--serve", "0.0.0.0:0", "--token", token}));
    ASSERT_TRUE(run->WaitForOutput("\"event\":\"serving\"", std::chrono::seconds(60)))
        << run->Out() << run->Err();
    // PortOf can't be used here, because its pattern accepts the loopback address alone and this
    // run announces another one.
    const int port = ServingPortOnAnyAddress(run->Out());
    ASSERT_GT(port, 0) << run->Out();

    std::vector<int> socks;
    // All 200 connections stay open until the answer has been timed. A server that gave each
    // connection a waiting worker would have none left for the real request.
    for (int i = 0; i < 200; ++i) {
        const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // Port and address go into the structure in network byte order.
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << i;
        socks.push_back(sock);
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        // The head stops inside a header value and has no blank line after it. Once it is used up,
        // the letter a is sent for ever longer, so the request never becomes complete.
        const std::string head = "GET /api/run HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        // Ends the thread after 30 seconds even if nobody sets stop.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (size_t sent = 0; !stop.load() && std::chrono::steady_clock::now() < until; ++sent) {
            const char byte = sent < head.size() ? head[sent] : 'a';
            // The first 20 connections trickle and the other 180 stay silent. The flags keep a
            // connection closed by the server from raising SIGPIPE and a full buffer from blocking
            // the thread. Failed sends are ignored on purpose.
            for (size_t i = 0; i < 20; ++i) ::send(socks[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            // 20 pauses of 50 ms make the one second between bytes. Looking at stop after each
            // pause lets the join below return quickly.
            for (int k = 0; k < 20 && !stop.load(); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let them all be accepted first

    // The client's limits cover connecting and reading separately, and together they could pass
    // one second. Running the request in the background lets wait_for measure the whole of it.
    auto answer = std::async(std::launch::async, [&] {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(std::chrono::seconds(1));
        client.set_read_timeout(std::chrono::seconds(1));
        return client.Get("/api/run", {{"Authorization", "Bearer " + token}});
    });
    const bool inTime = answer.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    auto res = answer.get();
    // The order matters. The thread must have ended before its sockets are closed, or it could
    // send on a number that has been given to something else. All of this comes before the ASSERT,
    // which may leave the test.
    stop = true;
    trickle.join();
    for (int sock : socks) ::close(sock);
    EXPECT_TRUE(inTime) << "the authorised request was not answered within a second";
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(nlohmann::json::parse(res->body)["kind"], "batch");

    // The batch has done its part, so it is interrupted here and not waited for.
    run->Signal(SIGINT);
    CliResult r = run->Wait();
    EXPECT_EQ(r.exitCode, 130) << r.err;
}

TEST_F(LivePageTest, ServeOptionsThatCannotBeUsedAreRefusedBeforeAnythingStarts) {
    struct Case {
        std::vector<std::string> args;
        const char* why;
    };
    // Addresses that listen on every interface need a token, for IPv4 and IPv6 alike. The loopback
    // address used by the other tests does not.
    const Case cases[] = {
        {{"--serve", "0.0.0.0:0"}, "give a --token"},
        {{"--serve", "[::]:0"}, "give a --token"},
        {{"--serve", "0", "--token", "short"}, "at least 12 characters"},
        {{"--token", "long-enough-token"}, "--token needs --serve"},
        {{"--serve", "example.org:80"}, "not an IP address"},
        {{"--serve", "99999"}, "not a port number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CliResult r = Run(Batch(c.args));
        EXPECT_EQ(r.exitCode, 64) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.why));
        // The batch writes this log, so its absence shows that the refusal came before the batch
        // began.
        EXPECT_FALSE(std::filesystem::exists(Home() / "batches" / "three_samples.log.jsonl"));
    }
    // A port another program holds.
    httplib::Server other;
    // Binding is enough to hold the port, and it stays taken for as long as this object lives. The
    // server never needs to listen.
    const int taken = other.bind_to_any_port("127.0.0.1");
    ASSERT_GT(taken, 0);
    CliResult r = Run(Batch({"--serve", std::to_string(taken)}));
    // Code 1 and not 64: the options are valid, and it is the work of opening the port that
    // failed.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("cannot listen on 127.0.0.1:" + std::to_string(taken)));
}

// The page in a real browser: loaded during a simulated batch once the second sample is injected
// and its gradient under way, as a still picture (?snapshot=1: the events so far, not followed).
TEST_F(LivePageTest, TheBrowserShowsTheSecondInjectionAndItsTrace) {
    const std::string browser = Browser();
    if (browser.empty())
        GTEST_SKIP() << "no headless browser: install Debian's chromium (make test does, as root)";
    // A third of the usual speed of 60, so that the second sample is still being worked on while
    // the browser starts and loads the page.
    auto run = Start(Batch({"--json", "--serve", "0"}, "20"));
    const int port = PortOf(*run);
    ASSERT_GT(port, 0);
    // The second sample acquiring with a few status reads of its gradient.
    static const std::regex acquiring2(
        R"re("event":"status","time":"[^"]*","t":[0-9.]+,"sample":2,"acquiring":true)re");
    ASSERT_TRUE(WaitFor(
        [&] {
            // A text that is not expected in the output, so this serves as a pause of up to 100 ms
            // between looks. Its result is not used.
            run->WaitForOutput("\x01never", std::chrono::milliseconds(100));
            // The copy needs a name, because the regex iterators point into it while the matches
            // are counted.
            const std::string out = run->Out();
            auto begin = std::sregex_iterator(out.begin(), out.end(), acquiring2);
            // Three status reads give the measured curve enough points to be drawn as a line.
            return std::distance(begin, std::sregex_iterator()) >= 3;
        },
        std::chrono::seconds(120)))
        << run->Out();

    const std::filesystem::path profile = Home() / "browser-profile";
    const std::filesystem::path shot = Home() / "live.png";
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?snapshot=1";
    // The time budget is in virtual milliseconds: the browser lets the page's timers run ahead for
    // that long and then writes its result, without waiting for real time to pass.
    std::vector<std::string> common = {"--headless",
                                       "--disable-gpu",
                                       "--disable-quic",
                                       "--no-first-run",
                                       "--disable-background-networking",
                                       "--disable-component-update",
                                       "--disable-sync",
                                       "--hide-scrollbars",
                                       "--window-size=1400,1100",
                                       "--virtual-time-budget=15000"};
    if (::geteuid() == 0) common.push_back("--no-sandbox");  // the sandbox refuses to run as root
    // Runs the browser once to its end. Each call has a profile folder of its own, so the second
    // browser does not meet the lock or the state of the first.
    auto browse = [&](const std::string& what, const std::string& dir) {
        std::vector<std::string> args = common;
        args.push_back("--user-data-dir=" + (profile / dir).string());
        args.push_back(what);
        args.push_back(url);
        CliOptions options;
        options.home = Home();
        options.workingDir = Home();
        options.deadline = std::chrono::seconds(90);
        CliProcess process(browser, args, options);
        return process.Wait();
    };

    // Writes the page to standard output as it stands after its scripts have run, so the checks
    // below see what the scripts built and not the source that was served.
    const CliResult dom = browse("--dump-dom", "dom");
    ASSERT_FALSE(dom.timedOut) << dom.err;
    ASSERT_EQ(dom.exitCode, 0) << dom.err;
    const std::string& html = dom.out;
    EXPECT_THAT(html, HasSubstr("data-snapshot=\"yes\""));
    std::smatch row;
    // Relies on data-state coming directly after data-sample. The whole tag is kept as row[0] and
    // the state as row[1].
    ASSERT_TRUE(
        std::regex_search(html, row, std::regex(R"re(<tr data-sample="2" data-state="([a-z]+)"[^>]*>)re")))
        << html;
    EXPECT_THAT(row[0].str(), HasSubstr("data-injected=\"yes\""));
    EXPECT_THAT(row[0].str(), HasSubstr("data-current=\"yes\""));
    // Two states are accepted because the batch goes on while the browser starts.
    EXPECT_TRUE(row[1] == "injected" || row[1] == "acquiring") << row[1];
    EXPECT_THAT(html, HasSubstr("<div id=\"gradient\" data-sample=\"2\">"));
    // The trace drawn: the measured flow as a line of at least two points.
    std::smatch trace;
    ASSERT_TRUE(std::regex_search(
        html, trace, std::regex(R"re(<polyline points="([^"]*)"[^>]*data-series="measured flow")re")))
        << html;
    // The points of a polyline are pairs separated by spaces, as in "0,5 10,7", so one space is
    // enough to prove two points.
    EXPECT_NE(trace[1].str().find(' '), std::string::npos) << trace[1];
    EXPECT_THAT(html, HasSubstr("data-mark=\"1,1:A2\""));  // the bed with the current vial

    const CliResult picture = browse("--screenshot=" + shot.string(), "shot");
    ASSERT_FALSE(picture.timedOut) << picture.err;
    EXPECT_EQ(picture.exitCode, 0) << picture.err;
    const std::string png = ReadAll(shot);
    ASSERT_GT(png.size(), 10000u);
    // The eight bytes that open every PNG file. The length is given so that exactly these bytes
    // are compared.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    run->Signal(SIGINT);
    CliResult r = run->Wait();
    EXPECT_EQ(r.exitCode, 130) << r.err;
}

// The bed pictures as a browser lays out their text: for every built-in layout, with the rinse
// stations and injection ports where the simulated installation puts them (on plates 1,1 and
// 2,1 of the microtiter bed) and two vials marked, no label covers another label, a well, a mark
// or a station.
TEST_F(LivePageTest, TheBrowserFindsNoLabelOfABedPictureCoveringAnything) {
    const std::string browser = Browser();
    if (browser.empty())
        GTEST_SKIP() << "no headless browser: install Debian's chromium (make test does, as root)";
    // Has to come before the pictures are made, because the stations are drawn from these
    // settings.
    PlaceStationsAsTheSimulatorDoes();
    // Puts the built-in layouts in place, so that the show commands below can find them by name.
    ASSERT_EQ(Run({"layout", "defaults"}).exitCode, 0);
    std::string page = "<!DOCTYPE html><html><body>\n";
    for (const char* layout :
         {"Six Position Microtiter", "Code 600 Bed Layout", "Code 618 Bed Layout", "Code 619 Bed Layout",
          "Code 616 Bed Layout", "Code 612 Bed Layout", "Six Position HP 54 Vial", "Code 736 H Bed Layout"}) {
        const std::filesystem::path file = Home() / (std::string(layout) + ".svg");
        CliResult r = Run(
            {"layout", "show", layout, "--svg", "-o", file.string(), "--mark", "1,1:A2", "--mark", "1,1:B1"});
        ASSERT_EQ(r.exitCode, 0) << layout << ": " << r.err;
        std::string svg = ReadAll(file);
        // Drops whatever comes before the svg element, such as an XML declaration, which has no
        // place inside an HTML page.
        svg.erase(0, svg.find("<svg"));
        page += "<div data-layout=\"" + std::string(layout) + "\">" + svg + "</div>\n";
    }
    // The script compares every label with the labels after it, so each pair is tested once, and
    // then with circles and stations. For a circle it takes the point of the label's box nearest
    // to the centre. A box from 0 to 10 across and 0 to 4 down, with a circle of radius 4 at 13,2,
    // has its nearest point at 10,2. The distance is 3, less than 4, so it is a problem. The
    // margin of 0.01 lets shapes touch. The findings go into a pre element, which the test reads
    // back.
    page += R"js(<script>
const problems = [];
let texts = 0;
const cover = (a, b) => a.x + 0.01 < b.x + b.width && b.x + 0.01 < a.x + a.width &&
                        a.y + 0.01 < b.y + b.height && b.y + 0.01 < a.y + a.height;
// The ink of a text as the browser draws it in the font it chose: the line box of getBBox() holds
// the font's whole line height, which says nothing about what a reader sees covered.
const context = document.createElement("canvas").getContext("2d");
const ink = t => {
  const style = getComputedStyle(t);
  context.font = style.fontWeight + " " + style.fontSize + " " + style.fontFamily;
  const m = context.measureText(t.textContent);
  const x = +t.getAttribute("x"), y = +t.getAttribute("y"), anchor = t.getAttribute("text-anchor");
  const start = anchor === "middle" ? x - m.width / 2 : anchor === "end" ? x - m.width : x;
  return { x: start - m.actualBoundingBoxLeft, y: y - m.actualBoundingBoxAscent,
           width: m.actualBoundingBoxLeft + m.actualBoundingBoxRight,
           height: m.actualBoundingBoxAscent + m.actualBoundingBoxDescent };
};
for (const div of document.querySelectorAll("div[data-layout]")) {
  const name = div.dataset.layout;
  const labels = [...div.querySelectorAll("text")].map(t => ({ text: t.textContent, box: ink(t) }));
  texts += labels.length;
  const circles = [...div.querySelectorAll("circle")].map(c => ({
    x: +c.getAttribute("cx"), y: +c.getAttribute("cy"), r: +c.getAttribute("r"),
    what: c.getAttribute("data-ref") || c.getAttribute("data-mark") }));
  const stations = [...div.querySelectorAll("rect[data-fixture]")].map(r => ({
    box: r.getBBox(), what: r.getAttribute("data-fixture") }));
  labels.forEach((a, i) => {
    labels.slice(i + 1).forEach(b => { if (cover(a.box, b.box)) problems.push(name + ": " + a.text + " / " + b.text); });
    for (const c of circles) {
      const x = Math.min(Math.max(c.x, a.box.x), a.box.x + a.box.width);
      const y = Math.min(Math.max(c.y, a.box.y), a.box.y + a.box.height);
      if (Math.hypot(x - c.x, y - c.y) + 0.01 < c.r) problems.push(name + ": " + a.text + " / circle " + c.what);
    }
    for (const s of stations) if (cover(a.box, s.box)) problems.push(name + ": " + a.text + " / " + s.what);
  });
}
const pre = document.createElement("pre");
pre.id = "result";
pre.dataset.texts = texts;
pre.dataset.problems = problems.length;
pre.textContent = problems.join(" | ");
document.body.appendChild(pre);
</script></body></html>
)js";
    const std::filesystem::path html = Home() / "pictures.html";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the browser opens it.
    std::ofstream(html) << page;

    // The page is opened from disk, so this test needs no ostrel server.
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + (Home() / "browser-profile").string(),
                                     "--dump-dom",
                                     "file://" + html.string()};
    if (::geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
    CliOptions options;
    options.home = Home();
    options.workingDir = Home();
    options.deadline = std::chrono::seconds(90);
    CliProcess process(browser, args, options);
    const CliResult dom = process.Wait();
    ASSERT_FALSE(dom.timedOut) << dom.err;
    ASSERT_EQ(dom.exitCode, 0) << dom.err;
    std::smatch result;
    // The attributes are expected in the order in which the script sets them. The script's own
    // source is part of the dump too, but it holds no pre tag written out like this and can't
    // match.
    ASSERT_TRUE(std::regex_search(
        dom.out, result,
        std::regex(R"re(<pre id="result" data-texts="([0-9]+)" data-problems="([0-9]+)">([^<]*)</pre>)re")))
        << dom.out.substr(0, 2000);
    // At least 161 labels, a little over 20 for each of the 8 layouts. Without this check,
    // pictures that came out empty would pass with no problems found.
    EXPECT_GT(std::stoi(result[1]), 8 * 20) << "the pictures' labels were not measured";
    // When this fails, the message lists each pair that overlaps, with the name of its layout.
    EXPECT_EQ(result[2], "0") << result[3];
}

// The page followed live: opened as the batch starts, it stays open through the batch (the
// browser keeps it until the stream ends with the run) and shows the end as it came.
TEST_F(LivePageTest, TheBrowserFollowsTheBatchToItsEnd) {
    const std::string browser = Browser();
    if (browser.empty())
        GTEST_SKIP() << "no headless browser: install Debian's chromium (make test does, as root)";
    auto run = Start(Batch({"--json", "--serve", "0"}));
    const int port = PortOf(*run);
    ASSERT_GT(port, 0);
    // An injection already in the output would mean that the browser could no longer see the batch
    // from its start, and the test would prove less than it claims.
    EXPECT_EQ(run->Out().find(R"("event":"injected")"), std::string::npos) << "opened too late to follow";
    // The budget is 40 times that of the still picture, 600000 against 15000, because this page
    // has to stay open until the batch has ended.
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--virtual-time-budget=600000",
                                     "--user-data-dir=" + (Home() / "browser-profile").string(),
                                     "--dump-dom",
                                     "http://127.0.0.1:" + std::to_string(port) + "/"};
    if (::geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
    CliOptions options;
    options.home = Home();
    options.workingDir = Home();
    options.deadline = std::chrono::seconds(150);
    CliProcess process(browser, args, options);
    // The browser is waited for first, as it finishes after the stream has closed. Its limit of
    // 150 seconds is below the 180 of the run, so a page that hangs is reported as the browser's
    // timeout.
    const CliResult dom = process.Wait();
    CliResult r = run->Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_FALSE(dom.timedOut) << dom.err;
    ASSERT_EQ(dom.exitCode, 0) << dom.err;
    const std::string& html = dom.out;
    // The closing text is the batch's own exit message, so the page must have received the last
    // event and not just lost its connection.
    EXPECT_THAT(
        html, HasSubstr("<span id=\"state\" data-state=\"done\">done: batch done: 3 of 3 samples injected"));
    // Every row has to reach its final state, which shows that no event for an earlier sample was
    // missed on the way.
    for (int n = 1; n <= 3; ++n) {
        std::smatch row;
        const std::regex pattern("<tr data-sample=\"" + std::to_string(n) + "\"[^>]*>");
        ASSERT_TRUE(std::regex_search(html, row, pattern)) << n;
        EXPECT_THAT(row[0].str(), HasSubstr("data-state=\"done\""));
        EXPECT_THAT(row[0].str(), HasSubstr("data-injected=\"yes\""));
    }
    // The page moves on with the batch, so at the end the curve and the marked vial belong to the
    // third sample.
    EXPECT_THAT(html, HasSubstr("<div id=\"gradient\" data-sample=\"3\">"));
    EXPECT_THAT(html, HasSubstr("data-series=\"measured flow\""));
    EXPECT_THAT(html, HasSubstr("data-mark=\"1,1:A3\""));
}

}  // namespace
}  // namespace ostrel::test
