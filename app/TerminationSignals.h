#pragma once

#include <csignal>
#include <memory>

class QSocketNotifier;
class QWidget;

namespace codbarras {

// SIGTERM, SIGINT and SIGHUP (the desktop's "End process", a service manager, Ctrl+C, the
// terminal or the session going away) become a close request of the main window, made by its
// event loop: the handler writes the signal into a socket pair, and a socket notifier reads
// it. The window carries the request out at any moment, during a press too, and the program
// ends with exit code 0. One object at a time; the handlers found are put back at its end.
class TerminationSignals final {
public:
    // Throws std::system_error when a socket pair or a handler cannot be set up.
    explicit TerminationSignals(QWidget& window);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

private:
    void readSignals();
    void release() noexcept;

    QWidget& window_;
    int sockets_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[std::size(kSignals)] = {};
    std::size_t installed_ = 0;
};

}  // namespace codbarras
