// Publishing from the command line against a real mosquitto: a simulated batch's events on the
// broker byte for byte as --json prints them, the retained status and online, the last will of a
// killed run, a broker killed and started again mid-run, a refused login, the registry's broker
// and stack name, dropped events in the report, and `ostrel fleet` over two stacks at once (as a
// table and as a page in a headless browser).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>

#include "apps/cli_fixture.h"
#include "fleet/broker_fixture.h"
#include "fleet/stack_status.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The installation's fleet settings as a registry file of its own home.
void WriteFleetRegistry(const std::filesystem::path& home,
                        const std::vector<std::pair<std::string, std::string>>& values) {
    // The folder may not exist yet (the two-stack test passes homes named alpha and beta), and an
    // ofstream creates only the file, never its parent folder. A folder that is already there is
    // left as it is.
    std::filesystem::create_directories(home);
    std::ofstream reg(home / "registry.reg");
    // Opening the stream empties an existing file, so a test passes all its values in one call; a
    // second call for the same home would replace the first one's. The format wants the version
    // line, an empty line and the key in brackets before any value.
    reg << "Windows Registry Editor Version "
           "5.00\n\n[HKEY_LOCAL_MACHINE\\Inlets\\InletKernel\\Ostrel\\Fleet]\n";
    for (const auto& [name, value] : values) {
        // The prefix decides the value's type: "dword:0000000a" goes in unquoted and is a number,
        // while "lcms-6" is put in quotes and is a string. Nothing is escaped, so callers pass
        // values without quotes or backslashes.
        if (value.rfind("dword:", 0) == 0)
            reg << "\"" << name << "\"=" << value << "\n";
        else
            reg << "\"" << name << "\"=\"" << value << "\"\n";
    }
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". The warnings counted in these tests cannot overlap themselves, so there the
// result is the plain number of occurrences.
size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Takes the first of these paths that this user may execute. An empty result means no browser, and
// the caller then leaves out its page check instead of failing.
std::string Browser() {
    for (const char* path :
         {"/usr/bin/chromium", "/usr/bin/chromium-headless-shell", "/usr/bin/chromium-browser"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

// Settings reach a run through its home: a test writes registry.reg into a folder with
// WriteFleetRegistry and then starts the program with that folder as its home. Separate homes are
// what let one test run two differently named stacks side by side.
class FleetCommandsTest : public CliTest {
  protected:
    // A skip in SetUp keeps the test's body from running, so a machine without mosquitto reports
    // these tests as skipped and not as failed.
    void SetUp() override {
        if (!HaveMosquitto())
            GTEST_SKIP() << "no mosquitto: install Debian's mosquitto (make test does, as root)";
    }
    // The extra arguments follow the fixed ones. Tests that must act while the batch is still
    // going pass "20" as the speed in place of the default.
    std::vector<std::string> Batch(std::vector<std::string> extra, const char* speed = "60") const {
        std::vector<std::string> args = {"run",        ExampleFile("batch/three_samples.csv"),
                                         "--simulate", ExampleFile("sim/batch.json"),
                                         "--speed",    speed};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Returns while the program is still running, so the caller can signal it or read its output,
    // and must call Wait itself to get the exit code.
    std::unique_ptr<CliProcess> Start(const std::vector<std::string>& args,
                                      const std::filesystem::path& home) {
        CliOptions options;
        options.home = home;
        options.workingDir = home;
        // Has to be well above the 90 seconds that tests allow for the first injection, since the
        // run goes on after it.
        options.deadline = std::chrono::seconds(180);
        return std::make_unique<CliProcess>(kOstrelBin, args, options);
    }
    CliResult RunIn(const std::filesystem::path& home, const std::vector<std::string>& args) {
        CliOptions options;
        options.home = home;
        options.workingDir = home;
        options.deadline = std::chrono::seconds(180);
        return RunOstrel(args, options);
    }
};

TEST_F(FleetCommandsTest, ABatchPublishesEveryEventInOrderExactlyAsJsonPrintsIt) {
    // Declared before the recorders so that it is destroyed after them: they disconnect while the
    // broker is still up.
    TestBroker broker(Home() / "broker");
    ASSERT_TRUE(broker.Start());
    TopicRecorder recorder;
    // Subscribe returns true only after the broker has granted the filter, so the recorder is in
    // place before the run publishes its first event. MQTT does not deliver a message that was not
    // retained to someone who subscribes later.
    ASSERT_TRUE(recorder.Subscribe(broker.Port(), "lab/#"));
    // The stack name becomes the topic level after the prefix: "lab" and "lcms-1" give
    // lab/lcms-1/events.
    WriteFleetRegistry(Home(), {{"Stack Name", "lcms-1"}});
    const CliResult r = Run(Batch({"--json", "--publish", broker.Url("lab")}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("warning")));

    // Keeps just the JSON lines of the output, in order. Their positions matter below: the line at
    // index i is compared with the event numbered i + 1.
    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);)
        if (!line.empty() && line[0] == '{') lines.push_back(line);
    // Guards what follows: front() and back() need a line to exist, and comparing two empty lists
    // would prove nothing.
    ASSERT_GT(lines.size(), 20u);
    const auto first = nlohmann::json::parse(lines.front());
    ASSERT_EQ(first["event"], "publishing");
    EXPECT_EQ(first["stack"], "lcms-1");
    const std::string run = first["run"];
    EXPECT_EQ(nlohmann::json::parse(lines.back())["event"], "exit");

    // Every line --json printed, in order, each once, with the run's id and its number.
    ASSERT_TRUE(WaitFor([&] { return recorder.On("lab/lcms-1/events").size() >= lines.size(); }));
    // On returns a copy, so the size check and the loop look at the same messages even if more
    // arrive. The wait above accepts extra messages; the equality then fails if a duplicate has
    // come in.
    const auto events = recorder.On("lab/lcms-1/events");
    ASSERT_EQ(events.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(events[i].payload, lines[i]) << i;
        EXPECT_EQ(events[i].run, run);
        EXPECT_EQ(events[i].seq, static_cast<long long>(i + 1));
    }

    // What a newcomer finds: the run's end, and the stack offline after it.
    TopicRecorder later;
    // The run is over, so this subscriber can only get what the broker retained. Each + stands for
    // exactly one level, which covers both lab/lcms-1/status and lab/lcms-1/online.
    ASSERT_TRUE(later.Subscribe(broker.Port(), "lab/+/+"));
    // Numbering starts at 1, so the last event's number equals the count of lines. Looking for it
    // makes sure the retained status is the one from the exit event and not an earlier one.
    ASSERT_TRUE(later.WaitForPayload("lab/lcms-1/status", "\"seq\":" + std::to_string(lines.size())));
    const auto status = fleet::StackStatus::FromJson(later.On("lab/lcms-1/status").back().payload);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, "done");
    EXPECT_EQ(status->kind, "batch");
    EXPECT_EQ(status->run, run);
    EXPECT_EQ(status->sample, 3);
    EXPECT_EQ(status->samples, 3);
    EXPECT_EQ(status->lastEvent, "exit");
    EXPECT_TRUE(status->pressure.has_value());
    ASSERT_TRUE(later.WaitForPayload("lab/lcms-1/online", "offline"));
    // The broker sets this flag on messages it delivers because of a new subscription, which shows
    // that the payload was stored and not just published at that moment.
    EXPECT_TRUE(later.On("lab/lcms-1/online").back().retain);
}

TEST_F(FleetCommandsTest, AKilledRunLeavesItsLastWillAndTheFleetMarksItLost) {
    TestBroker broker(Home() / "broker");
    ASSERT_TRUE(broker.Start());
    TopicRecorder recorder;
    ASSERT_TRUE(recorder.Subscribe(broker.Port(), "lab/#"));
    WriteFleetRegistry(Home(), {{"Stack Name", "lcms-2"}});
    auto run = Start(Batch({"--publish", broker.Url("lab")}, "20"), Home());
    ASSERT_TRUE(
        recorder.WaitForPayload("lab/lcms-2/events", "\"event\":\"injected\"", std::chrono::seconds(90)))
        << run->Out() << run->Err();
    // The search is by substring, but "offline" does not contain "online", so this can only match
    // the run's own announcement.
    ASSERT_TRUE(recorder.WaitForPayload("lab/lcms-2/online", "online"));
    // SIGKILL cannot be caught, so the process has no chance to say goodbye; the "offline" awaited
    // next has to come from the broker.
    run->Signal(SIGKILL);
    run->Wait();

    ASSERT_TRUE(recorder.WaitForPayload("lab/lcms-2/online", "offline"));  // the broker's will for it
    const CliResult fleet = Run({"fleet", "--broker", broker.Url("lab"), "--once"});
    ASSERT_EQ(fleet.exitCode, 0) << fleet.err;
    std::smatch row;
    // The row still says running, because the last status dates from before the kill; only the end
    // of the line tells that the stack is lost. The dot does not match a line break, so "lost"
    // must stand in the same row, as in "lcms-2 running 1 of 3 ... lost".
    ASSERT_TRUE(std::regex_search(fleet.out, row, std::regex(R"(lcms-2\s+running\s+\d of 3\s+.*\blost\n)")))
        << fleet.out;
}

TEST_F(FleetCommandsTest, ABrokerKilledMidRunAndStartedAgainGetsTheEventsAfterTheRestart) {
    TestBroker broker(Home() / "broker");
    ASSERT_TRUE(broker.Start());
    WriteFleetRegistry(Home(), {{"Stack Name", "lcms-3"}});
    auto run = Start(Batch({"--json", "--publish", broker.Url("lab")}, "20"), Home());
    {
        TopicRecorder before;
        ASSERT_TRUE(before.Subscribe(broker.Port(), "lab/lcms-3/events"));
        ASSERT_TRUE(
            before.WaitForPayload("lab/lcms-3/events", "\"event\":\"injected\"", std::chrono::seconds(90)));
    }
    // Kill waits for the process to end, so the port is free for the restart. The configuration
    // turns persistence off, so the new broker knows nothing of earlier messages or sessions.
    broker.Kill(SIGKILL);
    // The run must have noticed the loss before the broker returns; otherwise the outage might
    // pass unseen and the warning counted at the end would be missing.
    ASSERT_TRUE(WaitFor(
        [&] {
            run->WaitForOutput("\x01never", std::chrono::milliseconds(50));  // reads its output meanwhile
            return run->Err().find("the connection to the broker was lost") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << run->Err();
    // The port was fixed when the broker object was made, so the URL the run was given still
    // holds.
    ASSERT_TRUE(broker.Start());
    TopicRecorder after;
    ASSERT_TRUE(after.Subscribe(broker.Port(), "lab/lcms-3/events"));
    const CliResult r = run->Wait();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;  // the run ended normally

    // From the first event the new broker passed on, every event through the exit, in order.
    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);)
        if (!line.empty() && line[0] == '{') lines.push_back(line);
    ASSERT_TRUE(after.WaitForPayload("lab/lcms-3/events", "\"event\":\"exit\""));
    // The run may reconnect before this recorder has subscribed, so the first number seen is not
    // known in advance. Keeping only rising numbers turns 7, 8, 8, 9 into 7, 8, 9; a gap is kept
    // and fails the check below.
    std::vector<ReceivedMessage> got;
    long long last = 0;
    for (const auto& m : after.On("lab/lcms-3/events"))
        if (m.seq > last) got.push_back(m), last = m.seq;  // a reconnect may bring a duplicate
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(static_cast<size_t>(got.back().seq), lines.size());
    // With a first number of 7, the fourth message must be 10, and number 7 must equal lines[6].
    // The numbers rise and the last equals lines.size(), so no index runs past the end.
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].seq, got.front().seq + static_cast<long long>(i));
        EXPECT_EQ(got[i].payload, lines[static_cast<size_t>(got[i].seq) - 1]);
    }
    // One warning for the outage, on standard error.
    EXPECT_EQ(Count(r.err, "warning: publishing to"), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr("the run goes on"));
}

TEST_F(FleetCommandsTest, ARefusedLoginIsOneWarningAndTheRunGoesOn) {
    TestBroker broker(Home() / "broker", "lab-user", "Correct-Horse-11");
    ASSERT_TRUE(broker.Start());
    // The broker was given a user, so it refuses anonymous clients, and this password differs from
    // the one it knows.
    WriteFleetRegistry(Home(),
                       {{"Stack Name", "lcms-4"}, {"User", "lab-user"}, {"Password", "Wrong-Battery-22"}});
    const CliResult r = Run(Batch({"--publish", broker.Url("lab")}));
    // Failing to publish must not change the run's own result, so the exit code stays 0 and the
    // pumps are still shut down as usual.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Autosampler stopped, pumps stopped and unlocked, port closed."));
    EXPECT_EQ(Count(r.err, "refused the login"), 1u) << r.err;
    EXPECT_THAT(r.Both(), Not(HasSubstr("Wrong-Battery-22")));
    EXPECT_THAT(r.Both(), Not(HasSubstr("Correct-Horse-11")));
}

TEST_F(FleetCommandsTest, TheRightLoginFromACredentialsFilePublishes) {
    TestBroker broker(Home() / "broker", "lab-user", "Correct-Horse-11");
    ASSERT_TRUE(broker.Start());
    const std::string file =
        WriteFile("broker-login", "# the lab's broker\nuser=lab-user\npassword=Correct-Horse-11\n");
    // Sets exactly mode 0600, whatever the umask gave the new file.
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The registry holds only the path here; user and password stand in the file alone.
    WriteFleetRegistry(Home(), {{"Stack Name", "lcms-5"}, {"Credentials File", file}});
    TopicRecorder recorder;
    // The recorder has to log in as well, since this broker takes no anonymous clients.
    ASSERT_TRUE(recorder.Subscribe(broker.Port(), "lab/#", "lab-user", "Correct-Horse-11"));
    const CliResult r = Run({"pump", "run", ExampleFile("batch/lcms_short.json"), "--simulate",
                             ExampleFile("sim/batch.json"), "--speed", "60", "--publish", broker.Url("lab")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("warning")));
    // The recorder receives on its own thread, so the last messages may arrive after the program
    // has ended; hence a wait and not an immediate look.
    ASSERT_TRUE(recorder.WaitForPayload("lab/lcms-5/events", "\"event\":\"run_end\""));
    EXPECT_TRUE(recorder.WaitForPayload("lab/lcms-5/status", "\"kind\":\"pump\""));
    EXPECT_THAT(r.Both(), Not(HasSubstr("Correct-Horse-11")));
}

TEST_F(FleetCommandsTest, AnInjectionPublishesItsStatusWithoutJson) {
    TestBroker broker(Home() / "broker");
    ASSERT_TRUE(broker.Start());
    TopicRecorder recorder;
    ASSERT_TRUE(recorder.Subscribe(broker.Port(), "lab/#"));
    WriteFleetRegistry(Home(), {{"Stack Name", "lcms-7"}});
    const CliResult r =
        Run({"autosampler", "inject", "1,1:A1", ExampleFile("methods/autosampler_inject.json"), "--simulate",
             ExampleFile("sim/autosampler.json"), "--publish", broker.Url("lab")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("{\"event\"")));  // the terminal's output stays as it is
    ASSERT_TRUE(recorder.WaitForPayload("lab/lcms-7/events", "\"event\":\"exit\""));
    const auto events = recorder.On("lab/lcms-7/events");
    // Asks for at least two events of this command, so a single message at the start or the end
    // would not be enough.
    EXPECT_GT(std::count_if(events.begin(), events.end(),
                            [](const ReceivedMessage& m) {
                                return m.payload.find("\"command\":\"inject\"") != std::string::npos;
                            }),
              1);
    ASSERT_TRUE(recorder.WaitForPayload("lab/lcms-7/status", "\"state\":\"done\""));
    EXPECT_THAT(recorder.On("lab/lcms-7/status").back().payload, HasSubstr("\"kind\":\"inject\""));
}

TEST_F(FleetCommandsTest, DroppedEventsAreCountedInTheReport) {
    // A broker that is never there and a queue of ten: the batch goes on, the report says how many went.
    const int port = FreePort();
    // The dword is hexadecimal: 0000000a is 10, the figure the warning on standard error must
    // name.
    WriteFleetRegistry(Home(), {{"Stack Name", "lcms-6"}, {"Queue Limit", "dword:0000000a"}});
    const std::filesystem::path report = Home() / "report.md";
    const CliResult r = Run(Batch(
        {"--publish", "mqtt://127.0.0.1:" + std::to_string(port) + "/lab", "--report", report.string()}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("the broker cannot be reached"));
    std::smatch m;
    const std::string text = ReadAll(report);
    ASSERT_TRUE(std::regex_search(
        text, m,
        std::regex(
            R"(- Warning: publishing to mqtt://127\.0\.0\.1:\d+/lab: (\d+) events were dropped while the broker was away)")))
        << text;
    // The exact count is left open. The same batch prints more than 20 events in the first test,
    // so with 10 held in the queue at least 21 - 10 = 11 are dropped.
    EXPECT_GT(std::stoi(m[1]), 10);
    EXPECT_THAT(r.err, HasSubstr("events were dropped while the broker was away (the queue holds 10)"));
}

TEST_F(FleetCommandsTest, TheRegistrysBrokerMakesEveryRunPublishAndTheFleetShowsTwoStacksAtOnce) {
    TestBroker broker(Home() / "broker");
    ASSERT_TRUE(broker.Start());
    TopicRecorder recorder;
    ASSERT_TRUE(recorder.Subscribe(broker.Port(), "lab/#"));
    // Both stacks publish under the same prefix and differ only in the name from their own
    // registry. Writing the registry also creates each folder, which must exist before it can be a
    // run's working directory.
    const std::filesystem::path alpha = Home() / "alpha", beta = Home() / "beta";
    WriteFleetRegistry(alpha, {{"Broker", broker.Url("lab")}, {"Stack Name", "alpha"}});
    WriteFleetRegistry(beta, {{"Broker", broker.Url("lab")}, {"Stack Name", "beta"}});
    auto a = Start(Batch({}, "20"), alpha);  // no --publish: the registry says where
    auto b = Start(Batch({}, "20"), beta);
    // Waiting for one stack after the other loses nothing: the recorder keeps every message, so
    // beta's injection is found even if it came while alpha's was awaited.
    for (const char* stack : {"alpha", "beta"})
        ASSERT_TRUE(recorder.WaitForPayload(std::string("lab/") + stack + "/events", "\"event\":\"injected\"",
                                            std::chrono::seconds(90)))
            << stack << a->Err() << b->Err();

    // No registry is written for Home() itself in this test, so the broker has to be given on the
    // command line.
    const CliResult fleet = Run({"fleet", "--broker", broker.Url("lab"), "--once"});
    ASSERT_EQ(fleet.exitCode, 0) << fleet.err;
    EXPECT_THAT(fleet.out, HasSubstr("STACK"));
    // The leading line break ties the name to the start of a row below the header. The pressure
    // needs one decimal, such as "212.4 bar", followed by another word.
    EXPECT_TRUE(
        std::regex_search(fleet.out, std::regex(R"(\nalpha\s+running\s+\d of 3\s+\d+\.\d bar\s+\w+)")))
        << fleet.out;
    EXPECT_TRUE(std::regex_search(fleet.out, std::regex(R"(\nbeta\s+running\s+\d of 3\s+\d+\.\d bar\s+\w+)")))
        << fleet.out;

    // The page shows them as well, in a headless browser.
    const std::string browser = Browser();
    if (!browser.empty()) {
        // Port 0 leaves the choice of a port to the program, so the test reads the real one from
        // the line it prints.
        auto page =
            Start({"fleet", "--broker", broker.Url("lab"), "--serve", "0", "--seconds", "120"}, Home());
        ASSERT_TRUE(page->WaitForOutput("Fleet page: http://127.0.0.1:", std::chrono::seconds(30)))
            << page->Err();
        std::smatch port;
        // The text awaited above ends just before the port number. Waiting for the closing slash
        // and line break makes sure all its digits have arrived.
        ASSERT_TRUE(page->WaitForOutput("/\n", std::chrono::seconds(5)));
        // A named copy is needed because the match results point into the searched string, and
        // port[1] is read further down.
        const std::string out = page->Out();
        ASSERT_TRUE(std::regex_search(out, port, std::regex(R"(Fleet page: http://127\.0\.0\.1:(\d+)/)")));
        // --dump-dom prints the page as it stands after its scripts have run, and the virtual time
        // budget, in milliseconds, gives them time to fill the table. The profile folder lies in
        // the test's home, apart from any real one.
        std::vector<std::string> args = {"--headless",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--virtual-time-budget=5000",
                                         "--user-data-dir=" + (Home() / "browser").string(),
                                         "--dump-dom",
                                         "http://127.0.0.1:" + port[1].str() + "/"};
        // Chromium refuses to start as root with its sandbox on.
        if (::geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
        CliOptions options;
        options.home = Home();
        options.workingDir = Home();
        options.deadline = std::chrono::seconds(90);
        const CliResult dom = CliProcess(browser, args, options).Wait();
        ASSERT_EQ(dom.exitCode, 0) << dom.err;
        EXPECT_THAT(dom.out, HasSubstr("<tr data-stack=\"alpha\""));
        EXPECT_THAT(dom.out, HasSubstr("<tr data-stack=\"beta\""));
        // An interrupt is the normal way to end the page before its 120 seconds are up, so it must
        // exit with 0.
        page->Signal(SIGINT);
        EXPECT_EQ(page->Wait().exitCode, 0);
    }
    // Awaited only now because the table above must show both stacks as running.
    EXPECT_EQ(a->Wait().exitCode, 0);
    EXPECT_EQ(b->Wait().exitCode, 0);
}

TEST_F(FleetCommandsTest, BrokerUrlsThatCannotBeUsedAreRefusedBeforeAnythingStarts) {
    // Each URL breaks one rule: another scheme, no prefix, an empty prefix, a login inside the
    // URL, port 0, a port above 65535, a wildcard in the prefix, and an empty level within it.
    for (const char* url :
         {"http://broker/lab", "mqtt://broker", "mqtt://broker/", "mqtt://user:pw@broker/lab",
          "mqtt://broker:0/lab", "mqtt://broker:99999/lab", "mqtt://broker/la+b", "mqtt://broker/a//b"}) {
        const CliResult r = Run(Batch({"--publish", url}));
        EXPECT_EQ(r.exitCode, 64) << url << r.err;
        EXPECT_THAT(r.err, HasSubstr("--publish")) << url;
        // This text on standard output would mean the simulation had already been set up before
        // the URL was checked.
        EXPECT_THAT(r.out, Not(HasSubstr("Simulated installation"))) << url;
    }
    EXPECT_EQ(Run({"fleet"}).exitCode, 64);  // no broker given nor configured
}

}  // namespace
}  // namespace ostrel::test
