/*
 * Drives the real main window through a run whose server name can't be looked up, and measures how
 * soon a request to stop takes effect. Each data row gets a fresh database and settings file,
 * while the hung name service is set up once for them all. Within a row, a watcher looks at the
 * progress box and makes the request, a probe answers the closing message box, and the event
 * loop's end hands over to the checks. The process must be isolated before the application object
 * exists.
 */
#include <qpa/qwindowsysteminterface.h>

#include <QApplication>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <memory>

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/TerminationSignals.h"
#include "tests/gui/MessageBoxProbe.h"
#include "tests/gui/ProgressProbe.h"
#include "tests/support/HungResolver.h"
#include "tests/support/TestServer.h"
#include "tests/support/WorkingDirectory.h"

using namespace codbarras::testing;

namespace {

// Cancelar stops the run but leaves the window open and brings up a message box; the other three
// must close the window with no box.
enum class Request { Cancelar, CloseButton, ProgressCloseButton, Sigterm };

}  // namespace

// Lets QFETCH and addColumn carry the enum in a QVariant; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Request)

// The window while the name service never answers the lookup of the server's name: the
// progress box says it connects, the window lives, and Cancelar or a close request is carried
// out within a second.
class WindowLookupTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<WorkingDirectory> directory;
    std::unique_ptr<HungResolver> resolver;

private slots:
    void initTestCase() {
        if (!HungResolver::unavailable().empty()) {
            QSKIP(qPrintable(QString::fromStdString(HungResolver::unavailable())));
        }
        codbarras::setUpApplication();
        resolver = std::make_unique<HungResolver>();
        QVERIFY2(HungResolver::lookupHangs(HungResolver::kUnansweredName,
                                           std::chrono::milliseconds(1500)),
                 "the stand-in name service answered");
    }

    // Runs before each data row. The one row holds a placeholder barcode, so a write by the
    // stopped run would show in the last check.
    void init() {
        database = std::make_unique<TestDatabase>("t_window_lookup");
        database->admin().execute(
            "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra CHAR(13))");
        database->admin().execute("INSERT INTO produto VALUES (1, 1, '0000000000000')");
        directory = std::make_unique<WorkingDirectory>();
        directory->writeSettingsFor(database->name(), HungResolver::kUnansweredName);
    }

    void cleanup() {
        directory.reset();
        database.reset();
    }

    void aStopIsCarriedOutWithinASecond_data() {
        QTest::addColumn<Request>("request");
        QTest::newRow("Cancelar") << Request::Cancelar;
        QTest::newRow("close button") << Request::CloseButton;
        QTest::newRow("progress box's close button") << Request::ProgressCloseButton;
        QTest::newRow("SIGTERM") << Request::Sigterm;
    }

    void aStopIsCarriedOutWithinASecond() {
        QFETCH(Request, request);
        GeneralLog log;
        // -1 stands for "never measured", which the range checks at the end reject.
        qint64 endedAfter = -1;
        QString stageSeen;
        qint64 shownAt = -1;
        qint64 longestGap = 0;
        std::vector<SeenBox> boxes;
        bool visibleAtEnd = true;
        {
            MainWindow form;
            // Must exist before the SIGTERM row raises its signal, whose default action would end
            // the test process.
            const codbarras::TerminationSignals signalsToClose(form);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QElapsedTimer sinceRequest;
            // A started sinceRequest marks the request as made, so it is made only once. With the
            // box first seen at 1000 ms, the request goes out at the first look from 1500 ms on.
            RunWatcher watcher(form, [&](const ProgressView& view) {
                // Half a second after the box shows, the stop is asked for.
                if (sinceRequest.isValid() || !view.shown) {
                    return;
                }
                stageSeen = view.stage;
                if (shownAt < 0) {
                    shownAt = watcher.sincePress();
                }
                if (watcher.sincePress() < shownAt + 500) {
                    return;
                }
                sinceRequest.start();
                switch (request) {
                    case Request::Cancelar:
                        QTest::mouseClick(view.cancel, Qt::LeftButton);
                        break;
                    case Request::CloseButton:
                        QWindowSystemInterface::handleCloseEvent(form.windowHandle());
                        break;
                    case Request::ProgressCloseButton:
                        QWindowSystemInterface::handleCloseEvent(view.box->windowHandle());
                        break;
                    case Request::Sigterm:
                        std::raise(SIGTERM);
                        break;
                }
            });
            // Only Cancelar should get here: the box's appearance stops the clock, and exit(0)
            // ends the loop. In the other rows the loop has to end through the window's closing.
            MessageBoxProbe probe([&](QMessageBox& box) {
                endedAfter = sinceRequest.isValid() ? sinceRequest.elapsed() : -1;
                box.reject();
                QApplication::exit(0);
            });
            bool rescued = false;
            // Turns a stop that never comes into a failed comparison after 15 s instead of a hang.
            QTimer::singleShot(15000, &form, [&] {
                rescued = true;
                QApplication::exit(1);
            });
            watcher.start();
            // Queued, so that the press happens once exec() is running.
            QTimer::singleShot(0, form.okButton, &QPushButton::click);
            QCOMPARE(QApplication::exec(), 0);
            watcher.stop();
            QVERIFY(!rescued);
            // No box took the time for these requests, so it is read once the loop has ended.
            if (request != Request::Cancelar) {
                endedAfter = sinceRequest.elapsed();
            }
            longestGap = watcher.longestGap();
            boxes = probe.seen;
            visibleAtEnd = form.isVisible();
        }
        QCOMPARE(stageSeen, QStringLiteral("Conectando a ") + HungResolver::kUnansweredName);
        QVERIFY2(shownAt >= 900 && shownAt < 2000, qPrintable(QString::number(shownAt)));
        // A lookup that blocked the window's own thread would show up here as a long gap.
        QVERIFY2(longestGap < 150, qPrintable(QString::number(longestGap)));
        QVERIFY2(endedAfter >= 0 && endedAfter < 1000, qPrintable(QString::number(endedAfter)));
        if (request == Request::Cancelar) {
            QCOMPARE(int(boxes.size()), 1);
            QVERIFY2(boxes.front().text.startsWith(QString::fromUtf8("Interrompido: 0 ")),
                     qPrintable(boxes.front().text));
            QVERIFY(visibleAtEnd);
        } else {
            QCOMPARE(int(boxes.size()), 0);
            QVERIFY(!visibleAtEnd);
        }
        QVERIFY2(log.programEntries().empty(), "nothing reached the server");
        QCOMPARE(database->admin().scalar("SELECT CodigoBarra FROM produto"),
                 std::string("0000000000000"));
    }
};

int main(int argc, char** argv) {
    // Before any thread starts: a private mount namespace needs a single-threaded process.
    HungResolver::isolate();
    QApplication application(argc, argv);
    WindowLookupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WindowLookupTest.moc"
