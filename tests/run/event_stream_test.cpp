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
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        for (int i = 0; i < 2000; ++i) stream.Emit("status", i);
        done = true;
    });
    int subscriptions = 0;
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
    EXPECT_GT(subscriptions, 0);
}

}  // namespace
}  // namespace ostrel
