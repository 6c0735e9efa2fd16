#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "osutils/SocketWait.h"

namespace codbarras {

// The run was stopped on purpose: Cancelar, a close request, a signal. What the database layer
// was waiting for is abandoned; rows written before stay written.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("Cancelled") {}

protected:
    explicit Cancelled(const std::string& what) : std::runtime_error(what) {}
};

// The run was stopped because the server gave no answer for as long as the waiter allows one
// wait (the program without a window sets that bound). What was waited for is abandoned as
// on Cancelled, and the next run reads back its outcome.
class ServerSilent : public Cancelled {
public:
    explicit ServerSilent(int seconds);

    int seconds() const noexcept { return seconds_; }
    // What the wait was for, in the database layer's words ("the server's answer to ...");
    // empty until the layer names it on the way out.
    const std::string& waitedFor() const noexcept { return waitedFor_; }
    void setWaitedFor(std::string waitedFor) { waitedFor_ = std::move(waitedFor); }

private:
    int seconds_;
    std::string waitedFor_;
};

// Every wait of the database layer on the server goes through here, so the shell can keep its
// window alive meanwhile and stop the work on the operator's word. The layer itself knows no
// window toolkit.
class ServerWaiter {
public:
    // What a wait may be for, and what it may end with (the client library's MYSQL_WAIT_*).
    static constexpr unsigned kRead = kSocketRead;
    static constexpr unsigned kWrite = kSocketWrite;
    static constexpr unsigned kExcept = kSocketExcept;
    static constexpr unsigned kTimeout = kSocketTimeout;

    // How often waitUntil() looks whether its work is done.
    static constexpr int kLookIntervalMilliseconds = 20;

    virtual ~ServerWaiter() = default;

    // Returns once `socket` is ready for one of `events` (the ready ones), or with kTimeout
    // when `timeoutMs` has passed (negative: no limit). Throws Cancelled when the work is to
    // stop: the statement in flight is then abandoned with its session. A waiter with a bound
    // on silence throws ServerSilent when the socket stays quiet that long. It throws what
    // waitWithoutThrowing() hands back.
    unsigned wait(int socket, unsigned events, int timeoutMs);

    // The one wait every waiter makes. It throws nothing, as the client library's own waits
    // need (they run on the library's own stack, db/LibraryWaits.cpp, where unwinding is out
    // of the address sanitizer's sight): a stop (Cancelled, ServerSilent, a failed system
    // call) comes back as kStopped with `stop` set, and wait() raises it.
    static constexpr unsigned kStopped = 16;
    virtual unsigned waitWithoutThrowing(int socket, unsigned events, int timeoutMs,
                                         std::exception_ptr& stop) = 0;

    // Waits for work done off the thread that has no socket to wait on (the resolution of the
    // server's name): true once `done()` holds, false when `timeoutMs` passed first (negative:
    // no limit). Throws as wait() does. This one looks every kLookIntervalMilliseconds and
    // calls betweenRows() in between; waiters with a wake-up of their own do better.
    virtual bool waitUntil(const std::function<bool()>& done, int timeoutMs);

    // Called between rows, while the table is read and while it is walked, so a long stretch
    // of work without a wait still lets the shell breathe. Throws Cancelled when the work is
    // to stop.
    virtual void betweenRows() = 0;

    // False once a stop was asked that ends even the waits for answers to statements already
    // sent (a close, a signal): a batch answered and not yet committed is then given up with
    // its session, which the server rolls back, rather than committed.
    virtual bool answersMayStillCome() const { return true; }

    // Marks the waits for the answers to statements already sent (a batch of UPDATEs) for its
    // lifetime: a stop that lets such answers come (Cancelar) does not end them at once.
    class AwaitingAnswers {
    public:
        explicit AwaitingAnswers(ServerWaiter& waiter)
            : waiter_(waiter), before_(std::exchange(waiter.awaitingAnswers_, true)) {}
        ~AwaitingAnswers() { waiter_.awaitingAnswers_ = before_; }
        AwaitingAnswers(const AwaitingAnswers&) = delete;
        AwaitingAnswers& operator=(const AwaitingAnswers&) = delete;

    private:
        ServerWaiter& waiter_;
        bool before_;
    };
    bool awaitingAnswers() const { return awaitingAnswers_; }

private:
    bool awaitingAnswers_ = false;
};

// The operator's stop, as both windows keep it. Cancelar stops the work at its next row
// boundary or wait, but lets the answers to statements already sent come, for at most
// kAnswersAfterCancel, so that the count they give stays exact; a close request stops it at
// once, giving up what was sent.
class StopRequest {
public:
    static constexpr std::chrono::milliseconds kAnswersAfterCancel{5000};

    void cancel();
    void stopNow() { now_ = true; }
    // A new press starts with no stop requested.
    void reset();
    bool requested() const { return now_ || cancelledAt_.has_value(); }
    // Whether a wait must end now; `awaitingAnswers`: it is for answers to statements sent.
    bool endsWait(bool awaitingAnswers) const;
    // How long such a wait may still go on; negative when no stop bounds it.
    int millisecondsLeft(bool awaitingAnswers) const;

private:
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> cancelledAt_;
    bool now_ = false;
};

// The waiter the database layer uses: the one installed, or else a plain blocking wait that is
// never cancelled (the headless program installs its own, which signals cancel).
ServerWaiter& serverWaiter();
// Installs a waiter; nullptr puts the plain one back.
void setServerWaiter(ServerWaiter* waiter) noexcept;

// One blocking wait (osutils/SocketWait.h's waitForSocket) is what waiters build on.

}  // namespace codbarras
