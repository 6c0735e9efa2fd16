#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "db/ServerWait.h"

namespace codbarras::win {

// Waits on the server while the window's messages keep flowing, on the one thread:
// MsgWaitForMultipleObjectsEx wakes for the event object the system layer ties the socket to
// (socketSignal(), once for the socket's life) or for a message, whichever comes first, and
// socketReadiness() reads what the socket became ready for. Messages are handled at least
// every kTurnIntervalMilliseconds, also while the server answers quickly or the rows are walked, so
// the windows repaint, the progress box's timer fires and a close request or Cancelar reaches
// the program. Once a stop is requested, the next wait or row boundary ends the work with
// Cancelled, as the StopRequest's rules say.
class MessageLoopWaiter final : public ServerWaiter {
public:
    static constexpr int kTurnIntervalMilliseconds = 50;

    MessageLoopWaiter();
    ~MessageLoopWaiter() override;
    MessageLoopWaiter(const MessageLoopWaiter&) = delete;
    MessageLoopWaiter& operator=(const MessageLoopWaiter&) = delete;

    unsigned waitWithoutThrowing(int socket, unsigned events, int timeoutMs,
                                 std::exception_ptr& stop) override;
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
    std::int64_t currentWaitMilliseconds() const;

private:
    using Clock = std::chrono::steady_clock;

    void turnMessageLoop();

    StopRequest stop_;
    Clock::time_point lastTurn_;
    std::optional<Clock::time_point> waitStarted_;
};

}  // namespace codbarras::win
