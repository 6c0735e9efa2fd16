#include "app/Application.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <exception>
#include <optional>

#include "app/TerminationSignals.h"
#include "app/Unit1.h"
#include "app/WaitCursor.h"
#include "app/resources/codbarras.xpm"

namespace codbarras {

void setUpApplication() {
    static WaitCursor waitCursor;
    setBusyIndicator(&waitCursor);
    QApplication::setWindowIcon(QIcon(QPixmap(codbarras_xpm)));
}

int runDesktop(int& argc, char** argv) {
    QApplication application(argc, argv);
    setUpApplication();
    TForm1 form;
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
