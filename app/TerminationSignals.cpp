#include "app/TerminationSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <QSocketNotifier>
#include <QWidget>

namespace codbarras {

namespace {

// The write end, for the handler: a signal handler can reach nothing else.
volatile sig_atomic_t signalSocket = -1;

void onTerminationSignal(int signal) {
    const int savedErrno = errno;
    const char byte = static_cast<char>(signal);
    ssize_t written;
    do {
        written = ::write(signalSocket, &byte, 1);
    } while (written < 0 && errno == EINTR);
    // A full socket means a request is already waiting to be read. Any other failure leaves
    // no way to the event loop: the signal then does what it does by default.
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    errno = savedErrno;
}

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TerminationSignals::TerminationSignals(QWidget& window) : window_(window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets_) != 0) {
        fail("socketpair");
    }
    signalSocket = sockets_[1];
    notifier_ = std::make_unique<QSocketNotifier>(sockets_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readSignals(); });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        if (::sigaction(signal, &action, &previous_[installed_]) != 0) {
            const int error = errno;
            release();
            errno = error;
            fail("sigaction");
        }
        ++installed_;
    }
}

TerminationSignals::~TerminationSignals() {
    release();
}

void TerminationSignals::release() noexcept {
    // The handlers found go back first, so no signal writes to a closed socket.
    while (installed_ > 0) {
        --installed_;
        ::sigaction(kSignals[installed_], &previous_[installed_], nullptr);
    }
    notifier_.reset();
    signalSocket = -1;
    for (int& socket : sockets_) {
        if (socket >= 0) {
            ::close(socket);
            socket = -1;
        }
    }
}

void TerminationSignals::readSignals() {
    char bytes[16];
    bool received = false;
    for (;;) {
        const ssize_t count = ::read(sockets_[0], bytes, sizeof bytes);
        if (count > 0) {
            received = true;
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            qWarning("codbarras: the termination signal socket failed: %s",
                     count == 0 ? "closed" : std::generic_category().message(errno).c_str());
            notifier_->setEnabled(false);
        }
        break;
    }
    if (received) {
        window_.close();
    }
}

}  // namespace codbarras
