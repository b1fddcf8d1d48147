// The publisher against a real mosquitto: the events of a stream on PREFIX/STACK/events in order,
// each with the run's id and its sequence number and the payload exactly as --json prints it; the
// retained status and online topics; the broker down at the start, killed and started again, or
// refusing the login; the queue's bound.
#include "fleet/fleet_publisher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "fleet/broker_fixture.h"
#include "fleet/stack_status.h"
#include "run/event_stream.h"

namespace ostrel::test {
namespace {

using fleet::FleetPublisher;
using ::testing::HasSubstr;

class FleetPublisherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveMosquitto())
            GTEST_SKIP() << "no mosquitto: install Debian's mosquitto (make test does, as root)";
        m_broker = std::make_unique<TestBroker>(m_home.Path() / "broker", m_user, m_password);
    }

    fleet::PublisherOptions Options() const {
        fleet::PublisherOptions options;
        std::string why;
        EXPECT_TRUE(fleet::ParseBrokerUrl(m_broker->Url("lab"), options.broker, why)) << why;
        options.stack = "stack-1";
        options.kind = "batch";
        options.retryMinMs = 50;
        options.retryMaxMs = 400;
        return options;
    }

    std::unique_ptr<FleetPublisher> Publisher(fleet::PublisherOptions options) {
        return std::make_unique<FleetPublisher>(
            std::move(options), [this](FleetPublisher::Notice n, const std::string& text) {
                std::lock_guard lock(m_mutex);
                (n == FleetPublisher::Notice::kWarning ? m_warnings : m_infos).push_back(text);
            });
    }
    std::vector<std::string> Infos() const {
        std::lock_guard lock(m_mutex);
        return m_infos;
    }
    std::vector<std::string> Warnings() const {
        std::lock_guard lock(m_mutex);
        return m_warnings;
    }

    // The stream's events n to m as a batch might publish them.
    std::vector<BatchEvent> Emit(int from, int to) {
        std::vector<BatchEvent> sent;
        for (int i = from; i <= to; ++i)
            sent.push_back(m_stream.Emit(
                "status", 1,
                {{"index", 1}, {"count", 3}, {"pump", {{"pressure", 100.0 + i}, {"flow", 1.0}}}}));
        return sent;
    }

    TempHome m_home;
    std::string m_user, m_password;
    std::unique_ptr<TestBroker> m_broker;
    EventPublisher m_stream;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_warnings, m_infos;
};

// Sequence numbers 1..n each once, in order, after dropping duplicates by (run, seq).
std::vector<long long> Sequence(const std::vector<ReceivedMessage>& messages) {
    std::vector<long long> seqs;
    long long last = 0;
    for (const auto& m : messages)
        if (m.seq > last) {
            seqs.push_back(m.seq);
            last = m.seq;
        }
    return seqs;
}

// The broker acknowledges an event before it has passed it on to subscribers: a test that has
// seen the publisher's count reach its end waits for the recorder to hold the last event too.
bool RecordedThrough(TopicRecorder& recorder, long long lastSeq) {
    return WaitFor([&] {
        const auto seen = Sequence(recorder.On("lab/stack-1/events"));
        return !seen.empty() && seen.back() == lastSeq;
    });
}

std::vector<long long> OneTo(long long n) {
    std::vector<long long> v;
    for (long long i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

TEST_F(FleetPublisherTest, EventsArriveInOrderWithTheRunIdAndSequenceNumbers) {
    ASSERT_TRUE(m_broker->Start());
    TopicRecorder recorder;
    ASSERT_TRUE(recorder.Subscribe(m_broker->Port(), "lab/#"));
    auto publisher = Publisher(Options());
    publisher->Start();
    publisher->Follow(m_stream);
    std::vector<BatchEvent> sent;
    sent.push_back(m_stream.Emit("batch_start", 0, {{"samples", 3}}));
    sent.push_back(m_stream.Emit("sample_start", 1, {{"count", 3}, {"index", 1}}));
    for (auto& e : Emit(1, 40)) sent.push_back(e);
    ASSERT_TRUE(WaitFor([&] { return publisher->Delivered() == sent.size(); })) << publisher->Delivered();
    ASSERT_TRUE(RecordedThrough(recorder, static_cast<long long>(sent.size())));
    publisher->Stop();

    const auto events = recorder.On("lab/stack-1/events");
    ASSERT_EQ(events.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(events[i].payload, sent[i].ToJson()) << i;
        EXPECT_EQ(events[i].seq, static_cast<long long>(i + 1));
        EXPECT_EQ(events[i].run, publisher->RunId());
        EXPECT_FALSE(events[i].retain);
    }
    EXPECT_THAT(publisher->RunId(), ::testing::StartsWith("stack-1-"));
    EXPECT_TRUE(Warnings().empty());
    EXPECT_EQ(publisher->Dropped(), 0u);
    EXPECT_EQ(publisher->Undelivered(), 0u);

    // Someone who looks later finds the latest status and that the stack went offline cleanly.
    TopicRecorder later;
    ASSERT_TRUE(later.Subscribe(m_broker->Port(), "lab/+/+"));
    ASSERT_TRUE(later.WaitForPayload("lab/stack-1/online", "offline"));
    ASSERT_TRUE(later.WaitForPayload("lab/stack-1/status", "\"seq\":42"));
    const auto status = later.On("lab/stack-1/status").back();
    EXPECT_TRUE(status.retain);
    const auto parsed = fleet::StackStatus::FromJson(status.payload);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->stack, "stack-1");
    EXPECT_EQ(parsed->run, publisher->RunId());
    EXPECT_EQ(parsed->sample, 1);
    EXPECT_EQ(parsed->samples, 3);
    ASSERT_TRUE(parsed->pressure);
    EXPECT_DOUBLE_EQ(*parsed->pressure, 140.0);
    EXPECT_EQ(parsed->lastEvent, "status");
    EXPECT_TRUE(later.On("lab/stack-1/events").empty());  // events are not retained
}

TEST_F(FleetPublisherTest, TheOnlineTopicSaysOnlineWhileTheRunPublishes) {
    ASSERT_TRUE(m_broker->Start());
    auto publisher = Publisher(Options());
    publisher->Start();
    publisher->Follow(m_stream);
    ASSERT_TRUE(WaitFor([&] { return publisher->Connected(); }));
    TopicRecorder recorder;
    ASSERT_TRUE(recorder.Subscribe(m_broker->Port(), "lab/stack-1/online"));
    ASSERT_TRUE(recorder.WaitForPayload("lab/stack-1/online", "online"));
    EXPECT_TRUE(recorder.On("lab/stack-1/online").front().retain);
    publisher->Stop();
    EXPECT_TRUE(recorder.WaitForPayload("lab/stack-1/online", "offline"));
}

TEST_F(FleetPublisherTest, ABrokerDownAtTheStartGetsTheQueuedEventsWhenItComesUp) {
    auto publisher = Publisher(Options());
    publisher->Start();
    publisher->Follow(m_stream);
    const auto sent = Emit(1, 25);
    ASSERT_TRUE(WaitFor([&] { return !Warnings().empty(); }));
    EXPECT_THAT(Warnings().front(), HasSubstr("the broker cannot be reached"));
    EXPECT_THAT(Warnings().front(), HasSubstr("the run goes on"));

    ASSERT_TRUE(m_broker->Start());
    TopicRecorder recorder;
    ASSERT_TRUE(recorder.Subscribe(m_broker->Port(), "lab/stack-1/events"));
    ASSERT_TRUE(WaitFor([&] { return publisher->Delivered() == sent.size(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(RecordedThrough(recorder, 25));
    publisher->Stop();
    const auto events = recorder.On("lab/stack-1/events");
    EXPECT_EQ(Sequence(events), OneTo(25));
    for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].payload, sent[i].ToJson());
    // One warning for the time away, however many attempts it took.
    EXPECT_EQ(Warnings().size(), 1u);
}

TEST_F(FleetPublisherTest, ABrokerKilledAndStartedAgainLosesNothingInsideTheBound) {
    ASSERT_TRUE(m_broker->Start());
    auto options = Options();
    options.retryMinMs = 1000;  // the recorder is normally subscribed before the publisher is back
    auto publisher = Publisher(options);
    publisher->Start();
    publisher->Follow(m_stream);
    Emit(1, 10);
    ASSERT_TRUE(WaitFor([&] { return publisher->Delivered() == 10; }));

    m_broker->Kill(SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return !publisher->Connected(); }));
    Emit(11, 30);  // while it is away
    ASSERT_TRUE(m_broker->Start());
    TopicRecorder recorder;  // the broker kept nothing (no persistence): what comes now is the queue
    ASSERT_TRUE(recorder.Subscribe(m_broker->Port(), "lab/stack-1/events"));
    Emit(31, 35);
    ASSERT_TRUE(WaitFor([&] { return publisher->Delivered() == 35; }, std::chrono::seconds(20)));
    ASSERT_TRUE(RecordedThrough(recorder, 35));
    publisher->Stop();

    // The new broker acknowledged every event: the ones queued while it was away too. What the
    // recorder saw (it subscribed as soon as the broker was up) is every event from its first
    // through the last, in order.
    std::vector<long long> got = Sequence(recorder.On("lab/stack-1/events"));
    ASSERT_FALSE(got.empty());
    const long long first = got.front();
    EXPECT_LE(first, 31);
    std::vector<long long> expected;
    for (long long i = first; i <= 35; ++i) expected.push_back(i);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(publisher->Dropped(), 0u);
    EXPECT_EQ(publisher->Connections(), 2u);
    ASSERT_EQ(Warnings().size(), 1u);
    EXPECT_THAT(Warnings().front(), HasSubstr("the connection to the broker was lost"));
}

TEST_F(FleetPublisherTest, EventsPastTheBoundAreDroppedOldestFirstAndCounted) {
    auto options = Options();
    options.queueLimit = 10;
    auto publisher = Publisher(options);
    publisher->Start();
    publisher->Follow(m_stream);
    const auto sent = Emit(1, 25);
    EXPECT_EQ(publisher->Dropped(), 15u);
    ASSERT_TRUE(m_broker->Start());
    TopicRecorder recorder;
    ASSERT_TRUE(recorder.Subscribe(m_broker->Port(), "lab/stack-1/events"));
    ASSERT_TRUE(WaitFor([&] { return publisher->Delivered() == 10; }, std::chrono::seconds(20)));
    ASSERT_TRUE(RecordedThrough(recorder, 25));
    publisher->Stop();
    const auto events = recorder.On("lab/stack-1/events");
    std::vector<long long> expected;
    for (long long i = 16; i <= 25; ++i) expected.push_back(i);
    EXPECT_EQ(Sequence(events), expected);
    const auto warnings = Warnings();
    EXPECT_THAT(warnings, ::testing::Contains(HasSubstr("the queue is full (10 events)")));
    EXPECT_THAT(warnings, ::testing::Contains(HasSubstr("15 events were dropped while the broker was away")));
}

TEST_F(FleetPublisherTest, StoppingWhileTheBrokerIsAwayIsBoundedAndCountsWhatWasLeft) {
    auto options = Options();
    options.drainMs = 300;
    auto publisher = Publisher(options);
    publisher->Start();
    publisher->Follow(m_stream);
    Emit(1, 5);
    publisher->Stop();  // returns although the broker never came
    EXPECT_EQ(publisher->Undelivered(), 5u);
    EXPECT_THAT(Warnings(), ::testing::Contains(HasSubstr("5 events were not delivered")));
    publisher->Stop();  // twice is harmless
}

class FleetLoginTest : public FleetPublisherTest {
  protected:
    FleetLoginTest() {
        m_user = "ostrel";
        m_password = "right-secret-2718";
    }
};

TEST_F(FleetLoginTest, AWrongPasswordIsOneWarningThatNeverShowsThePassword) {
    ASSERT_TRUE(m_broker->Start());
    auto options = Options();
    options.credentials = fleet::Credentials{"ostrel", "wrong-secret-3141"};
    auto publisher = Publisher(options);
    publisher->Start();
    publisher->Follow(m_stream);
    Emit(1, 5);
    ASSERT_TRUE(WaitFor([&] { return !Warnings().empty(); }));
    // Several attempts later it is still the one warning.
    ASSERT_TRUE(WaitFor([&] { return Infos().size() >= 3; }));
    publisher->Stop();
    const auto warnings = Warnings();
    ASSERT_GE(warnings.size(), 1u);
    EXPECT_THAT(warnings.front(), HasSubstr("the broker refused the login"));
    EXPECT_EQ(
        std::count_if(warnings.begin(), warnings.end(),
                      [](const std::string& w) { return w.find("refused the login") != std::string::npos; }),
        1);
    for (const auto& text : warnings) EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    for (const auto& text : Infos()) EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(publisher->Delivered(), 0u);
}

TEST_F(FleetLoginTest, TheRightPasswordPublishes) {
    ASSERT_TRUE(m_broker->Start());
    auto options = Options();
    options.credentials = fleet::Credentials{"ostrel", "right-secret-2718"};
    auto publisher = Publisher(options);
    publisher->Start();
    publisher->Follow(m_stream);
    Emit(1, 3);
    ASSERT_TRUE(WaitFor([&] { return publisher->Delivered() == 3; }));
    publisher->Stop();
    EXPECT_TRUE(Warnings().empty());
}

TEST(FleetTls, ABrokerOverTlsIsReachedWithTheConfiguredCaAndRefusedWithAnother) {
    if (!HaveMosquitto() || ::access("/usr/bin/openssl", X_OK) != 0)
        GTEST_SKIP() << "no mosquitto or openssl: install Debian's mosquitto and openssl";
    TempHome home;
    TestBroker broker(home.Path() / "broker", {}, {}, true);
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(TestBroker::MakeCertificate(home.Path() / "broker", "other.pem", "other-key.pem"));
    struct Case {
        std::string ca;
        bool delivered;
    };
    for (const Case& c : {Case{broker.CertificateFile().string(), true},
                          Case{(home.Path() / "broker" / "other.pem").string(), false}}) {
        fleet::PublisherOptions options;
        std::string why;
        ASSERT_TRUE(fleet::ParseBrokerUrl("mqtts://127.0.0.1:" + std::to_string(broker.Port()) + "/lab",
                                          options.broker, why));
        options.stack = "tls";
        options.caFile = c.ca;
        options.retryMinMs = 50;
        std::mutex mutex;
        std::vector<std::string> warnings;
        FleetPublisher publisher(options, [&](FleetPublisher::Notice n, const std::string& text) {
            std::lock_guard lock(mutex);
            if (n == FleetPublisher::Notice::kWarning) warnings.push_back(text);
        });
        publisher.Start();
        EventPublisher stream;
        publisher.Follow(stream);
        stream.Emit("batch_start", 0, {{"samples", 1}});
        if (c.delivered) {
            EXPECT_TRUE(WaitFor([&] { return publisher.Delivered() == 1; })) << c.ca;
        } else {
            EXPECT_TRUE(WaitFor([&] {
                std::lock_guard lock(mutex);
                return !warnings.empty();
            })) << c.ca;
            EXPECT_EQ(publisher.Delivered(), 0u);
        }
        publisher.Stop();
    }
}

}  // namespace
}  // namespace ostrel::test
