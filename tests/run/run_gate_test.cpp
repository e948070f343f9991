// The run gate between the UI thread and a worker: a halt holds the worker only at check points and
// inside host calls, an abandoned run stays abandoned, and a completion either lands before a halt or
// is held back by it.

#include "platform/detached_thread.h"
#include "run/run_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto kWaitLimit = 10s;

// Runs `body` on a thread of its own and waits at most kWaitLimit for it; a body that hangs fails the
// test instead of the whole suite (its thread is left behind, detached).
bool finishesInTime(std::function<void()> body)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    startDetachedThread([body = std::move(body), done] {
        body();
        done->set_value();
    });
    return finished.wait_for(kWaitLimit) == std::future_status::ready;
}

// Waits until `condition` holds, at most kWaitLimit.
bool eventually(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A worker that passes check points until told to stop or until the gate says the run is abandoned.
struct CheckPointWorker {
    std::shared_ptr<RunGate> gate = std::make_shared<RunGate>();
    std::atomic<long> passed{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> sawAbandoned{false};
    std::thread thread;

    void start()
    {
        thread = std::thread([this] {
            while (!stop.load()) {
                if (!gate->checkPoint()) {
                    sawAbandoned.store(true);
                    return;
                }
                passed.fetch_add(1);
            }
            gate->finish();
        });
    }
    ~CheckPointWorker()
    {
        stop.store(true);
        if (thread.joinable())
            thread.join();
    }
};

TEST(RunGate, HaltHoldsTheWorkerAtACheckPointUntilResumed)
{
    CheckPointWorker worker;
    worker.start();
    ASSERT_TRUE(eventually([&] { return worker.passed.load() > 100; }));

    bool held = false;
    ASSERT_TRUE(finishesInTime([&] { held = worker.gate->halt(); }));
    ASSERT_TRUE(held);
    long atHalt = worker.passed.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(worker.passed.load(), atHalt) << "the worker went on while halted";
    EXPECT_TRUE(worker.gate->haltPending());

    worker.gate->resume();
    EXPECT_TRUE(eventually([&] { return worker.passed.load() > atHalt + 100; }));
    EXPECT_FALSE(worker.gate->abandoned());
}

TEST(RunGate, AbandonedWorkerReturnsAndLaterRunsAreUnaffected)
{
    CheckPointWorker first;
    first.start();
    ASSERT_TRUE(eventually([&] { return first.passed.load() > 10; }));
    ASSERT_TRUE(finishesInTime([&] { EXPECT_TRUE(first.gate->halt()); }));
    first.gate->abandon();
    ASSERT_TRUE(eventually([&] { return first.sawAbandoned.load(); }));
    EXPECT_FALSE(first.gate->checkPoint()) << "abandonment is for good";
    EXPECT_FALSE(first.gate->halt()) << "nothing left to halt";

    CheckPointWorker second;
    second.start();
    EXPECT_TRUE(eventually([&] { return second.passed.load() > 100; }));
    EXPECT_FALSE(second.sawAbandoned.load());
}

TEST(RunGate, WorkerInsideAHostCallCountsAsParkedAndStopsWhenItLeaves)
{
    struct Case {
        const char* name;
        bool abandon;
    };
    for (Case row : {Case{"answer No", false}, Case{"answer Yes", true}}) {
        SCOPED_TRACE(row.name);
        RunGate gate;
        std::promise<void> leaveHost;
        std::shared_future<void> mayLeave = leaveHost.get_future().share();
        std::atomic<bool> entered{false};
        std::atomic<int> leftWith{-1};
        std::thread worker([&] {
            gate.enterHost();
            entered.store(true);
            mayLeave.wait();
            leftWith.store(gate.leaveHost() ? 1 : 0);
        });
        ASSERT_TRUE(eventually([&] { return entered.load(); }));
        bool held = false;
        ASSERT_TRUE(finishesInTime([&] { held = gate.halt(); })) << "halt waited for a worker inside the host";
        EXPECT_TRUE(held);

        // The message closes while the question is still open: the worker parks on its way out.
        leaveHost.set_value();
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(leftWith.load(), -1) << "the worker left the host while a halt was pending";

        if (row.abandon)
            gate.abandon();
        else
            gate.resume();
        worker.join();
        EXPECT_EQ(leftWith.load(), row.abandon ? 0 : 1);
    }
}

TEST(RunGate, CompletionIsHeldBackByAPendingHaltAndDroppedByAbandonment)
{
    struct Case {
        const char* name;
        bool abandon;
        int expected;  // what beginCompletion returned: 1 true, 0 false
    };
    for (Case row : {Case{"answer No sends the command", false, 1}, Case{"answer Yes drops it", true, 0}}) {
        SCOPED_TRACE(row.name);
        RunGate gate;
        std::atomic<bool> releaseWork{false};
        std::atomic<int> completion{-1};
        std::thread worker([&] {
            // Work between check points: the halt must wait for the next one, here the completion.
            while (!releaseWork.load())
                std::this_thread::sleep_for(1ms);
            completion.store(gate.beginCompletion() ? 1 : 0);
        });
        auto halted = std::async(std::launch::async, [&] { return gate.halt(); });
        ASSERT_TRUE(eventually([&] { return gate.haltPending(); }));
        std::this_thread::sleep_for(10ms);
        EXPECT_NE(halted.wait_for(0ms), std::future_status::ready) << "halt returned while the worker was busy";
        releaseWork.store(true);
        ASSERT_EQ(halted.wait_for(kWaitLimit), std::future_status::ready);
        EXPECT_TRUE(halted.get());
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(completion.load(), -1) << "the completion went ahead while the question was open";

        if (row.abandon)
            gate.abandon();
        else
            gate.resume();
        worker.join();
        EXPECT_EQ(completion.load(), row.expected);
    }
}

TEST(RunGate, HaltAfterTheCompletionBeganOrTheWorkerFinishedHoldsNothing)
{
    RunGate completing;
    ASSERT_TRUE(completing.beginCompletion());
    EXPECT_TRUE(completing.completing());
    bool held = true;
    ASSERT_TRUE(finishesInTime([&] { held = completing.halt(); }));
    EXPECT_FALSE(held);
    EXPECT_FALSE(completing.haltPending());

    // A worker that ends without another check point while the halt waits for one.
    RunGate finishing;
    std::thread worker([&] {
        std::this_thread::sleep_for(20ms);
        finishing.finish();
    });
    held = true;
    ASSERT_TRUE(finishesInTime([&] { held = finishing.halt(); }));
    worker.join();
    EXPECT_FALSE(held);
    EXPECT_FALSE(finishing.haltPending()) << "a halt left pending would park nobody and confuse the next caller";
}

TEST(RunGate, HaltRacingTheCompletionEitherHoldsItOrFindsItUnderway)
{
    // Many times over, a halt and the completion meet at random moments. Whatever the order, a held
    // worker has not started its command, and a halt that found the run completing holds nothing.
    for (int round = 0; round < 500; ++round) {
        RunGate gate;
        std::atomic<bool> commandSent{false};
        std::thread worker([&] {
            if (!gate.checkPoint())
                return;
            if (gate.beginCompletion())
                commandSent.store(true);
            gate.finish();
        });
        bool held = gate.halt();
        if (held) {
            EXPECT_FALSE(commandSent.load()) << "round " << round;
            if (round % 2 == 0)
                gate.resume();
            else
                gate.abandon();
        }
        worker.join();
        if (held && round % 2 == 1) {
            EXPECT_FALSE(commandSent.load()) << "an abandoned run sent its command, round " << round;
        }
        if (!held) {
            EXPECT_TRUE(commandSent.load()) << "round " << round;
        }
        if (HasFailure())
            break;
    }
}

TEST(RunGate, WorkerEndIsSeenByWaitersAndTimesOut)
{
    WorkerEnd end;
    EXPECT_FALSE(end.wait(1ms));
    std::thread worker([&] { end.signal(); });
    EXPECT_TRUE(end.wait(kWaitLimit));
    worker.join();
    EXPECT_TRUE(end.signalled());
}

} // namespace
