// The fleet's pieces without a broker: broker URLs and stack names, the credentials file, the
// status folded from a run's events, the watcher dropping duplicates, the table's marks, and the
// report's notes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fleet/broker_url.h"
#include "fleet/fleet_config.h"
#include "fleet/fleet_table.h"
#include "fleet/fleet_watcher.h"
#include "fleet/stack_status.h"
#include "run/batch_report.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;

TEST(BrokerUrl, ReadsHostPortPrefixAndTls) {
    struct Case {
        const char* text;
        bool tls;
        const char* host;
        int port;
        const char* prefix;
    };
    for (const Case& c : std::vector<Case>{
             {"mqtt://broker.lab/ostrel", false, "broker.lab", 1883, "ostrel"},
             {"mqtts://broker.lab/ostrel", true, "broker.lab", 8883, "ostrel"},
             {"mqtt://10.0.0.5:11883/lab/lcms", false, "10.0.0.5", 11883, "lab/lcms"},
             {"mqtt://[::1]:1884/lab", false, "::1", 1884, "lab"},
             {"mqtts://[fe80::1]/x", true, "fe80::1", 8883, "x"},
         }) {
        fleet::BrokerUrl url;
        std::string why;
        ASSERT_TRUE(fleet::ParseBrokerUrl(c.text, url, why)) << c.text << ": " << why;
        EXPECT_EQ(url.tls, c.tls) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.prefix, c.prefix) << c.text;
    }
    fleet::BrokerUrl url;
    std::string why;
    ASSERT_TRUE(fleet::ParseBrokerUrl("mqtt://[::1]:1884/lab", url, why));
    EXPECT_EQ(url.Text(), "mqtt://[::1]:1884/lab");
    EXPECT_EQ(fleet::EventsTopic(url, "s1"), "lab/s1/events");
    EXPECT_EQ(fleet::StatusTopic(url, "s1"), "lab/s1/status");
    EXPECT_EQ(fleet::OnlineTopic(url, "s1"), "lab/s1/online");
}

TEST(BrokerUrl, RefusesWhatCannotBeUsedAndSaysWhy) {
    struct Case {
        const char* text;
        const char* why;
    };
    for (const Case& c : std::vector<Case>{
             {"tcp://broker/lab", "not a broker URL"},
             {"mqtt://broker", "no topic prefix"},
             {"mqtt://broker/", "no topic prefix"},
             {"mqtt://lab:secret@broker/lab", "carries no user or password"},
             {"mqtt://:1883/lab", "no broker host"},
             {"mqtt://broker:/lab", "the port must be"},
             {"mqtt://broker:0/lab", "the port must be"},
             {"mqtt://broker:65536/lab", "the port must be"},
             {"mqtt://broker:12ab/lab", "the port must be"},
             {"mqtt://broker/lab/#", "wildcard"},
             {"mqtt://broker/+/x", "wildcard"},
             {"mqtt://broker/a//b", "empty level"},
             {"mqtt://broker/a/", "empty level"},
             {"mqtt://::1/lab", "in brackets"},
             {"mqtt://[::1/lab", "closing ']'"},
         }) {
        fleet::BrokerUrl url;
        std::string why;
        EXPECT_FALSE(fleet::ParseBrokerUrl(c.text, url, why)) << c.text;
        EXPECT_THAT(why, HasSubstr(c.why)) << c.text;
        EXPECT_EQ(why.find("secret"), std::string::npos) << why;
    }
}

TEST(StackName, IsOneTopicLevel) {
    std::string why;
    EXPECT_TRUE(fleet::CheckStackName("lcms-2.room-114", why));
    for (const char* bad : {"", "a/b", "a+b", "a#", "tab\there"})
        EXPECT_FALSE(fleet::CheckStackName(bad, why)) << bad;
    EXPECT_FALSE(fleet::CheckStackName(std::string(65, 'x'), why));
    EXPECT_TRUE(fleet::CheckStackName(fleet::HostStackName(), why)) << why;
}

TEST(Credentials, AFileGivesUserAndPasswordAndNeverQuotesALine) {
    fleet::Credentials c;
    std::string why;
    ASSERT_TRUE(fleet::ParseCredentials("# broker\n user = lab \npassword=s3cr=t\n", c, why)) << why;
    EXPECT_EQ(c.user, "lab");
    EXPECT_EQ(c.password, "s3cr=t");
    EXPECT_FALSE(fleet::ParseCredentials("password=only\n", c, why));
    EXPECT_THAT(why, HasSubstr("no \"user=...\" line"));
    EXPECT_FALSE(fleet::ParseCredentials("user=lab\nhunter2\n", c, why));
    EXPECT_THAT(why, HasSubstr("line 2"));
    EXPECT_EQ(why.find("hunter2"), std::string::npos);
}

BatchEvent Event(const std::string& name, int sample, nlohmann::json data) {
    BatchEvent e;
    e.event = name;
    e.time = "2026-12-31T09:00:00";
    e.sample = sample;
    e.data = std::move(data);
    return e;
}

TEST(StackStatus, FoldsABatchAndAPumpRun) {
    fleet::StackStatus s;
    EXPECT_EQ(s.state, "starting");
    s.Apply(Event("batch_start", 0, {{"samples", 4}}), 1);
    EXPECT_EQ(s.state, "running");
    EXPECT_EQ(s.samples, 4);
    s.Apply(Event("sample_start", 2, {{"count", 4}, {"index", 2}}), 2);
    s.Apply(Event("status", 2, {{"pump", {{"pressure", 123.5}, {"flow", 0.4}}}, {"error", ""}}), 3);
    EXPECT_EQ(s.sample, 2);
    ASSERT_TRUE(s.pressure);
    EXPECT_DOUBLE_EQ(*s.pressure, 123.5);
    s.Apply(Event("error", 2, {{"source", "pumps"}, {"text", "System Over Pressure."}}), 4);
    s.Apply(Event("batch_end", 0, {{"outcome", "failed"}, {"error", "System Over Pressure."}}), 5);
    EXPECT_EQ(s.state, "failed");
    EXPECT_TRUE(s.Ended());
    EXPECT_EQ(s.error, "System Over Pressure.");
    EXPECT_EQ(s.seq, 5u);
    EXPECT_EQ(s.lastEvent, "batch_end");
    const auto back = fleet::StackStatus::FromJson(s.ToJson().dump());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ToJson(), s.ToJson());

    fleet::StackStatus pump;
    pump.Apply(Event("run_start", 0, {{"method", "grad20"}}), 1);
    pump.Apply(Event("status", 0, {{"pressure_bar", 84.0}, {"flow_ml_min", 1.0}}), 2);
    EXPECT_DOUBLE_EQ(*pump.pressure, 84.0);
    pump.Apply(Event("run_end", 0, {{"end", "finished"}, {"text", ""}}), 3);
    EXPECT_EQ(pump.state, "done");
    EXPECT_FALSE(fleet::StackStatus::FromJson("not json"));
    EXPECT_FALSE(fleet::StackStatus::FromJson("{\"state\":1}"));
}

class WatcherFold : public ::testing::Test {
  protected:
    WatcherFold() : m_watcher(Options(), nullptr) {}
    static fleet::WatcherOptions Options() {
        fleet::WatcherOptions o;
        std::string why;
        fleet::ParseBrokerUrl("mqtt://127.0.0.1/lab", o.broker, why);
        return o;
    }
    fleet::FleetWatcher m_watcher;  // never started: messages handed in by the test
};

TEST_F(WatcherFold, DropsDuplicatesByRunAndSequenceNumber) {
    const std::string sample = Event("sample_start", 1, {{"count", 2}}).ToJson();
    const std::string status = Event("status", 1, {{"pump", {{"pressure", 50.0}}}}).ToJson();
    m_watcher.Take("lab/s1/events", Event("batch_start", 0, {{"samples", 2}}).ToJson(), false, "r1", 1);
    m_watcher.Take("lab/s1/events", sample, false, "r1", 2);
    m_watcher.Take("lab/s1/events", sample, false, "r1", 2);  // again after a reconnect
    m_watcher.Take("lab/s1/events", status, false, "r1", 3);
    m_watcher.Take("lab/s1/events", status, false, "", 4);     // no run: not ours
    m_watcher.Take("lab/s1/events", status, false, "r1", {});  // no seq: not ours
    m_watcher.Take("lab/s1/events", "{broken", false, "r1", 9);
    m_watcher.Take("elsewhere/s1/events", status, false, "r1", 5);
    auto rows = m_watcher.Stacks();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].events, 3u);
    EXPECT_EQ(rows[0].duplicates, 1u);
    EXPECT_EQ(rows[0].status.seq, 3u);
    EXPECT_EQ(rows[0].status.samples, 2);

    // A retained status behind what the events showed is passed over; a new run starts afresh.
    fleet::StackStatus old;
    old.stack = "s1";
    old.run = "r1";
    old.seq = 1;
    old.state = "starting";
    m_watcher.Take("lab/s1/status", old.ToJson().dump(), true, "", {});
    EXPECT_EQ(m_watcher.Stacks()[0].status.state, "running");
    m_watcher.Take("lab/s1/events", Event("batch_start", 0, {{"samples", 5}}).ToJson(), false, "r2", 1);
    EXPECT_EQ(m_watcher.Stacks()[0].status.run, "r2");
    EXPECT_EQ(m_watcher.Stacks()[0].status.samples, 5);
    EXPECT_EQ(m_watcher.Stacks()[0].events, 1u);
    m_watcher.Take("lab/s1/online", "whatever", false, "", {});
    EXPECT_EQ(m_watcher.Stacks()[0].online, "");
}

TEST_F(WatcherFold, ShowsAThousandStacksAtMostAndOnlyItsOwnTopics) {
    for (int i = 0; i < 1005; ++i)
        m_watcher.Take("lab/s" + std::to_string(i) + "/online", "online", true, "", {});
    EXPECT_EQ(m_watcher.Stacks().size(), 1000u);
    m_watcher.Take("lab/s0/events", Event("batch_start", 0, {}).ToJson(), false, "r", 1);
    EXPECT_EQ(m_watcher.Stacks().front().events, 1u);  // those shown go on
    m_watcher.Take("lab/s0/commands", "{\"stop\":true}", false, "", {});
    m_watcher.Take("lab/s0/events/extra", "x", false, "r", 2);
    EXPECT_EQ(m_watcher.Stacks().size(), 1000u);
}

TEST(FleetTable, MarksStaleAndLostStacksButNotFinishedOnes) {
    auto row = [](const std::string& stack, const std::string& state, const std::string& online,
                  int64_t heardMs) {
        fleet::StackRow r;
        r.status.stack = stack;
        r.status.run = stack + "-run";
        r.status.state = state;
        r.status.lastEvent = "status";
        r.status.sample = 2;
        r.status.samples = 3;
        r.status.pressure = 97.25;
        r.online = online;
        r.heardMs = heardMs;
        return r;
    };
    const int64_t now = 10'000'000;
    const auto rows = fleet::ViewRows(
        {row("c-quiet", "running", "online", now - 200'000), row("a-fresh", "running", "online", now - 3'000),
         row("b-lost", "running", "offline", now - 1'000), row("d-done", "done", "offline", now - 9'000'000)},
        now, 90);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].stack, "a-fresh");
    EXPECT_EQ(rows[0].mark, "");
    EXPECT_EQ(rows[0].age, "3 s");
    EXPECT_EQ(rows[0].sample, "2 of 3");
    EXPECT_EQ(rows[0].pressure, "97.2 bar");
    EXPECT_EQ(rows[1].mark, "lost");
    EXPECT_EQ(rows[2].mark, "stale");
    EXPECT_EQ(rows[2].age, "3 min");
    EXPECT_EQ(rows[3].mark, "");
    EXPECT_EQ(rows[3].age, "2 h");
    const std::string table = fleet::RenderFleetTable(rows, "lab");
    EXPECT_THAT(table, HasSubstr("STACK    STATE    SAMPLE  PRESSURE  LAST EVENT  AGE"));
    EXPECT_THAT(table, HasSubstr("c-quiet  running  2 of 3  97.2 bar  status      3 min  stale\n"));
    EXPECT_EQ(fleet::RenderFleetTable({}, "lab"), "no stack has published under lab yet\n");
    EXPECT_EQ(fleet::RowsToJson(rows)[1]["mark"], "lost");
}

TEST(ReportNotes, FollowTheReportsOwnWarningsWhileTheirSourceIsThere) {
    BatchReport report;
    report.outcome = "done";
    report.warnings = {"the batch log could not be written: disk full"};
    const uint64_t id = ReportNotes::Add([] { return std::vector<std::string>{"12 events were dropped"}; });
    const std::string md = report.ToMarkdown();
    const size_t own = md.find("- Warning: the batch log could not be written");
    const size_t note = md.find("- Warning: 12 events were dropped");
    ASSERT_NE(own, std::string::npos);
    ASSERT_NE(note, std::string::npos);
    EXPECT_LT(own, note);
    ReportNotes::Remove(id);
    EXPECT_EQ(report.ToMarkdown().find("12 events were dropped"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::test
