#include <QApplication>
#include <QProgressBar>
#include <QProgressDialog>
#include <QtTest>

#include <memory>

#include "app/Application.h"
#include "app/ApplicationTitle.h"
#include "app/Unit1.h"
#include "tests/gui/MessageBoxProbe.h"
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
    static SeenBox press(TForm1& form) {
        bool cursorRestored = false;
        MessageBoxProbe probe([&](QMessageBox& box) {
            cursorRestored = QGuiApplication::overrideCursor() == nullptr;
            box.reject();
        });
        form.Button1->click();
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
        TForm1 form;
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
        TForm1 form;
        form.show();
        QCOMPARE(press(form).text,
                 QString::fromUtf8("Acabou\nProdutos com código negativo sem código de barras: 1"));
    }

    void failuresAreShownWithTheirFullStop() {
        TForm1 form;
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

        // The column answer of this session is kept: a table fixed meanwhile is seen after
        // a restart (or a change of database).
        admin().execute("DROP TABLE produto");
        admin().execute(
            "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra CHAR(13))");
        admin().execute("INSERT INTO produto VALUES (1,1,'0000000000000')");
        QCOMPARE(
            press(form).text,
            QStringLiteral(
                "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: LargeInt."));

        TForm1 restarted;
        restarted.show();
        admin().execute(
            "CREATE TRIGGER rejeita BEFORE UPDATE ON produto FOR EACH ROW"
            " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Produto bloqueado!'");
        QCOMPARE(press(restarted).text, QStringLiteral("Produto: Produto bloqueado!"));
        admin().execute("DROP TRIGGER rejeita");
        QCOMPARE(press(restarted).text, QStringLiteral("Acabou"));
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

        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        int paintsDuringRun = 0;
        bool closeIgnored = false;
        QString label;
        int maximum = 0;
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

        // Runs only while the run lets the event loop turn, that is while it shows progress.
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) {
                return;
            }
            auto* bar = box->findChild<QProgressBar*>();
            label = box->labelText() + " " + (bar ? bar->text() : QString());
            maximum = box->maximum();
            if (!closeIgnored) {
                qApp->installEventFilter(&counter);
                form.update();
                form.close();
                closeIgnored = form.isVisible();
            }
        });
        watcher.start(20);

        bool progressGoneAtTheEnd = false;
        MessageBoxProbe probe([&](QMessageBox& box) {
            progressGoneAtTheEnd = true;
            for (auto* progress : form.findChildren<QProgressDialog*>()) {
                progressGoneAtTheEnd = progressGoneAtTheEnd && !progress->isVisible();
            }
            box.reject();
        });
        form.Button1->click();
        watcher.stop();
        qApp->removeEventFilter(&counter);

        QCOMPARE(int(probe.seen.size()), 1);
        QCOMPARE(probe.seen.front().text, QStringLiteral("Acabou"));
        QCOMPARE(maximum, 300);
        QVERIFY2(label.startsWith(QString::fromUtf8("Gravando códigos de barras ")),
                 qPrintable(label));
        QVERIFY(label.endsWith(QStringLiteral(" de 300")));
        QVERIFY(progressGoneAtTheEnd);
        QVERIFY(paintsDuringRun > 0);
        QVERIFY2(closeIgnored, "a close request waits for the end of the run");
        QVERIFY2(!form.isVisible(), "and is granted then");
        QCOMPARE(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
                 std::string("0"));
    }

    void aShortRunShowsNoProgress() {
        admin().execute(
            "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra CHAR(13))");
        admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_1_to_50");
        TForm1 form;
        form.show();
        bool progressSeen = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            progressSeen =
                progressSeen || qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        });
        watcher.start(1);
        QCOMPARE(press(form).text, QStringLiteral("Acabou"));
        QVERIFY(!progressSeen);
        QVERIFY(form.findChildren<QProgressDialog*>().isEmpty());
    }

    void refusedLoginShowsTheServersTextAndNoPassword() {
        directory->writeSettings(database->name() +
                                 "\r\n127.0.0.42\r\ncodbarras\r\nnot-the-password\r\n");
        TForm1 form;
        form.show();
        const SeenBox box = press(form);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(box.text.startsWith(QStringLiteral("Access denied for user 'codbarras'@")));
        // It ends in a parenthesis, so no full stop is added.
        QVERIFY(box.text.endsWith(QStringLiteral("(using password: YES)")));
        QVERIFY(!box.text.contains(QStringLiteral("not-the-password")));
        QVERIFY(!form.ZMySqlDatabase1.connected());
    }
};

QTEST_MAIN(MainWindowRunTest)
#include "MainWindowRunTest.moc"
