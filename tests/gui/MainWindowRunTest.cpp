#include <QApplication>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <string>

#include "app/Application.h"
#include "app/ApplicationTitle.h"
#include "app/MainWindow.h"
#include "tests/gui/MessageBoxProbe.h"
#include "tests/gui/ProgressProbe.h"
#include "tests/support/TestServer.h"
#include "tests/support/WorkingDirectory.h"

using namespace codbarras::testing;

// Presses of "Ok" in the window against the test server: what the operator sees, and what
// the table holds afterwards.
class MainWindowRunTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<WorkingDirectory> directory;

    AdminSession& admin() { return database->admin(); }

    // Presses "Ok" in a window and returns the box that the press ended with.
    static SeenBox press(MainWindow& form) {
        bool cursorRestored = false;
        MessageBoxProbe probe([&](QMessageBox& box) {
            cursorRestored = QGuiApplication::overrideCursor() == nullptr;
            box.reject();
        });
        form.okButton->click();
        if (probe.seen.size() != 1) {
            qFatal("a press must end with exactly one box");
        }
        if (!cursorRestored) {
            qFatal("the wait cursor was still shown with the box");
        }
        return probe.seen.front();
    }

private slots:
    void initTestCase() { codbarras::setUpApplication(); }

    void init() {
        database = std::make_unique<TestDatabase>("t_window");
        directory = std::make_unique<WorkingDirectory>();
        directory->writeSettingsFor(database->name());
    }

    void cleanup() {
        directory.reset();
        database.reset();
    }

    void pressFillsTheTableAndSaysAcabou() {
        admin().execute(
            "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra CHAR(13))");
        admin().execute(
            "INSERT INTO produto VALUES (1,1,'0000000000000'), (2,1,'7891234567895'),"
            " (123,1,'0000000000000')");
        MainWindow form;
        form.show();
        const SeenBox box = press(form);
        QCOMPARE(box.text, QStringLiteral("Acabou"));
        QCOMPARE(box.caption, codbarras::applicationTitle());
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(admin().scalar("SELECT GROUP_CONCAT(CodigoBarra ORDER BY Codigo) FROM produto"),
                 std::string("7000000000010,7891234567895,7000000001239"));

        // The next press finds nothing more to do.
        QCOMPARE(press(form).text, QStringLiteral("Acabou"));
    }

    void negativeCodesAreCountedInTheClosingBox() {
        admin().execute(
            "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra CHAR(13))");
        admin().execute("INSERT INTO produto VALUES (-1,1,'0000000000000'), (1,1,'0000000000000')");
        MainWindow form;
        form.show();
        QCOMPARE(press(form).text,
                 QString::fromUtf8("Acabou\nProdutos com código negativo sem código de barras: 1"));
    }

    void failuresAreShownWithTheirFullStop() {
        MainWindow form;
        form.show();
        SeenBox box = press(form);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.text,
                 QString::fromStdString("Table '" + database->name() + ".produto' doesn't exist."));

        admin().execute("CREATE TABLE produto (Codigo BIGINT, Filial INT, CodigoBarra CHAR(13))");
        QCOMPARE(
            press(form).text,
            QStringLiteral(
                "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: LargeInt."));

        // Every press reads the table's structure: the table fixed meanwhile is seen by the
        // same window, without a restart. A refused write keeps its own error text.
        admin().execute("DROP TABLE produto");
        admin().execute(
            "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra CHAR(13))");
        admin().execute("INSERT INTO produto VALUES (1,1,'0000000000000')");
        admin().execute(
            "CREATE TRIGGER rejeita BEFORE UPDATE ON produto FOR EACH ROW"
            " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Produto bloqueado!'");
        QCOMPARE(press(form).text, QStringLiteral("Produto: Produto bloqueado!"));
        admin().execute("DROP TRIGGER rejeita");
        QCOMPARE(press(form).text, QStringLiteral("Acabou"));
        QCOMPARE(admin().scalar("SELECT CodigoBarra FROM produto"), std::string("7000000000010"));
    }

    void aLongRunShowsItsProgressAndKeepsPainting() {
        admin().execute(
            "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra CHAR(13))");
        admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_1_to_300");
        admin().execute("INSERT INTO produto VALUES (1000, 1, '7891234567895')");
        // Each write takes 5 ms: the run lasts about 1.5 s.
        admin().execute(
            "CREATE TRIGGER devagar BEFORE UPDATE ON produto FOR EACH ROW SET @x = SLEEP(0.005)");

        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        int paintsDuringRun = 0;
        // Counts the paint events of the main window's own widgets.
        struct PaintCounter : QObject {
            int* count;
            QWidget* window;
            bool eventFilter(QObject* object, QEvent* event) override {
                auto* widget = qobject_cast<QWidget*>(object);
                if (widget == nullptr || widget->window() != window) {
                    return false;
                }
                *count += event->type() == QEvent::Paint ? 1 : 0;
                return false;
            }
        } counter;
        counter.count = &paintsDuringRun;
        counter.window = &form;

        QStringList stages;
        bool repaintAsked = false;
        RunWatcher watcher(form, [&](const ProgressView& view) {
            if (!view.shown) {
                return;
            }
            if (stages.isEmpty() || stages.back() != view.stage) {
                stages << view.stage;
            }
            if (!repaintAsked) {
                repaintAsked = true;
                qApp->installEventFilter(&counter);
                // The form's own area is covered by its opaque scroll area, so a widget that
                // draws is asked to: the disabled Ok button.
                form.okButton->update();
            }
        });
        bool progressGoneAtTheEnd = false;
        MessageBoxProbe probe([&](QMessageBox& box) {
            progressGoneAtTheEnd = !progressOf(form).shown;
            box.reject();
        });
        watcher.start();
        form.okButton->click();
        watcher.stop();
        qApp->removeEventFilter(&counter);

        QCOMPARE(int(probe.seen.size()), 1);
        QCOMPARE(probe.seen.front().text, QStringLiteral("Acabou"));
        QVERIFY2(watcher.firstShownAt() >= 900 && watcher.firstShownAt() < 1300,
                 qPrintable(QString::number(watcher.firstShownAt())));
        // The count goes up while the box is up, never past the rows to write.
        static const QRegularExpression writing(
            QString::fromUtf8("^Gravando códigos de barras: (\\d+) de 300$"));
        QVERIFY2(stages.size() >= 2, qPrintable(stages.join(QLatin1Char('|'))));
        int previous = -1;
        for (const QString& stage : stages) {
            const auto match = writing.match(stage);
            QVERIFY2(match.hasMatch(), qPrintable(stage));
            QVERIFY(match.captured(1).toInt() > previous);
            QVERIFY(match.captured(1).toInt() < 300);
            previous = match.captured(1).toInt();
        }
        QVERIFY(progressGoneAtTheEnd);
        QVERIFY(paintsDuringRun > 0);
        QCOMPARE(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
                 std::string("0"));
    }

    void aShortRunShowsNoProgress() {
        admin().execute(
            "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra CHAR(13))");
        admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_1_to_50");
        MainWindow form;
        form.show();
        RunWatcher watcher(form);
        watcher.start();
        QCOMPARE(press(form).text, QStringLiteral("Acabou"));
        QCOMPARE(watcher.firstShownAt(), -1);
        QVERIFY(!progressOf(form).shown);
    }

    // On a server whose sessions start with autocommit off, the reads of a press that writes
    // nothing open a transaction of the server's own. The window keeps its session for the
    // next press, which must read the table as it is then, not that transaction's snapshot.
    void aKeptSessionReadsTheTableAnewWithAutocommitOff() {
        struct GlobalAutocommit {
            AdminSession& admin;
            std::string was = admin.scalar("SELECT @@GLOBAL.autocommit");
            ~GlobalAutocommit() { admin.tryExecute("SET GLOBAL autocommit = " + was); }
        } restore{admin()};
        admin().execute("SET GLOBAL autocommit = 0");
        admin().execute(
            "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra CHAR(13))");
        admin().execute("INSERT INTO produto VALUES (1, 1, '7000000000010')");
        MainWindow form;
        form.show();
        QCOMPARE(press(form).text, QStringLiteral("Acabou"));
        // The test's own session began before the change: it commits as it goes.
        admin().execute("INSERT INTO produto VALUES (2, 1, '0000000000000')");
        QCOMPARE(press(form).text, QStringLiteral("Acabou"));
        QCOMPARE(admin().scalar("SELECT GROUP_CONCAT(CodigoBarra ORDER BY Codigo) FROM produto"),
                 std::string("7000000000010,7000000000027"));
    }

    void refusedLoginShowsTheServersTextAndNoPassword() {
        directory->writeSettings(database->name() + "\r\n" + TestServer::address() +
                                 "\r\ncodbarras\r\nnot-the-password\r\n");
        MainWindow form;
        form.show();
        const SeenBox box = press(form);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(box.text.startsWith(QStringLiteral("Access denied for user 'codbarras'@")));
        // It ends in a parenthesis, so no full stop is added.
        QVERIFY(box.text.endsWith(QStringLiteral("(using password: YES)")));
        QVERIFY(!box.text.contains(QStringLiteral("not-the-password")));
        QVERIFY(!form.components.connection.connected());
    }
};

QTEST_MAIN(MainWindowRunTest)
#include "MainWindowRunTest.moc"
