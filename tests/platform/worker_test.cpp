/*
 * Checks that a Worker runs one thread at a time, asks it to stop through a stop token and joins
 * it within a time limit. The tests cover a thread that ignores the request, restarts, callers
 * racing each other, and a worker destroyed by its own thread. One also joins from a thread that
 * owns a window, where the join has to handle messages the worker sends.
 */
#include "platform/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "support/test_support.h"

namespace ostrel::platform {
namespace {

using ostrel::test::WaitFor;

TEST(Worker, RunsUntilStoppedAndJoinsOnStop) {
    Worker worker;
    std::atomic<int> steps{0};
    ASSERT_TRUE(worker.Start([&](std::stop_token token) {
        while (!token.stop_requested()) {
            ++steps;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }));
    EXPECT_TRUE(WaitFor([&] { return steps.load() > 2; }));
    EXPECT_TRUE(worker.Running());
    EXPECT_FALSE(worker.Start([](std::stop_token) {}));  // one thread at a time
    EXPECT_TRUE(worker.StopAndJoin(5000));
    EXPECT_FALSE(worker.Running());
}

TEST(Worker, StopAndJoinIsBoundedAndLeavesAStuckThreadOwned) {
    Worker worker;
    std::atomic<bool> release{false};
    // Ignores the token, so a stop request alone cannot end this thread.
    ASSERT_TRUE(worker.Start([&](std::stop_token) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    EXPECT_FALSE(worker.StopAndJoin(20));
    EXPECT_TRUE(worker.Running());
    // The failed join leaves the request set and the thread owned, so a second call can finish the
    // job.
    EXPECT_TRUE(worker.StopRequested());
    release = true;
    EXPECT_TRUE(worker.StopAndJoin(5000));
}

TEST(Worker, NotRunningMeansAStartSucceedsAtOnce) {
    Worker worker;
    for (int i = 0; i < 200; ++i) {
        // The previous thread has ended but was not joined here, so Start must clean it up itself
        // before it starts the next.
        ASSERT_TRUE(worker.Start([](std::stop_token) {}));
        EXPECT_TRUE(WaitFor([&] { return !worker.Running(); }));
    }
}

TEST(Worker, ConcurrentStartsAndStopsNeverAbort) {
    Worker worker;
    std::atomic<int> started{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (worker.Start([&](std::stop_token) { ++started; })) {
                }
                // Every third round stops the worker, so starts and stops from four threads
                // overlap. Assigning over a std::thread that is still joinable would end the whole
                // process.
                if (i % 3 == 0) worker.StopAndJoin(1000);
            }
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_TRUE(worker.StopAndJoin(5000));
    EXPECT_GT(started.load(), 0);
}

TEST(Worker, AJoinOnAWindowThreadHandlesMessagesSentByTheWorker) {
    class Target : public CWnd {
      public:
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
            if (message == WM_USER + 5) return 42;
            return CWnd::WindowProc(message, wParam, lParam);
        }
    } target;
    ASSERT_TRUE(target.CreateEx("ostrel_worker_test", ""));
    HWND hwnd = target.GetSafeHwnd();
    std::atomic<LRESULT> answer{0};
    Worker worker;
    ASSERT_TRUE(worker.Start([&](std::stop_token) { answer = SendMessage(hwnd, WM_USER + 5); }));
    // The worker's send is answered on this thread, so a join that handled no messages would wait
    // for a worker that is waiting for it.
    EXPECT_TRUE(worker.Join(5000));
    EXPECT_EQ(answer.load(), 42);
    target.DestroyWindow();
}

TEST(Worker, DestroyedFromItsOwnThreadDoesNotDeadlock) {
    auto* worker = new Worker;
    std::atomic<bool> done{false};
    ASSERT_TRUE(worker->Start([&, worker](std::stop_token) {
        // A thread cannot join itself, so this has to report failure instead of waiting.
        EXPECT_FALSE(worker->StopAndJoin(10));
        delete worker;
        done = true;
    }));
    EXPECT_TRUE(WaitFor([&] { return done.load(); }));
}

}  // namespace
}  // namespace ostrel::platform
