#include "headless/InterruptibleWaiter.h"

namespace codbarras {

InterruptibleWaiter::InterruptibleWaiter() {
    setServerWaiter(this);
}

InterruptibleWaiter::~InterruptibleWaiter() {
    setServerWaiter(nullptr);
}

unsigned InterruptibleWaiter::wait(int socket, unsigned events, int timeoutMs) {
    for (;;) {
        betweenRows();
        // 0: a termination request ended the wait (on POSIX also any signal): look again.
        if (const unsigned ready = waitForSocket(socket, events, timeoutMs, requests_.wakeUp())) {
            return ready;
        }
    }
}

void InterruptibleWaiter::betweenRows() {
    if (requests_.received()) {
        throw Cancelled();
    }
}

}  // namespace codbarras
