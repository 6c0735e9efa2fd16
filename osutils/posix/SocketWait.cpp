/*
 * Waits on a socket with a single poll() that can also watch a second descriptor, and switches a
 * socket to non-blocking or shuts it down. No state is kept between calls.
 */
#include "osutils/SocketWait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace codbarras {

unsigned waitForSocket(int socket, unsigned events, int timeoutMs, WakeUp wakeUp) {
    pollfd watched[2] = {};
    watched[0].fd = socket;
    watched[0].events = static_cast<short>(((events & kSocketRead) ? POLLIN : 0) |
                                           ((events & kSocketWrite) ? POLLOUT : 0) |
                                           ((events & kSocketExcept) ? POLLPRI : 0));
    watched[1].fd = static_cast<int>(wakeUp);
    watched[1].events = POLLIN;
    const nfds_t count = wakeUp >= 0 ? 2 : 1;
    int ready;
    // Without a wake-up an interrupted poll() is repeated; with one, the interruption returns 0 so
    // that the caller can check what the signal asked for.
    do {
        ready = ::poll(watched, count, timeoutMs < 0 ? -1 : timeoutMs);
    } while (ready < 0 && errno == EINTR && wakeUp < 0);
    if (ready < 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "poll");
    }
    // The wake-up wins when both are ready. The socket's readiness is not lost, since the next
    // poll() reports it again.
    if (ready <= 0 || (count == 2 && (watched[1].revents & POLLIN))) {
        return ready == 0 ? kSocketTimeout : 0;
    }
    // A socket in error or hung up is "ready": the client library's next call finds out why.
    const short seen = watched[0].revents;
    unsigned result = 0;
    // A hang-up sets both read and write, so the result can be 3 even when only reading was asked
    // for.
    if (seen & (POLLIN | POLLHUP | POLLERR)) {
        result |= kSocketRead;
    }
    if (seen & (POLLOUT | POLLHUP | POLLERR)) {
        result |= kSocketWrite;
    }
    if (seen & POLLPRI) {
        result |= kSocketExcept;
    }
    return result;
}

// poll() holds nothing between waits.
void releaseSocket(int) noexcept {}

void makeSocketNonBlocking(int socket) {
    // The present flags are read first so that only O_NONBLOCK is added and the others stay.
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
        throw std::system_error(errno, std::generic_category(), "fcntl");
    }
}

void shutDownSocket(int socket) noexcept {
    ::shutdown(socket, SHUT_RDWR);
}

}  // namespace codbarras
