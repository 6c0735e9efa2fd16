#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "headless/InterruptibleWaiter.h"

namespace codbarras {
namespace {

using Clock = std::chrono::steady_clock;

// The process's open descriptors, less the one the listing itself uses.
std::set<std::string> openDescriptors() {
    const std::string listing = "/proc/" + std::to_string(getpid()) + "/fd";
    std::set<std::string> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable).string() != listing) {
            open.insert(entry.path().filename().string());
        }
    }
    return open;
}

void (*handlerOf(int signal))(int) {
    struct sigaction current = {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

// A limit on descriptors that leaves exactly one free: a pipe cannot be had.
rlim_t limitWithOneFree() {
    const std::set<std::string> open = openDescriptors();
    for (rlim_t limit = 1;; ++limit) {
        rlim_t taken = 0;
        for (const std::string& name : open) {
            taken += static_cast<rlim_t>(std::stoul(name)) < limit ? 1 : 0;
        }
        if (limit - taken == 1) {
            return limit;
        }
    }
}

TEST(InterruptibleWaiter, AFailedSetUpLeavesNothingOpenOrInstalled) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime checks objects through descriptors of its own, which the limit
    // below denies it; the plain build runs this test.
    GTEST_SKIP() << "needs a descriptor limit the sanitizer runtime cannot work under";
#endif
    rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    ServerWaiter* const plain = &serverWaiter();
    const auto termBefore = handlerOf(SIGTERM);
    const auto intBefore = handlerOf(SIGINT);
    // Read before the limit: listing them needs a descriptor.
    const std::set<std::string> before = openDescriptors();
    rlimit low = saved;
    low.rlim_cur = limitWithOneFree();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    int code = 0;
    try {
        const TerminationRequests requests;
        InterruptibleWaiter waiter(requests, 300);
    } catch (const std::system_error& error) {
        code = error.code().value();
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(code, EMFILE);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(handlerOf(SIGTERM), termBefore);
    EXPECT_EQ(handlerOf(SIGINT), intBefore);
    EXPECT_EQ(&serverWaiter(), plain);
}

TEST(InterruptibleWaiter, ItsHandlerKeepsErrnoAndLetsCallsGoOn) {
    const auto termBefore = handlerOf(SIGTERM);
    const std::set<std::string> before = openDescriptors();
    {
        const TerminationRequests requests;
        InterruptibleWaiter waiter(requests, 300);
        EXPECT_EQ(&serverWaiter(), &waiter);
        for (const int signal : {SIGTERM, SIGINT}) {
            struct sigaction current = {};
            ASSERT_EQ(sigaction(signal, nullptr, &current), 0);
            EXPECT_TRUE(current.sa_flags & SA_RESTART) << signal;
        }
        // Enough signals to fill the wake-up pipe: the handler's next write fails, and the
        // code it interrupted must still find its own errno.
        for (int i = 0; i < 70000; ++i) {
            ASSERT_EQ(std::raise(SIGTERM), 0);
        }
        errno = EDOM;
        ASSERT_EQ(std::raise(SIGTERM), 0);
        EXPECT_EQ(errno, EDOM);
        EXPECT_THROW(waiter.betweenRows(), Cancelled);
    }
    EXPECT_EQ(handlerOf(SIGTERM), termBefore);
    EXPECT_EQ(openDescriptors(), before);
}

// The requests are the program's for as long as they live, waiter or none: a signal after a
// waiter's end is recorded, never the signal's default action, and the next waiter stops at
// once.
TEST(InterruptibleWaiter, TheRequestsOutliveTheWaiter) {
    const TerminationRequests requests;
    {
        InterruptibleWaiter waiter(requests, 300);
        EXPECT_NO_THROW(waiter.betweenRows());
    }
    EXPECT_NE(handlerOf(SIGTERM), SIG_DFL);
    EXPECT_FALSE(requests.received());
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(requests.received());
    InterruptibleWaiter next(requests, 300);
    EXPECT_THROW(next.betweenRows(), Cancelled);
}

// How each wait ends on a socket that stays quiet, with a bound on silence of one second.
struct WaitCase {
    const char* name;
    std::function<void(ServerWaiter&, int socket)> wait;
    enum Outcome { Silent, Cancel, TimedOut, Done } outcome;
    int milliseconds;  // about when it ends
};

TEST(InterruptibleWaiter, EndsAWaitOnSilenceSignalOrItsOwnTime) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const auto never = [] { return false; };
    const WaitCase cases[] = {
        {"silent socket", [](ServerWaiter& w, int s) { w.wait(s, ServerWaiter::kRead, -1); },
         WaitCase::Silent, 1000},
        {"the library's own time comes first",
         [](ServerWaiter& w, int s) {
             EXPECT_EQ(w.wait(s, ServerWaiter::kRead, 300), ServerWaiter::kTimeout);
         },
         WaitCase::TimedOut, 300},
        {"a lookup that never ends", [&](ServerWaiter& w, int) { w.waitUntil(never, -1); },
         WaitCase::Silent, 1000},
        {"a lookup past its own time",
         [&](ServerWaiter& w, int) { EXPECT_FALSE(w.waitUntil(never, 300)); }, WaitCase::TimedOut,
         300},
        {"a lookup that ends",
         [](ServerWaiter& w, int) {
             const auto start = Clock::now();
             EXPECT_TRUE(w.waitUntil(
                 [&] { return Clock::now() - start > std::chrono::milliseconds(200); }, -1));
         },
         WaitCase::Done, 200},
        {"SIGTERM during a socket wait",
         [](ServerWaiter& w, int s) {
             std::thread([] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(200));
                 ::kill(::getpid(), SIGTERM);
             }).detach();
             w.wait(s, ServerWaiter::kRead, -1);
         },
         WaitCase::Cancel, 200},
        {"SIGINT during a lookup",
         [&](ServerWaiter& w, int) {
             std::thread([] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(200));
                 ::kill(::getpid(), SIGINT);
             }).detach();
             w.waitUntil(never, -1);
         },
         WaitCase::Cancel, 200},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminationRequests requests;
        InterruptibleWaiter waiter(requests, 1);
        WaitCase::Outcome outcome = WaitCase::Done;
        const auto start = Clock::now();
        try {
            c.wait(waiter, pair[0]);
            outcome = c.outcome == WaitCase::TimedOut ? WaitCase::TimedOut : WaitCase::Done;
        } catch (const ServerSilent& silent) {
            EXPECT_EQ(silent.seconds(), 1);
            outcome = WaitCase::Silent;
        } catch (const Cancelled&) {
            outcome = WaitCase::Cancel;
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_GE(took, c.milliseconds - 5);
        EXPECT_LT(took, c.milliseconds + 150);
    }
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
}  // namespace codbarras
