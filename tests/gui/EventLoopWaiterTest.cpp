/*
 * Runs the waiter on the test's own thread and checks how each wait ends, how long it took and
 * whether the event loop kept turning. As the wait blocks that thread, what must happen during it
 * is set up first: single-shot timers, which fire only if the wait turns the loop, or a second
 * thread. A local socket pair gives readiness on demand, and a fast timer on the same thread
 * measures how long the loop was held. The time limits leave slack for a busy machine, so they
 * tell a prompt return from a stuck one rather than measure speed.
 */
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "app/EventLoopWaiter.h"

using codbarras::Cancelled;
using codbarras::EventLoopWaiter;
using codbarras::ServerWaiter;

namespace {

// Two connected sockets: the program's end, and the server's end the test plays.
class SocketPair {
public:
    // qFatal ends the whole run: without a pair, no case could say anything about the waiter.
    SocketPair() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) != 0) {
            qFatal("socketpair failed");
        }
    }
    // The server's end may already have been closed by the test, so it goes through closeServer(),
    // which tolerates a second call.
    ~SocketPair() {
        closeServer();
        ::close(ends_[0]);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    int program() const { return ends_[0]; }
    // One byte is enough to make the program's end readable. No test here reads it back, so the
    // socket stays readable for later waits.
    void serverSends() {
        if (::write(ends_[1], "x", 1) != 1) {
            qFatal("write failed");
        }
    }
    void closeServer() {
        if (ends_[1] >= 0) {
            ::close(ends_[1]);
            // Marks the end as closed. Otherwise the destructor would close the same number again,
            // which by then may belong to another descriptor.
            ends_[1] = -1;
        }
    }

private:
    int ends_[2] = {-1, -1};
};

// Records the longest time between two ticks of a fast timer: how long the event loop
// was held.
class StallMeter {
public:
    StallMeter() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // restart() returns the milliseconds since the last tick and starts counting anew in
            // one step. Ticks at 2, 4 and 90 ms leave 86 here.
            longest_ = std::max(longest_, sinceTick_.restart());
            ++ticks_;
        });
        // Must run before the first tick, since restart() needs a started clock. The first gap
        // therefore counts from construction.
        sinceTick_.start();
        timer_.start(2);
    }
    // Covers only gaps that a tick has ended, and is 0 until the first tick.
    qint64 longest() const { return longest_; }
    int ticks() const { return ticks_; }

private:
    QTimer timer_;
    QElapsedTimer sinceTick_;
    qint64 longest_ = 0;
    int ticks_ = 0;
};

// A signal handler gets no context argument, so the count is global, and it is atomic because the
// handler can break in at any point.
std::atomic<int> interruptions{0};
void countInterruption(int) {
    ++interruptions;
}

}  // namespace

// The waiter through which the database layer waits on the server in the window: it must
// give back what the socket is ready for, keep the event loop turning meanwhile, and stop
// the work when asked. A socket pair stands in for the server's socket.
class EventLoopWaiterTest : public QObject {
    Q_OBJECT

private slots:
    // "asked" and "ready" are masks of kRead and kWrite. A fresh pair has an empty send buffer, so
    // there is room to write in each row that asks for it.
    void givesBackWhatTheSocketIsReadyFor_data() {
        QTest::addColumn<unsigned>("asked");
        QTest::addColumn<bool>("serverSent");
        QTest::addColumn<bool>("serverClosed");
        QTest::addColumn<unsigned>("ready");
        const unsigned read = ServerWaiter::kRead;
        const unsigned write = ServerWaiter::kWrite;
        QTest::newRow("room to write") << write << false << false << write;
        QTest::newRow("an answer to read") << read << true << false << read;
        QTest::newRow("both asked, both ready")
            << (read | write) << true << false << (read | write);
        QTest::newRow("both asked, only room to write")
            << (read | write) << false << false << write;
        QTest::newRow("server gone: the library finds out by reading")
            << read << false << true << read;
    }

    void givesBackWhatTheSocketIsReadyFor() {
        QFETCH(unsigned, asked);
        QFETCH(bool, serverSent);
        QFETCH(bool, serverClosed);
        QFETCH(unsigned, ready);
        SocketPair sockets;
        if (serverSent) {
            sockets.serverSends();
        }
        if (serverClosed) {
            sockets.closeServer();
        }
        EventLoopWaiter waiter;
        QElapsedTimer took;
        took.start();
        QCOMPARE(waiter.wait(sockets.program(), asked, 5000), ready);
        // The socket is ready before the wait begins, so a return near the 5000 ms limit would
        // mean the waiter had overlooked it.
        QVERIFY(took.elapsed() < 1000);
        QCOMPARE(waiter.currentWaitMilliseconds(), 0);
    }

    void endsWithTimeoutWhenItsTimeHasPassed() {
        SocketPair sockets;
        EventLoopWaiter waiter;
        QElapsedTimer took;
        took.start();
        QCOMPARE(waiter.wait(sockets.program(), ServerWaiter::kRead, 300), ServerWaiter::kTimeout);
        QVERIFY2(took.elapsed() >= 300, qPrintable(QString::number(took.elapsed())));
        QVERIFY2(took.elapsed() < 600, qPrintable(QString::number(took.elapsed())));
    }

    void aTimeoutIsNeverReportedBeforeTheCallersDeadline() {
        // The database layer gives a deadline as whole milliseconds left, counted down: the
        // timeout must find that deadline passed, not a fraction of a millisecond short.
        SocketPair sockets;
        EventLoopWaiter waiter;
        for (int round = 0; round < 20; ++round) {
            // The odd microseconds give the cast below a fraction to cut off. Round 1 is due in
            // 30.037 ms but passes at most 30 to the waiter, so a wait of exactly that length
            // would end early; the waiter has to make up the lost part.
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::microseconds(30000 + 37 * round);
            const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            QCOMPARE(waiter.wait(sockets.program(), ServerWaiter::kRead,
                                 static_cast<int>(timeout.count())),
                     ServerWaiter::kTimeout);
            QVERIFY2(std::chrono::steady_clock::now() >= deadline,
                     qPrintable(QString::number(round)));
        }
    }

    void theEventLoopTurnsWhileTheServerIsAwaited() {
        SocketPair sockets;
        EventLoopWaiter waiter;
        qint64 waitedAtHalfTime = -1;
        // Stays -1 if the loop does not turn during the wait, which then fails the lower bound of
        // 250.
        QTimer::singleShot(300, [&] { waitedAtHalfTime = waiter.currentWaitMilliseconds(); });
        QTimer::singleShot(600, [&] { sockets.serverSends(); });
        StallMeter meter;
        QElapsedTimer took;
        took.start();
        QCOMPARE(waiter.wait(sockets.program(), ServerWaiter::kRead, -1), ServerWaiter::kRead);
        // The clock starts after the 600 ms timer was set, so the wait may measure slightly under
        // 600.
        QVERIFY(took.elapsed() >= 590);
        QVERIFY2(meter.longest() < 100, qPrintable(QString::number(meter.longest())));
        QVERIFY(meter.ticks() > 20);
        QVERIFY2(waitedAtHalfTime >= 250 && waitedAtHalfTime < 450,
                 qPrintable(QString::number(waitedAtHalfTime)));
    }

    // Work off the thread (the lookup of the server's name): the loop turns while it goes
    // on, the wait counts as one for the progress box, and it ends with the work, at its
    // time, or on a stop request.
    void waitsForWorkElsewhereWithTheEventLoopTurning_data() {
        QTest::addColumn<int>("workMs");     // when the work is done; -1 never
        QTest::addColumn<int>("timeoutMs");  // -1: no limit
        QTest::addColumn<int>("stopMs");     // when a stop is requested; -1 never
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("endsAfterMs");
        QTest::newRow("done") << 400 << -1 << -1 << "done" << 400;
        QTest::newRow("its time passes") << -1 << 400 << -1 << "timeout" << 400;
        QTest::newRow("stop requested") << -1 << -1 << 400 << "cancelled" << 400;
    }

    void waitsForWorkElsewhereWithTheEventLoopTurning() {
        QFETCH(int, workMs);
        QFETCH(int, timeoutMs);
        QFETCH(int, stopMs);
        QFETCH(QString, outcome);
        QFETCH(int, endsAfterMs);
        EventLoopWaiter waiter;
        std::atomic<bool> done{false};
        std::thread work;
        if (workMs >= 0) {
            // The thread only sets the flag and does not wake the waiter, which has to notice the
            // change by calling the condition again.
            work = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(workMs));
                done = true;
            });
        }
        if (stopMs >= 0) {
            QTimer::singleShot(stopMs, [&] { waiter.requestStop(); });
        }
        qint64 waitedAtHalfTime = -1;
        QTimer::singleShot(endsAfterMs / 2,
                           [&] { waitedAtHalfTime = waiter.currentWaitMilliseconds(); });
        StallMeter meter;
        QElapsedTimer took;
        took.start();
        QString seen;
        // Turns the three ways to end, true, false and the exception, into one word that can be
        // compared with the row's outcome.
        try {
            seen = waiter.waitUntil([&] { return done.load(); }, timeoutMs) ? "done" : "timeout";
        } catch (const Cancelled&) {
            seen = "cancelled";
        }
        // Comes before the checks: a failed check returns from the function, and destroying a
        // thread not yet joined terminates the program.
        if (work.joinable()) {
            work.join();
        }
        QCOMPARE(seen, outcome);
        // The timers were set before the clock started, hence the 5 ms of grace. For 400 ms, 395
        // to 549 pass.
        QVERIFY2(took.elapsed() >= endsAfterMs - 5 && took.elapsed() < endsAfterMs + 150,
                 qPrintable(QString::number(took.elapsed())));
        QVERIFY2(meter.longest() < 100, qPrintable(QString::number(meter.longest())));
        QVERIFY2(waitedAtHalfTime >= endsAfterMs / 2 - 50 && waitedAtHalfTime < endsAfterMs,
                 qPrintable(QString::number(waitedAtHalfTime)));
        QCOMPARE(waiter.currentWaitMilliseconds(), 0);
    }

    void aStopRequestedDuringAWaitCancelsIt() {
        SocketPair sockets;
        EventLoopWaiter waiter;
        QTimer::singleShot(100, [&] { waiter.requestStop(); });
        QElapsedTimer took;
        took.start();
        // With no time limit and nothing sent, only the stop request can end this wait.
        QVERIFY_THROWS_EXCEPTION(Cancelled,
                                 waiter.wait(sockets.program(), ServerWaiter::kRead, -1));
        QVERIFY2(took.elapsed() < 300, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(waiter.currentWaitMilliseconds(), 0);
        // Stopped, every later wait stops at once, even with the answer there; a new press
        // starts afresh.
        sockets.serverSends();
        QVERIFY_THROWS_EXCEPTION(Cancelled,
                                 waiter.wait(sockets.program(), ServerWaiter::kRead, -1));
        // Clears the stop. The byte sent above is still unread, so the next wait finds its answer
        // at once.
        waiter.reset();
        QCOMPARE(waiter.wait(sockets.program(), ServerWaiter::kRead, -1), ServerWaiter::kRead);
    }

    void aSignalDuringTheWaitDoesNotEndIt() {
        struct sigaction action = {};
        struct sigaction previous = {};
        action.sa_handler = countInterruption;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: poll ends with EINTR
        QCOMPARE(sigaction(SIGUSR1, &action, &previous), 0);
        interruptions = 0;
        // Taken here because inside the thread pthread_self() would name the interrupter. Aiming
        // at this thread makes the signal hit the wait itself.
        const pthread_t waiting = pthread_self();
        std::atomic<bool> done{false};
        std::thread interrupter([&] {
            while (!done) {
                pthread_kill(waiting, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        SocketPair sockets;
        EventLoopWaiter waiter;
        QElapsedTimer took;
        took.start();
        // Kept in a variable and compared only after the join, since a failed comparison would
        // return with the interrupter still running. The signals go on until the wait returns, so
        // a waiter that began its full 300 ms again after each one would not come back.
        const unsigned outcome = waiter.wait(sockets.program(), ServerWaiter::kRead, 300);
        const qint64 elapsed = took.elapsed();
        done = true;
        // The join must precede restoring the old action: a late SIGUSR1 under the default action
        // would kill the process.
        interrupter.join();
        QCOMPARE(sigaction(SIGUSR1, &previous, nullptr), 0);
        // About a hundred signals fit into 300 ms, so more than 10 shows that the wait was really
        // interrupted.
        QVERIFY(interruptions > 10);
        QCOMPARE(outcome, ServerWaiter::kTimeout);
        QVERIFY2(elapsed >= 300, qPrintable(QString::number(elapsed)));
    }

    void rowsLetTheEventsInAboutEveryFiftyMilliseconds() {
        EventLoopWaiter waiter;
        StallMeter meter;
        QElapsedTimer took;
        took.start();
        long rows = 0;
        // Nothing else turns the loop here, so the meter ticks only when betweenRows() lets events
        // in. Ticks overdue by then merge into one, which makes the tick count stand for the
        // number of times.
        while (took.elapsed() < 500) {
            waiter.betweenRows();
            ++rows;
        }
        // Events let in about ten times, not at every row, and never held back much longer.
        QVERIFY2(meter.ticks() >= 5 && meter.ticks() <= 20,
                 qPrintable(QString::number(meter.ticks())));
        QVERIFY2(meter.longest() < 100, qPrintable(QString::number(meter.longest())));
        // More than 10000 rows in 500 ms means under 50 microseconds a row: a call that lets no
        // events in must cost next to nothing.
        QVERIFY(rows > 10000);
    }

    void rowsStopOnceAStopIsRequested() {
        EventLoopWaiter waiter;
        waiter.betweenRows();
        // Can fire only from within betweenRows(), so the stop takes effect when events are next
        // let in after 50 ms, well before the 200 ms checked below.
        QTimer::singleShot(50, [&] { waiter.requestStop(); });
        QElapsedTimer took;
        took.start();
        bool cancelled = false;
        try {
            // The limit turns a missed stop into a failure instead of an endless loop.
            while (took.elapsed() < 2000) {
                waiter.betweenRows();
            }
        } catch (const Cancelled&) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        QVERIFY2(took.elapsed() < 200, qPrintable(QString::number(took.elapsed())));
        // The request outlasts the exception it caused; it holds until reset().
        QVERIFY(waiter.stopRequested());
    }
};

// Timers and socket waits need an event loop but no windows, so the test runs without a display.
QTEST_GUILESS_MAIN(EventLoopWaiterTest)
#include "EventLoopWaiterTest.moc"
