#include "app/Application.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include "app/Unit1.h"
#include "app/WaitCursor.h"

namespace codbarras {

namespace {

int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(terminationPipe[1], &byte, 1);
}

// SIGTERM and SIGINT (a logout, a service manager, Ctrl+C) become a close request, which is
// always granted: the window and its components go as on any close, and the exit code is 0.
void closeOnTerminationSignals(QApplication& application) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminationPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        char byte;
        [[maybe_unused]] const auto read = ::read(terminationPipe[0], &byte, 1);
        QApplication::closeAllWindows();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

void setUpApplication() {
    static WaitCursor waitCursor;
    setBusyIndicator(&waitCursor);
    // The sizes a desktop asks for, drawn from the one SVG; none is scaled at run time.
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/codbarras-%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
}

int runDesktop(int& argc, char** argv) {
    QApplication application(argc, argv);
    setUpApplication();
    closeOnTerminationSignals(application);
    TForm1 form;
    form.show();
    return application.exec();
}

}  // namespace codbarras
