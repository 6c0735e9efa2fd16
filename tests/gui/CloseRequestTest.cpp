#include <qpa/qwindowsysteminterface.h>

#include <QApplication>
#include <QPushButton>
#include <QtTest>

#include <csignal>

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/TerminationSignals.h"
#include "tests/gui/MessageBoxProbe.h"
#include "tests/support/WorkingDirectory.h"

using codbarras::testing::MessageBoxProbe;
using codbarras::testing::WorkingDirectory;

namespace {

// The ways a close request reaches the program, each as the system delivers it.
enum class Request { CloseButton, Sigterm, Sigint, Sighup, SessionEnd };

void deliver(Request request, QWidget& window) {
    switch (request) {
        case Request::CloseButton:
            // What the window manager's WM_DELETE_WINDOW becomes: a close event for the
            // window, queued by the window system like any other.
            QWindowSystemInterface::handleCloseEvent(window.windowHandle());
            break;
        case Request::Sigterm:
            QCOMPARE(std::raise(SIGTERM), 0);
            break;
        case Request::Sigint:
            QCOMPARE(std::raise(SIGINT), 0);
            break;
        case Request::Sighup:
            QCOMPARE(std::raise(SIGHUP), 0);
            break;
        case Request::SessionEnd:
            // What the session manager's "die" becomes.
            QWindowSystemInterface::handleApplicationTermination();
            break;
    }
}

void addRequestRows() {
    QTest::addColumn<Request>("request");
    QTest::newRow("close button or Alt+F4") << Request::CloseButton;
    QTest::newRow("SIGTERM") << Request::Sigterm;
    QTest::newRow("SIGINT") << Request::Sigint;
    QTest::newRow("SIGHUP") << Request::Sighup;
    QTest::newRow("the session ends") << Request::SessionEnd;
}

}  // namespace

Q_DECLARE_METATYPE(Request)

// Close requests and input while a press has a box up, on the offscreen platform. The
// current directory holds no settings file, so each press ends in the error box "File not
// found.", which stands for every box of a press.
class CloseRequestTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { codbarras::setUpApplication(); }

    void aCloseRequestWhileABoxIsUpEndsTheProgram_data() { addRequestRows(); }

    void aCloseRequestWhileABoxIsUpEndsTheProgram() {
        QFETCH(Request, request);
        WorkingDirectory directory;
        MainWindow form;
        const codbarras::TerminationSignals signalsToClose(form);
        QElapsedTimer sinceRequest;
        bool leftOpen = false;
        MessageBoxProbe probe([&](QMessageBox& box) {
            // Should the request not end the box, this does, and the test fails.
            QTimer::singleShot(3000, &box, [&] {
                leftOpen = true;
                box.reject();
            });
            sinceRequest.start();
            deliver(request, form);
        });
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTimer::singleShot(0, form.okButton, &QPushButton::click);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!leftOpen);
        QVERIFY2(sinceRequest.elapsed() < 1000,
                 qPrintable(QString::number(sinceRequest.elapsed())));
        QVERIFY(!form.isVisible());
        QVERIFY(!form.busy());
        // The error box, and nothing after it.
        QCOMPARE(int(probe.seen.size()), 1);
        QCOMPARE(probe.seen.front().text, QStringLiteral("File not found."));
    }

    void aCloseRequestWhileIdleEndsTheProgram_data() { addRequestRows(); }

    void aCloseRequestWhileIdleEndsTheProgram() {
        QFETCH(Request, request);
        MessageBoxProbe probe;
        MainWindow form;
        const codbarras::TerminationSignals signalsToClose(form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTimer::singleShot(0, &form, [&] { deliver(request, form); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!form.isVisible());
        QVERIFY(probe.seen.empty());
    }

    void inputToTheWindowIsDroppedWhileABoxIsUp() {
        WorkingDirectory directory;
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        int presses = 0;
        connect(form.okButton, &QPushButton::clicked, [&] { ++presses; });
        QWindow* window = form.windowHandle();
        const QPoint onButton = form.okButton->mapTo(&form, form.okButton->rect().center());
        int pressesWhileTheBoxWasUp = -1;
        MessageBoxProbe probe([&](QMessageBox& box) {
            // The window system's own input to the main window, not to the box.
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onButton);
            QTest::keyClick(window, Qt::Key_Space);
            QTest::keyClick(window, Qt::Key_Return);
            QWindowSystemInterface::handleWheelEvent(window, onButton, form.mapToGlobal(onButton),
                                                     QPoint(), QPoint(0, -120));
            QCoreApplication::processEvents();
            pressesWhileTheBoxWasUp = presses;
            box.reject();
        });
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, onButton);
        // The press's own click is counted once it returns: any count here is one more.
        QCOMPARE(pressesWhileTheBoxWasUp, 0);
        QCOMPARE(int(probe.seen.size()), 1);
        QVERIFY(!form.busy());

        QCOMPARE(presses, 1);
        // With the box answered, the same input presses the button again.
        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(presses, 2);
        QCOMPARE(int(probe.seen.size()), 2);
    }

    void theBoxInFrontTakesTheActivation() {
        WorkingDirectory directory;
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        bool boxActiveAgain = false;
        MessageBoxProbe probe([&](QMessageBox& box) {
            QVERIFY(QTest::qWaitForWindowActive(&box));
            form.activateWindow();
            // Without the hand-over the main window would stay active now.
            QTest::qWait(300);
            boxActiveAgain = QApplication::activeWindow() == &box;
            box.reject();
        });
        form.okButton->click();
        QCOMPARE(int(probe.seen.size()), 1);
        QVERIFY(boxActiveAgain);
        // With no box up, the window keeps its activation.
        form.activateWindow();
        QTest::qWait(300);
        QCOMPARE(QApplication::activeWindow(), &form);
    }
};

QTEST_MAIN(CloseRequestTest)
#include "CloseRequestTest.moc"
