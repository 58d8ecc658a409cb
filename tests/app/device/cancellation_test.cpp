// The stop of a piece of work: a stop and the work's finish exclude each other, callbacks are told
// once, and the three signals become stops with their numbers.
#include "app/device/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "app/device/stop_on_signals.h"
#include "tests/support/case_names.h"

namespace device {
namespace {

// The first `requestStop` wins and returns true, and a later one returns false without replacing
// the reason. Once stopped, `finish` returns false, so the work never counts as finished.
TEST(CancellationToken, AStopBeforeTheFinishKeepsTheWorkFromFinishing) {
    CancellationToken token;
    EXPECT_FALSE(token.stopRequested());
    EXPECT_TRUE(token.requestStop(SIGINT));
    EXPECT_FALSE(token.requestStop(SIGTERM));
    EXPECT_TRUE(token.stopRequested());
    EXPECT_EQ(token.reason(), SIGINT);
    EXPECT_FALSE(token.finish());
    EXPECT_FALSE(token.finished());
}

// `finish` returns true every time it is called. A stop after it returns false, leaves
// `stopRequested` false and keeps the reason at 0.
TEST(CancellationToken, AStopAfterTheFinishChangesNothing) {
    CancellationToken token;
    EXPECT_TRUE(token.finish());
    EXPECT_TRUE(token.finish());
    EXPECT_FALSE(token.requestStop(CancellationToken::kCancelled));
    EXPECT_FALSE(token.stopRequested());
    EXPECT_EQ(token.reason(), 0);
    EXPECT_TRUE(token.finished());
}

// A reason of 0 is not a stop: `requestStop(0)` returns false, and the next call with `kCancelled`
// is still the first stop.
TEST(CancellationToken, KeepsTheReasonOfACancel) {
    CancellationToken token;
    EXPECT_FALSE(token.requestStop(0));
    EXPECT_TRUE(token.requestStop(CancellationToken::kCancelled));
    EXPECT_EQ(token.reason(), CancellationToken::kCancelled);
}

// Whichever comes first of a stop on one thread and the finish on another, exactly one wins.
TEST(CancellationToken, AStopAndAFinishThatRaceHaveOneWinner) {
    // The round is repeated 200 times so that the stopper thread starts at varying moments against
    // `finish`. In each round exactly one of the two calls returns true, and `stopRequested`
    // agrees with the stopper's result.
    for (int round = 0; round < 200; ++round) {
        CancellationToken token;
        std::atomic<bool> stopped{false};
        std::thread stopper([&] { stopped = token.requestStop(SIGHUP); });
        const bool finished = token.finish();
        stopper.join();
        EXPECT_NE(finished, stopped.load()) << round;
        EXPECT_EQ(token.stopRequested(), stopped.load());
    }
}

// `before` is called by the first `requestStop` only, not by the second. `after` is registered
// when the stop already stands and has run once by the end of the scope.
TEST(StopCallback, IsCalledOnceWhetherTheStopCameBeforeOrAfter) {
    CancellationToken token;
    int early = 0;
    int late = 0;
    {
        const StopCallback before(token, [&] { ++early; });
        EXPECT_EQ(early, 0);
        token.requestStop(SIGTERM);
        token.requestStop(SIGINT);
        const StopCallback after(token, [&] { ++late; });
    }
    EXPECT_EQ(early, 1);
    EXPECT_EQ(late, 1);
}

// A callback destroyed before any stop is never called. After `finish`, the stop is refused, so
// the live callback is not called either.
TEST(StopCallback, IsNotCalledOnceItIsGoneOrTheWorkFinished) {
    CancellationToken token;
    int calls = 0;
    {
        const StopCallback gone(token, [&] { ++calls; });
    }
    const StopCallback finished(token, [&] { ++calls; });
    token.finish();
    token.requestStop(SIGINT);
    EXPECT_EQ(calls, 0);
}

struct SignalCase {
    const char* name;
    int signal;
};

class StopOnSignal : public ::testing::TestWithParam<SignalCase> {};

// The stop is requested on the watcher's thread, not in the handler, with the signal's number;
// the process goes on, and the previous handling is back afterwards.
TEST_P(StopOnSignal, BecomesAStopWithTheSignalsNumber) {
    // It is static because `sa_handler` needs a plain function pointer, and only a lambda without
    // captures converts to one.
    static std::atomic<int> previousCalls{0};
    struct sigaction previous {};
    previous.sa_handler = [](int) { ++previousCalls; };
    sigemptyset(&previous.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(GetParam().signal, &previous, &saved), 0);
    {
        CancellationToken token;
        std::atomic<bool> told{false};
        std::thread::id toldOn;
        const StopCallback callback(token, [&] {
            toldOn = std::this_thread::get_id();
            told = true;
        });
        const StopOnSignals signals(token);
        EXPECT_EQ(StopOnSignals::received(), 0);
        ASSERT_EQ(::raise(GetParam().signal), 0);
        // The stop arrives on the watcher's thread, so the test spins until the callback has run
        // before checking the reason.
        while (!told)
            std::this_thread::yield();
        EXPECT_EQ(token.reason(), GetParam().signal);
        EXPECT_EQ(StopOnSignals::received(), GetParam().signal);
        EXPECT_NE(toldOn, std::this_thread::get_id());
        // A second signal changes nothing.
        ::raise(SIGINT);
        EXPECT_EQ(StopOnSignals::received(), GetParam().signal);
        // While `StopOnSignals` lives, neither signal reaches the handler installed before it.
        EXPECT_EQ(previousCalls, 0);
    }
    ::raise(GetParam().signal);
    // With `StopOnSignals` gone, the same signal reaches the earlier handler again, once.
    EXPECT_EQ(previousCalls, 1);
    // The counter is static and shared by every parameter of the suite, so it is reset for the
    // next case.
    previousCalls = 0;
    ::sigaction(GetParam().signal, &saved, nullptr);
}

// Each case is named by its `name` field, for example
// `Signals/StopOnSignal.BecomesAStopWithTheSignalsNumber/Interrupt`.
INSTANTIATE_TEST_SUITE_P(Signals, StopOnSignal,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"HangUp", SIGHUP}),
                         tests::namedBy([](const SignalCase& c) { return std::string(c.name); }));

}  // namespace
}  // namespace device
