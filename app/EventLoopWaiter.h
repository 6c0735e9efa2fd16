#pragma once

#include <QElapsedTimer>

#include "db/ServerWait.h"

namespace codbarras {

// Waits on the server while the window's event loop keeps turning, on the one thread: the
// socket is polled in short slices, and between them the pending events are handled, so the
// windows repaint, timers fire and a close request or Cancelar reaches the program. Once a
// stop is requested, the next wait or row boundary ends the work with Cancelled, as the
// StopRequest's rules say.
class EventLoopWaiter final : public ServerWaiter {
public:
    // The longest a poll holds the thread, and the longest a stretch of quick answers or of
    // rows goes without letting the events in.
    static constexpr int kPollSliceMilliseconds = 20;
    static constexpr int kTurnIntervalMilliseconds = 50;

    EventLoopWaiter();

    unsigned waitWithoutThrowing(int socket, unsigned events, int timeoutMs,
                                 std::exception_ptr& stop) override;
    // Lets the events in every slice while the work goes on elsewhere; counts as a wait.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs) override;
    void betweenRows() override;
    bool answersMayStillCome() const override { return !stop_.endsWait(true); }

    // Cancelar: the work stops at its next row boundary or wait, once the answers to the
    // statements already sent have come (see StopRequest).
    void requestStop() { stop_.cancel(); }
    // A close request: the work stops at once.
    void requestStopNow() { stop_.stopNow(); }
    bool stopRequested() const { return stop_.requested(); }
    // A new press starts with no stop requested.
    void reset() { stop_.reset(); }

    // How long the wait in progress has lasted, in milliseconds; 0 when nothing is awaited.
    qint64 currentWaitMilliseconds() const;

private:
    void turnEventLoop();

    StopRequest stop_;
    QElapsedTimer sinceTurn_;
    QElapsedTimer currentWait_;
};

}  // namespace codbarras
