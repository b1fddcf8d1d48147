// The event stream: every sink gets every event in order, a sink that unsubscribed gets no more,
// and the stream's own events carry its clock.
#include "run/event_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

TEST(EventStream, EverySinkGetsEveryEventInOrderUntilItUnsubscribes) {
    EventPublisher stream;
    std::vector<std::string> first, second;
    const auto a = stream.Subscribe([&](const BatchEvent& e) { first.push_back(e.event); });
    stream.Subscribe([&](const BatchEvent& e) { second.push_back(e.event); });
    stream.Emit("one", 0);
    stream.Emit("two", 1, {{"x", 1}});
    stream.Unsubscribe(a);
    stream.Emit("three", 0);
    EXPECT_EQ(first, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(second, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(EventStream, EmitStampsTheEventAndItsLineReadsBack) {
    EventPublisher stream;
    BatchEvent seen;
    stream.Subscribe([&](const BatchEvent& e) { seen = e; });
    const BatchEvent sent = stream.Emit("exit", 0, {{"exit_code", 0}, {"outcome", "done"}});
    EXPECT_EQ(seen.ToJson(), sent.ToJson());
    EXPECT_EQ(seen.time.size(), 19u);
    EXPECT_GE(seen.t, 0.0);
    const BatchEvent back = BatchEvent::FromJson(seen.ToJson());
    EXPECT_EQ(back.event, "exit");
    EXPECT_EQ(back.data["outcome"], "done");
}

TEST(EventStream, SinksComeAndGoWhileAnotherThreadPublishes) {
    EventPublisher stream;
    constexpr int kSubscriptions = 100;
    std::atomic<int> subscriptions{0};
    std::atomic<bool> done{false};
    // The publisher goes on until the loop below has subscribed and unsubscribed a hundred times,
    // so the two threads overlap however the scheduler runs them (on two cores the publisher can
    // otherwise be through before the loop starts).
    std::thread publisher([&] {
        for (int i = 0; i < 2000 || subscriptions.load() < kSubscriptions; ++i) stream.Emit("status", i);
        done = true;
    });
    while (!done.load()) {
        // Read without a lock of its own: once Unsubscribe returned no call is in progress or
        // follows (ThreadSanitizer checks it).
        int count = 0;
        const auto id = stream.Subscribe([&count](const BatchEvent&) { ++count; });
        stream.Unsubscribe(id);
        EXPECT_GE(count, 0);
        ++subscriptions;
    }
    publisher.join();
    EXPECT_GE(subscriptions.load(), kSubscriptions);
}

}  // namespace
}  // namespace ostrel
