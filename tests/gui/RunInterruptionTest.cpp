#include <qpa/qwindowsysteminterface.h>

#include <QApplication>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/TerminationSignals.h"
#include "db/ServerWait.h"
#include "tests/gui/MessageBoxProbe.h"
#include "tests/gui/ProgressProbe.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/LoggedWrites.h"
#include "tests/support/TestServer.h"
#include "tests/support/WorkingDirectory.h"

using namespace codbarras::testing;

namespace {

// Where in a press the program is stopped.
enum class Moment {
    Connecting,        // the server accepted the connection and never greeted
    ReadingSilent,     // the server fell silent part-way into the table's answer
    Writing,           // the server answers, slowly
    WritingSilent,     // the server fell silent after running one UPDATE
    CommittingSilent,  // the server fell silent after running the first COMMIT
    ClosingBox,        // "Acabou" is up
};

// How the stop is asked for.
enum class Request { Cancelar, CloseButton, ProgressCloseButton, Sigterm, SessionEnd };

struct Scenario {
    int rows;
    double secondsPerUpdate;
};

Scenario scenarioFor(Moment moment) {
    switch (moment) {
        case Moment::Connecting:
            return {10, 0};
        case Moment::ReadingSilent:
            return {20000, 0};
        case Moment::Writing:
            return {400, 0.005};
        case Moment::WritingSilent:
        case Moment::CommittingSilent:
            return {400, 0};
        case Moment::ClosingBox:
            return {10, 0};
    }
    return {};
}

}  // namespace

Q_DECLARE_METATYPE(Moment)
Q_DECLARE_METATYPE(Request)

// A press stopped part-way, against the test server behind the test relay: by Cancelar, or by
// a close request as the window system or the system delivers it. Every row must hold its
// placeholder or its one correct barcode, the server must have seen nothing but the run's own
// statements, and the next press (after Cancelar) must finish the job.
class RunInterruptionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<WorkingDirectory> directory;
    std::unique_ptr<FaultProxy> proxy;
    std::unique_ptr<GeneralLog> log;

    AdminSession& admin() { return database->admin(); }

    void createProduto(const Scenario& scenario) {
        admin().execute(
            "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra CHAR(13))");
        admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_1_to_" +
                        std::to_string(scenario.rows));
        if (scenario.secondsPerUpdate > 0) {
            admin().execute(
                "CREATE TRIGGER devagar BEFORE UPDATE ON produto FOR EACH ROW SET @x = SLEEP(" +
                std::to_string(scenario.secondsPerUpdate) + ")");
        }
    }

    // Sets the relay's fault for the moment; the press reaches the server through it.
    void arrange(Moment moment) {
        switch (moment) {
            case Moment::Connecting:
                proxy->silence();
                break;
            case Moment::ReadingSilent:
                // About a third of the rows' bytes: a first press's SELECT travels in the
                // request of the open's questions, which begins with SHOW COLUMNS.
                proxy->silenceAfter("SHOW COLUMNS", 150000);
                break;
            case Moment::WritingSilent:
                proxy->silenceAfter(updateOf(50), 0);
                break;
            case Moment::CommittingSilent:
                proxy->silenceAfter("COMMIT", 0);
                break;
            case Moment::Writing:
            case Moment::ClosingBox:
                break;
        }
    }

    // True once the press has reached the moment, as the operator sees it.
    bool reached(Moment moment, const ProgressView& view) const {
        static const QRegularExpression writing(
            QString::fromUtf8("^Gravando códigos de barras: (\\d+) de 400$"));
        switch (moment) {
            case Moment::Connecting:
            case Moment::ReadingSilent:
            case Moment::WritingSilent:
            case Moment::CommittingSilent:
                return view.shown && proxy->silentLinks() > 0;
            case Moment::Writing: {
                const auto match = writing.match(view.stage);
                return view.shown && match.hasMatch() && match.captured(1).toInt() >= 10;
            }
            case Moment::ClosingBox:
                return false;
        }
        return false;
    }

    // Every row holds its placeholder or its own barcode; returns how many hold a barcode.
    int rowsSound() {
        int written = 0;
        for (const Row& row : admin().rows("SELECT Codigo, CodigoBarra FROM produto")) {
            const int code = std::stoi(*row[0]);
            const std::string& barcode = *row[1];
            if (barcode != "0000000000000" && barcode != barcodeOf(code)) {
                qFatal("row %d holds %s", code, barcode.c_str());
            }
            written += barcode == "0000000000000" ? 0 : 1;
        }
        return written;
    }

    // The server saw the run's own statements only: every UPDATE inside a transaction, and no
    // UPDATE but the one correct UPDATE of a row, committed at most once; the table holds
    // exactly the rows committed. `writes`: what the log shows of the transactions.
    void logSound(LoggedWrites& writes) {
        writes = loggedWrites(*log);
        const auto first = [](const std::vector<std::string>& statements) {
            return statements.empty() ? "" : statements.front().c_str();
        };
        QVERIFY2(writes.misplaced.empty(), first(writes.misplaced));
        QVERIFY2(writes.unframed.empty(), first(writes.unframed));
        std::map<std::string, int> committed;
        for (const std::string& statement : writes.committed) {
            QCOMPARE(statement, updateOf(codeOfUpdate(statement)));
            QVERIFY2(++committed[statement] == 1, statement.c_str());
        }
        QVERIFY(writes.rolledBack.empty());
        QCOMPARE(rowsSound(), int(writes.committed.size()));
    }

    void deliver(Request request, MainWindow& form, const ProgressView& view) {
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
                QCOMPARE(std::raise(SIGTERM), 0);
                break;
            case Request::SessionEnd:
                QWindowSystemInterface::handleApplicationTermination();
                break;
        }
    }

private slots:
    void initTestCase() { codbarras::setUpApplication(); }

    void init() {
        database = std::make_unique<TestDatabase>("t_interrupt");
        directory = std::make_unique<WorkingDirectory>();
        directory->writeSettingsFor(database->name(), FaultProxy::address());
        proxy = std::make_unique<FaultProxy>();
        log = std::make_unique<GeneralLog>();
    }

    void cleanup() {
        proxy.reset();
        log.reset();
        directory.reset();
        database.reset();
    }

    // `inFlight`: whether statements whose answers never come are in flight when Cancelar comes
    // (1) or not (0). Cancelar lets the answers to the statements sent come and commits an
    // answered batch, so the box counts exactly; only when they do not come within
    // StopRequest::kAnswersAfterCancel does it give them up. A batch whose UPDATEs went
    // unanswered never got its COMMIT, and the server rolls it back: neither counted nor maybe.
    // Only a COMMIT that went unanswered gives "talvez mais N" (`maybe`).
    void cancelarStopsTheRunAndTheNextPressFinishes_data() {
        QTest::addColumn<Moment>("moment");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("untilSilenceIsShown");
        QTest::addColumn<int>("inFlight");
        QTest::addColumn<bool>("maybe");
        const QString writing = QString::fromUtf8("^Gravando códigos de barras: (\\d+) de 400$");
        QTest::newRow("connecting, the server silent")
            << Moment::Connecting
            << QStringLiteral("^Conectando a %1$")
                   .arg(QRegularExpression::escape(QString::fromStdString(FaultProxy::address())))
            << true << 0 << false;
        QTest::newRow("reading, the server silent")
            << Moment::ReadingSilent
            << QStringLiteral("^Lendo a tabela produto: ([1-9]\\d*) produtos$") << false << 0
            << false;
        QTest::newRow("writing") << Moment::Writing << writing << false << 0 << false;
        QTest::newRow("writing, the server silent")
            << Moment::WritingSilent << writing << false << 1 << false;
        QTest::newRow("committing, the server silent")
            << Moment::CommittingSilent << writing << false << 1 << true;
    }

    void cancelarStopsTheRunAndTheNextPressFinishes() {
        QFETCH(Moment, moment);
        QFETCH(QString, stage);
        QFETCH(bool, untilSilenceIsShown);
        QFETCH(int, inFlight);
        QFETCH(bool, maybe);
        const Scenario scenario = scenarioFor(moment);
        createProduto(scenario);
        arrange(moment);
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QString stageSeen;
        QString silenceSeen;
        bool buttonEnabledDuringRun = true;
        QElapsedTimer sinceCancel;
        RunWatcher watcher(form, [&](const ProgressView& view) {
            if (sinceCancel.isValid() || !reached(moment, view)) {
                return;
            }
            stageSeen = view.stage;
            silenceSeen = view.silence;
            buttonEnabledDuringRun = form.okButton->isEnabled();
            if (untilSilenceIsShown && silenceSeen.isEmpty()) {
                return;
            }
            sinceCancel.start();
            deliver(Request::Cancelar, form, view);
        });
        qint64 boxAfterCancel = -1;
        MessageBoxProbe probe([&](QMessageBox& box) {
            boxAfterCancel = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
            box.reject();
        });
        watcher.start();
        form.okButton->click();
        watcher.stop();

        QVERIFY2(QRegularExpression(stage).match(stageSeen).hasMatch(), qPrintable(stageSeen));
        QVERIFY(!buttonEnabledDuringRun);
        QVERIFY(form.okButton->isEnabled());
        QVERIFY2(watcher.firstShownAt() >= 900 && watcher.firstShownAt() < 1500,
                 qPrintable(QString::number(watcher.firstShownAt())));
        if (untilSilenceIsShown) {
            QCOMPARE(silenceSeen, QString::fromUtf8("O servidor não responde há 5 s"));
        } else {
            QCOMPARE(silenceSeen, QString());
        }
        QCOMPARE(int(probe.seen.size()), 1);
        const qint64 answersAwaited =
            inFlight == 1 ? codbarras::StopRequest::kAnswersAfterCancel.count() : 0;
        QVERIFY2(boxAfterCancel >= answersAwaited && boxAfterCancel < answersAwaited + 1000,
                 qPrintable(QString::number(boxAfterCancel)));
        static const QRegularExpression interrupted(QString::fromUtf8(
            "^Interrompido: (\\d+) códigos? de barras gravados?(, talvez mais (\\d+))?\\.\n"
            "Pressione Ok de novo para continuar\\.$"));
        const auto match = interrupted.match(probe.seen.front().text);
        QVERIFY2(match.hasMatch(), qPrintable(probe.seen.front().text));
        QCOMPARE(probe.seen.front().icon, QMessageBox::NoIcon);
        const int counted = match.captured(1).toInt();
        const int maybeMore = match.hasCaptured(3) ? match.captured(3).toInt() : 0;
        QCOMPARE(maybeMore > 0, maybe);
        // A COMMIT given up on was carried out by the server (the relay held back its answer
        // only); without one the count is exact.
        const int written = rowsSound();
        QCOMPARE(written, counted + maybeMore);
        const LoggedWrites sent = loggedWrites(*log);
        QCOMPARE(int(sent.committed.size()), written);
        const auto stageMatch = QRegularExpression(stage).match(stageSeen);
        if (moment == Moment::WritingSilent || moment == Moment::CommittingSilent) {
            // Nothing was committed after the silence: the progress showed the count.
            QCOMPARE(stageMatch.captured(1).toInt(), counted);
        }
        if (moment == Moment::Writing) {
            QVERIFY(stageMatch.captured(1).toInt() <= counted);
        }
        if (moment == Moment::WritingSilent) {
            // The server ran product 50's UPDATE; its batch, left without a COMMIT, is not
            // counted.
            QVERIFY2(counted < 50, qPrintable(QString::number(counted)));
            QVERIFY(std::find(sent.leftOpen.begin(), sent.leftOpen.end(), updateOf(50)) !=
                    sent.leftOpen.end());
        }
        if (moment == Moment::CommittingSilent) {
            // The first COMMIT went unanswered: its batch is maybe, and written.
            QCOMPARE(counted, 0);
            QVERIFY(maybeMore > 0);
        }
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

        // The next press goes on and finishes the job.
        proxy->clearRules();
        proxy->resume();
        MessageBoxProbe next;
        form.okButton->click();
        QCOMPARE(int(next.seen.size()), 1);
        QCOMPARE(next.seen.front().text, QStringLiteral("Acabou"));
        QCOMPARE(rowsSound(), scenario.rows);
        LoggedWrites writes;
        logSound(writes);
        QCOMPARE(int(writes.committed.size()), scenario.rows);
    }

    void aCloseRequestDuringARunEndsTheProgram_data() {
        QTest::addColumn<Moment>("moment");
        QTest::addColumn<Request>("request");
        const std::pair<const char*, Moment> moments[] = {
            {"reading, the server silent", Moment::ReadingSilent},
            {"writing", Moment::Writing},
            {"writing, the server silent", Moment::WritingSilent},
            {"Acabou up", Moment::ClosingBox}};
        const std::pair<const char*, Request> requests[] = {
            {"close button", Request::CloseButton},
            {"progress box's close button", Request::ProgressCloseButton},
            {"SIGTERM", Request::Sigterm},
            {"the session ends", Request::SessionEnd}};
        for (const auto& [momentName, moment] : moments) {
            for (const auto& [requestName, request] : requests) {
                if (moment == Moment::ClosingBox && request == Request::ProgressCloseButton) {
                    continue;
                }
                QTest::addRow("%s, %s", momentName, requestName) << moment << request;
            }
        }
    }

    void aCloseRequestDuringARunEndsTheProgram() {
        QFETCH(Moment, moment);
        QFETCH(Request, request);
        const Scenario scenario = scenarioFor(moment);
        createProduto(scenario);
        arrange(moment);
        std::optional<qint64> endedAfter;
        {
            MainWindow form;
            const codbarras::TerminationSignals signalsToClose(form);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QElapsedTimer sinceRequest;
            RunWatcher watcher(form, [&](const ProgressView& view) {
                if (!sinceRequest.isValid() && reached(moment, view)) {
                    sinceRequest.start();
                    deliver(request, form, view);
                }
            });
            bool leftOpen = false;
            MessageBoxProbe probe([&](QMessageBox& box) {
                QTimer::singleShot(3000, &box, [&] {
                    leftOpen = true;
                    box.reject();
                });
                if (moment == Moment::ClosingBox) {
                    sinceRequest.start();
                    deliver(request, form, {});
                }
            });
            // Should the request be lost, the test lets the run finish after a while, and
            // fails.
            bool rescued = false;
            QTimer::singleShot(15000, &form, [&] {
                rescued = true;
                proxy->clearRules();
                proxy->resume();
                QApplication::exit(1);
            });
            watcher.start();
            QTimer::singleShot(0, form.okButton, &QPushButton::click);
            QCOMPARE(QApplication::exec(), 0);
            endedAfter = sinceRequest.isValid() ? sinceRequest.elapsed() : -1;
            watcher.stop();
            QVERIFY(!rescued);
            QVERIFY(!leftOpen);
            QVERIFY(!form.isVisible());
            if (moment == Moment::ClosingBox) {
                QCOMPARE(int(probe.seen.size()), 1);
                QCOMPARE(probe.seen.front().text, QStringLiteral("Acabou"));
            } else {
                QCOMPARE(int(probe.seen.size()), 0);
            }
        }
        QVERIFY2(*endedAfter >= 0 && *endedAfter < 1000, qPrintable(QString::number(*endedAfter)));
        // The session was given up at once: the batch in flight, answered or not, never got its
        // COMMIT and is rolled back; the table holds exactly the batches committed before.
        LoggedWrites writes;
        logSound(writes);
        const int written = rowsSound();
        if (moment == Moment::WritingSilent) {
            // The server ran product 50's UPDATE, whose answer never came.
            QVERIFY2(written < 50, qPrintable(QString::number(written)));
            QVERIFY(std::find(writes.leftOpen.begin(), writes.leftOpen.end(), updateOf(50)) !=
                    writes.leftOpen.end());
        }
        if (moment == Moment::ClosingBox) {
            QCOMPARE(written, scenario.rows);
        }
    }

    void aSilentConnectEndsInTheConnectErrorAfterItsBound() {
        createProduto({10, 0});
        proxy->silence();
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QString lastSilence;
        RunWatcher watcher(form, [&](const ProgressView& view) {
            if (!view.silence.isEmpty()) {
                lastSilence = view.silence;
            }
        });
        qint64 boxAfter = -1;
        MessageBoxProbe probe([&](QMessageBox& box) {
            boxAfter = watcher.sincePress();
            box.reject();
        });
        watcher.start();
        form.okButton->click();
        watcher.stop();
        QCOMPARE(int(probe.seen.size()), 1);
        QCOMPARE(probe.seen.front().icon, QMessageBox::Critical);
        QCOMPARE(probe.seen.front().text,
                 QString::fromStdString("Can't connect to server on '" + FaultProxy::address() +
                                        "' (no answer within 30 s)"));
        QVERIFY2(boxAfter >= 29500 && boxAfter < 33000, qPrintable(QString::number(boxAfter)));
        // The box counted the silence up to the end, and the window lived throughout.
        static const QRegularExpression silence(
            QString::fromUtf8("^O servidor não responde há (\\d+) s$"));
        const auto match = silence.match(lastSilence);
        QVERIFY2(match.hasMatch() && match.captured(1).toInt() >= 29, qPrintable(lastSilence));
        QVERIFY2(watcher.longestGap() < 150, qPrintable(QString::number(watcher.longestGap())));
        QVERIFY(!form.components.connection.connected());
        QCOMPARE(rowsSound(), 0);
    }

    // A long run of narrow rows, and a shop's catalogue with photos (20,000 products of
    // 20 KiB each, 400 MB in the answer, 2,000 waiting): the window lives throughout, and the
    // box shows within a second of the press.
    void theEventLoopNeverStallsDuringALargeRun_data() {
        QTest::addColumn<QStringList>("table");
        QTest::addColumn<int>("soundRows");  // rows that end with their own barcode; -1: not all
        QTest::newRow("100,000 rows")
            << QStringList{"CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT,"
                           " CodigoBarra CHAR(13))",
                           "INSERT INTO produto SELECT seq, 1, '0000000000000'"
                           " FROM seq_1_to_100000"}
            << 100000;
        QTest::newRow("catalogue with photos")
            << QStringList{"CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT,"
                           " CodigoBarra CHAR(13), Descricao VARCHAR(60), Foto MEDIUMBLOB)",
                           "INSERT INTO produto SELECT seq, 1, IF(seq MOD 10 = 0,"
                           " '0000000000000', '7891234567895'), CONCAT('Produto ', seq),"
                           " REPEAT(CHAR(seq MOD 256), 20480) FROM seq_1_to_20000"}
            << -1;
    }

    void theEventLoopNeverStallsDuringALargeRun() {
        QFETCH(QStringList, table);
        QFETCH(int, soundRows);
        for (const QString& statement : table) {
            admin().execute(statement.toStdString());
        }
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        RunWatcher watcher(form);
        qint64 ranFor = 0;
        MessageBoxProbe probe([&](QMessageBox& box) {
            ranFor = watcher.sincePress();
            watcher.stop();
            box.reject();
        });
        watcher.start();
        form.okButton->click();
        QCOMPARE(int(probe.seen.size()), 1);
        QCOMPARE(probe.seen.front().text, QStringLiteral("Acabou"));
        qInfo("%s in %lld ms; the event loop was held at most %lld ms", QTest::currentDataTag(),
              ranFor, watcher.longestGap());
        QVERIFY2(watcher.longestGap() < 150, qPrintable(QString::number(watcher.longestGap())));
        QVERIFY2(watcher.firstShownAt() >= 900 && watcher.firstShownAt() < 1300,
                 qPrintable(QString::number(watcher.firstShownAt())));
        QCOMPARE(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
                 std::string("0"));
        if (soundRows >= 0) {
            QCOMPARE(rowsSound(), soundRows);
        }
    }
};

QTEST_MAIN(RunInterruptionTest)
#include "RunInterruptionTest.moc"
