#include "app/Application.h"

#include <QApplication>
#include <QIcon>

#include <exception>
#include <optional>

#include "app/MainWindow.h"
#include "app/TerminationSignals.h"
#include "app/WaitCursor.h"

namespace codbarras {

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
    MainWindow form;
    // A termination signal is a close request of the window, carried out at any moment.
    std::optional<TerminationSignals> terminationSignals;
    try {
        terminationSignals.emplace(form);
    } catch (const std::exception& failure) {
        qWarning("codbarras: termination signals will end the program at once: %s", failure.what());
    }
    form.show();
    return application.exec();
}

}  // namespace codbarras
