#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/ServerWait.h"
#include "db/Session.h"
#include "fill/BarcodeWrites.h"
#include "fill/Press.h"
#include "fill/ShellText.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/ServerTest.h"
#include "tests/support/WaitUntil.h"

namespace codbarras::testing {
namespace {

constexpr int kRows = 6;
constexpr int kFailingRow = 4;  // rows 1 to 3 are written before the fault

// Real faults in the middle of a run. Whatever happens, every row must hold either its
// placeholder or its one correct barcode, the rows written before the fault must stay
// written, and once the cause is gone the next press must finish the job.
class FaultTest : public ServerTest {
protected:
    FaultTest() {
        createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
        admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_1_to_" +
                        std::to_string(kRows));
        // Rows listed in pausa make their UPDATE wait, so a fault can strike mid-statement.
        admin().execute("CREATE TABLE pausa (codigo INT PRIMARY KEY)");
        admin().execute(
            "CREATE TRIGGER espera BEFORE UPDATE ON produto FOR EACH ROW BEGIN"
            " IF EXISTS (SELECT 1 FROM pausa WHERE codigo = OLD.Codigo) THEN DO SLEEP(60); END IF; "
            "END");
    }

    ~FaultTest() override {
        admin().tryExecute("SET GLOBAL read_only = 0");
        admin().tryExecute("SET GLOBAL innodb_lock_wait_timeout = DEFAULT");
    }

    // Row k's barcode, or its placeholder, for every row; rows before `firstUnwritten` written.
    void expectRowsWrittenBefore(int firstUnwritten) {
        const auto rows = admin().rows("SELECT Codigo, CodigoBarra FROM produto ORDER BY Codigo");
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
        for (const Row& row : rows) {
            const int code = std::stoi(*row[0]);
            const std::string& barcode = *row[1];
            EXPECT_TRUE(barcode == "0000000000000" || barcode == barcodeOf(code))
                << code << ": " << barcode;
            if (code < firstUnwritten) {
                EXPECT_EQ(barcode, barcodeOf(code))
                    << "row " << code << " was written before the fault";
            } else if (firstUnwritten <= kRows) {
                EXPECT_EQ(barcode, "0000000000000") << "row " << code << " comes after the fault";
            }
        }
    }

    void expectAllWritten() { expectRowsWrittenBefore(kRows + 1); }

    // The codes of the UPDATEs the server committed, as its general log shows.
    static std::vector<int> committedCodes(const GeneralLog& since) {
        return codesOf(since.programCommittedUpdates());
    }
    // The codes of the first transaction the program sent since the mark.
    static std::vector<int> firstTransaction(const GeneralLog& since) {
        return codesOf(since.programFirstTransaction());
    }
    static std::vector<int> codesOf(const std::vector<std::string>& updates) {
        std::vector<int> codes;
        for (const std::string& update : updates) {
            codes.push_back(static_cast<int>(codeOfUpdate(update)));
        }
        return codes;
    }

    // Every row holds its barcode when its code is in `written`, else its placeholder; and
    // the written rows are the first ones, as the program walks the table in its key's order.
    void expectWrittenExactly(const std::vector<int>& written) {
        for (std::size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(written[i], static_cast<int>(i) + 1) << "the rows written are the first";
        }
        expectRowsWrittenBefore(static_cast<int>(written.size()) + 1);
    }

    std::size_t written() {
        return std::stoul(
            admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra <> '0000000000000'"));
    }

    // Presses "Ok" on another thread, and returns once the program's UPDATE of the failing
    // row waits in the server.
    void pressUntilTheUpdateWaits() {
        admin().execute("INSERT INTO pausa VALUES (" + std::to_string(kFailingRow) + ")");
        running_ = std::thread([this] { outcome_ = press(); });
        programThread_ = waitForSleepingUpdate();
    }
    std::string outcome() {
        running_.join();
        return outcome_;
    }

    std::string waitForSleepingUpdate() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // Inside the trigger the session runs as the trigger's definer: find it by its state.
            const std::string id = admin().scalar(
                "SELECT ID FROM information_schema.PROCESSLIST WHERE STATE = 'User sleep'");
            if (!id.empty()) {
                return id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::string sessions;
        for (const Row& row :
             admin().rows("SELECT USER, STATE, INFO FROM information_schema.PROCESSLIST")) {
            sessions += row[0].value_or("-") + " | " + row[1].value_or("-") + " | " +
                        row[2].value_or("-") + "\n";
        }
        ADD_FAILURE() << "the program's UPDATE never reached the waiting row; sessions:\n"
                      << sessions;
        return "";
    }

    // Waits until no session of the program's login is left on the server: one given up ends
    // there, rolling back what it left open, only once the server notices.
    void waitForTheProgramsSessionsToEnd() {
        waitUntil(
            [this] {
                return admin().scalar(
                           "SELECT COUNT(*) FROM information_schema.PROCESSLIST"
                           " WHERE USER = 'codbarras'") == "0";
            },
            std::chrono::seconds(20), "the program's sessions to end on the server");
    }

    std::string programThread_;

private:
    std::thread running_;
    std::string outcome_;
};

// The batch that holds the failing row has no COMMIT yet: the server's recovery rolls it back,
// and only the rows of the batches committed before it stay written.
TEST_F(FaultTest, ServerKilledMidRunAndStartedAgain) {
    pressUntilTheUpdateWaits();
    const std::vector<int> committed = committedCodes(log);
    TestServer::kill();
    EXPECT_EQ(outcome(), "Produto: Lost connection to server during query");
    EXPECT_FALSE(program().connection.connected()) << "a lost session closes the connection";
    EXPECT_FALSE(program().produto.active());

    // While the server is down, a press says why and changes nothing.
    const std::string down = press();
    EXPECT_EQ(down.rfind("Can't connect to server on '" + TestServer::address() + "'", 0), 0u)
        << down;

    TestServer::resume();
    database_->reconnect();
    EXPECT_LT(committed.size(), static_cast<std::size_t>(kFailingRow));
    expectWrittenExactly(committed);
    admin().execute("DELETE FROM pausa");
    EXPECT_EQ(press(), "Acabou");
    expectAllWritten();
}

TEST_F(FaultTest, SessionKilledFromAnotherConnection) {
    pressUntilTheUpdateWaits();
    admin().execute("KILL CONNECTION " + programThread_);
    const std::string message = outcome();
    EXPECT_TRUE(message == "Produto: Connection was killed" ||
                message == "Produto: Lost connection to server during query")
        << message;
    EXPECT_FALSE(program().connection.connected());

    // The killed session's open transaction, the failing row's batch, is rolled back.
    admin().execute("DELETE FROM pausa");
    const std::vector<int> committed = committedCodes(log);
    EXPECT_LT(committed.size(), static_cast<std::size_t>(kFailingRow));
    expectWrittenExactly(committed);
    GeneralLog next;
    EXPECT_EQ(press(), "Acabou");
    expectAllWritten();
    EXPECT_EQ(log.programConnects(), 2);
    // The next press writes just what the killed one had not committed.
    EXPECT_EQ(committedCodes(next).size(), kRows - committed.size());
}

TEST_F(FaultTest, RowLockedByAnotherSession) {
    admin().execute("SET GLOBAL innodb_lock_wait_timeout = 1");
    AdminSession other(databaseName());
    other.execute("START TRANSACTION");
    other.execute("SELECT * FROM produto WHERE Codigo = " + std::to_string(kFailingRow) +
                  " FOR UPDATE");

    EXPECT_EQ(press(), "Produto: Lock wait timeout exceeded; try restarting transaction");
    expectRowsWrittenBefore(kFailingRow);
    EXPECT_TRUE(program().connection.connected()) << "the session is fine; only the row was busy";

    other.execute("COMMIT");
    EXPECT_EQ(press(), "Acabou");
    expectAllWritten();
    EXPECT_EQ(log.programConnects(), 1);
}

TEST_F(FaultTest, ServerSwitchedToReadOnly) {
    admin().execute("SET GLOBAL read_only = 1");
    EXPECT_EQ(
        press(),
        "Produto: The MariaDB server is running with the --read-only option so it cannot execute "
        "this statement");
    expectRowsWrittenBefore(1);
    admin().execute("SET GLOBAL read_only = 0");
    EXPECT_EQ(press(), "Acabou");
    expectAllWritten();
}

// "Maybe" belongs to the press that gave up a COMMIT without its answer: a later press stopped
// before it writes anything says nothing of it.
TEST_F(FaultTest, TheRowsAGivenUpUpdateMayWriteBelongToItsPressAlone) {
    // The first COMMIT reaches the server, its answer never comes; the operator gives up on it.
    FaultProxy proxy;
    directory.writeSettingsFor(databaseName(), FaultProxy::address());
    proxy.silenceAfter("COMMIT", 0);
    std::vector<int> maybe;
    {
        CancellingWaiter waiter([](bool) { return false; }, 500);
        const PressOutcome stopped = runPress(program());
        EXPECT_EQ(stopped.ending, PressOutcome::Ending::Interrupted);
        EXPECT_EQ(stopped.summary.written, 0u);
        maybe = firstTransaction(log);
        EXPECT_FALSE(maybe.empty());
        EXPECT_EQ(stopped.maybeMore, maybe.size()) << "the server may have committed the batch";
        EXPECT_EQ(waiter.givenUp, 1);
    }
    // The silent link ends, and with it whatever the server began after that COMMIT.
    proxy.clearRules();
    proxy.resume();
    waitForTheProgramsSessionsToEnd();
    expectWrittenExactly(maybe);

    // The next press is stopped at its first wait, while it connects.
    {
        CancellingWaiter waiter([](bool waiting) { return waiting; });
        const PressOutcome stopped = runPress(program());
        EXPECT_EQ(stopped.ending, PressOutcome::Ending::Interrupted);
        EXPECT_EQ(stopped.summary.written, 0u);
        EXPECT_EQ(stopped.maybeMore, 0u) << "this press sent no COMMIT";
    }
    const PressOutcome done = runPress(program());
    EXPECT_EQ(done.ending, PressOutcome::Ending::Done);
    EXPECT_EQ(done.maybeMore, 0u);
    EXPECT_EQ(done.summary.written, kRows - maybe.size())
        << "the rows committed are not counted again";
    expectAllWritten();
}

TEST_F(FaultTest, UpdatePrivilegeRevokedOnTheTable) {
    AdminSession root;
    root.execute("REVOKE ALL PRIVILEGES, GRANT OPTION FROM 'codbarras'@'%'");
    root.execute("GRANT SELECT, UPDATE ON " + databaseName() + ".produto TO 'codbarras'@'%'");
    connectWithSettingsFile(program().connection);
    root.execute("REVOKE UPDATE ON " + databaseName() + ".produto FROM 'codbarras'@'%'");

    const std::string message = press();
    EXPECT_EQ(message.rfind("Produto: UPDATE command denied to user 'codbarras'@", 0), 0u)
        << message;
    expectRowsWrittenBefore(1);

    root.execute("GRANT UPDATE ON " + databaseName() + ".produto TO 'codbarras'@'%'");
    EXPECT_EQ(press(), "Acabou");
    expectAllWritten();
}

struct SignalCase {
    const char* name;
    const char* sqlState;
    int errorNumber;
    const char* text;
};

TEST_F(FaultTest, ErrorsRaisedForOneRowStopTheRunThere) {
    const SignalCase cases[] = {
        {"deadlock", "40001", 1213,
         "Deadlock found when trying to get lock; try restarting transaction"},
        {"lock wait", "HY000", 1205, "Lock wait timeout exceeded; try restarting transaction"},
        {"the shop's own rule", "45000", 1644, "Estoque fechado para inventário"},
    };
    for (const SignalCase& signal : cases) {
        SCOPED_TRACE(signal.name);
        restartProgram();
        admin().execute("UPDATE produto SET CodigoBarra = '0000000000000'");
        admin().execute("DROP TRIGGER IF EXISTS falha");
        admin().execute(
            "CREATE TRIGGER falha BEFORE UPDATE ON produto FOR EACH ROW"
            " IF OLD.Codigo = " +
            std::to_string(kFailingRow) +
            " AND @@session.sql_mode IS NOT NULL"
            " AND USER() LIKE 'codbarras@%' THEN SIGNAL SQLSTATE '" +
            signal.sqlState + "' SET MYSQL_ERRNO = " + std::to_string(signal.errorNumber) +
            ", MESSAGE_TEXT = '" + signal.text + "'; END IF");
        GeneralLog caseLog;
        EXPECT_EQ(press(), std::string("Produto: ") + signal.text);
        // The rows before it are committed, in their batch sent again without it.
        expectRowsWrittenBefore(kFailingRow);
        // A deadlock rolls the whole batch back, which goes again as often as it may.
        const std::vector<std::string> sent = caseLog.programStatements();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), updateOf(kFailingRow)),
                  signal.errorNumber == 1213 ? BarcodeWrites::kMostTries : 1);

        // The next press reads the table again and writes from the rejected row on.
        admin().execute("DROP TRIGGER falha");
        const std::size_t before = caseLog.programStatements().size();
        EXPECT_EQ(press(), "Acabou");
        expectAllWritten();
        // The server also logs the statements its trigger runs: only the UPDATEs count here.
        std::vector<std::string> statements;
        const std::vector<std::string> all = caseLog.programStatements();
        for (const std::string& statement : std::vector(all.begin() + before, all.end())) {
            if (statement.rfind("UPDATE", 0) == 0) {
                statements.push_back(statement);
            }
        }
        EXPECT_EQ(statements,
                  (std::vector<std::string>{updateOf(kFailingRow), updateOf(5), updateOf(6)}));
    }
}

// Cancelar, or a close request, between two rows: no UPDATE waits there, so the session stays,
// and an answered batch is committed first; the next press reads the table again on it and goes
// on with the products that still wait.
TEST_F(FaultTest, StoppedBetweenRowsTheNextPressGoesOn) {
    // Enough products for several batches, so that a row boundary comes after a COMMIT.
    constexpr int kMany = 1000;
    admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_" +
                    std::to_string(kRows + 1) + "_to_" + std::to_string(kMany));
    PressOutcome stopped;
    {
        // The first row boundary once a batch is committed.
        CancellingWaiter waiter([&](bool waiting) { return !waiting && written() > 0; });
        stopped = runPress(program());
    }
    EXPECT_EQ(stopped.ending, PressOutcome::Ending::Interrupted);
    EXPECT_EQ(stopped.maybeMore, 0u) << "no COMMIT waited";
    EXPECT_GT(stopped.summary.written, 0u);
    EXPECT_LT(stopped.summary.written, static_cast<std::uint64_t>(kMany));
    // The table holds just the rows counted, the first ones, each with its own barcode.
    EXPECT_EQ(written(), stopped.summary.written);
    EXPECT_EQ(committedCodes(log).size(), stopped.summary.written);
    for (const Row& row : admin().rows("SELECT Codigo, CodigoBarra FROM produto")) {
        const int code = std::stoi(*row[0]);
        EXPECT_EQ(*row[1], static_cast<std::uint64_t>(code) <= stopped.summary.written
                               ? barcodeOf(code)
                               : "0000000000000")
            << code;
    }
    EXPECT_TRUE(program().connection.connected());

    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(written(), static_cast<std::size_t>(kMany));
    EXPECT_EQ(log.programConnects(), 1);
    std::vector<int> sent(kMany + 1, 0);
    const auto statements = log.programStatements();
    for (const std::string& statement : statements) {
        if (statement.rfind("UPDATE", 0) == 0) {
            ++sent.at(static_cast<std::size_t>(codeOfUpdate(statement)));
        }
    }
    for (int code = 1; code <= kMany; ++code) {
        EXPECT_EQ(sent[static_cast<std::size_t>(code)], 1) << code;
    }
    EXPECT_EQ(std::count(statements.begin(), statements.end(), "SELECT * FROM produto"), 1);
    EXPECT_EQ(
        std::count(statements.begin(), statements.end(), "SELECT * FROM produto ORDER BY Codigo"),
        1)
        << "the next press reads the table again";
}

// Stopped while the table is read: the rest of the answer is abandoned with the session, and
// nothing is written; the next press connects and reads the table anew.
TEST_F(FaultTest, StoppedWhileTheTableIsReadNothingIsWritten) {
    {
        CancellingWaiter waiter(
            [&](bool) { return !program().produto.active() && program().produto.rowsRead() == 2; });
        EXPECT_EQ(press(), interruptedMessage(0, 0));
    }
    EXPECT_FALSE(program().connection.connected());
    EXPECT_FALSE(program().produto.active());
    expectRowsWrittenBefore(1);
    for (const std::string& statement : log.programStatements()) {
        EXPECT_NE(statement.rfind("UPDATE", 0), 0u) << statement;
    }
    EXPECT_EQ(press(), "Acabou");
    expectAllWritten();
    EXPECT_EQ(log.programConnects(), 2);
}

// An UPDATE the server holds (a lock, a busy server): the operator gives up on it. The session
// is abandoned, and with it the batch, whose COMMIT never went: the server rolls it back. The
// next press reads the table again and writes the rest.
TEST_F(FaultTest, StoppedWhileAnUpdateWaitsTheSessionIsAbandoned) {
    admin().execute("INSERT INTO pausa VALUES (" + std::to_string(kFailingRow) + ")");
    std::vector<int> committed;
    {
        CancellingWaiter waiter([](bool) { return false; }, 500);
        const PressOutcome stopped = runPress(program());
        committed = committedCodes(log);
        EXPECT_EQ(stopped.ending, PressOutcome::Ending::Interrupted);
        EXPECT_LT(committed.size(), static_cast<std::size_t>(kFailingRow));
        EXPECT_EQ(stopped.summary.written, committed.size());
        EXPECT_EQ(stopped.maybeMore, 0u) << "the waiting batch had no COMMIT: it cannot be written";
        EXPECT_EQ(waiter.givenUp, 1);
    }
    EXPECT_FALSE(program().connection.connected());
    EXPECT_FALSE(program().produto.active());
    // The server still runs the abandoned statement; end it, as the server would once it
    // notices the client is gone.
    const std::string abandoned = waitForSleepingUpdate();
    admin().execute("KILL CONNECTION " + abandoned);
    admin().execute("DELETE FROM pausa");
    waitForTheProgramsSessionsToEnd();
    expectWrittenExactly(committed);

    GeneralLog afterCancel;
    EXPECT_EQ(press(), "Acabou");
    expectAllWritten();
    EXPECT_EQ(afterCancel.programConnects(), 1);
    EXPECT_EQ(committedCodes(afterCancel).size(), kRows - committed.size());
}

class NetworkFaultTest : public FaultTest {
protected:
    NetworkFaultTest() { directory.writeSettingsFor(databaseName(), FaultProxy::address()); }
    FaultProxy proxy;
};

TEST_F(NetworkFaultTest, ConnectionCutBeforeTheUpdateArrives) {
    proxy.cutAt(updateOf(kFailingRow));
    EXPECT_EQ(press(), "Produto: Lost connection to server during query");
    // The batch it belongs to never got its COMMIT: what came before it in the batch is rolled
    // back with the session, and only the batches committed before stay.
    const std::vector<int> committed = committedCodes(log);
    EXPECT_LT(committed.size(), static_cast<std::size_t>(kFailingRow));
    const std::vector<std::string> sent = log.programStatements();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), updateOf(kFailingRow)), 0);
    waitForTheProgramsSessionsToEnd();
    expectWrittenExactly(committed);
    proxy.clearRules();
    EXPECT_EQ(press(), "Acabou");
    expectAllWritten();
}

// The COMMIT reaches the server, and the connection is cut as its answer comes: the server
// committed the batch, the program cannot know it, so its rows are "maybe". The next press must
// not write them again: a retry of the old change would change nothing and stop with "Error
// while posting updates".
TEST_F(NetworkFaultTest, ConnectionCutAfterTheServerCommittedTheUpdate) {
    proxy.cutAfter("COMMIT");
    const PressOutcome cut = runPress(program());
    EXPECT_EQ(cut.ending, PressOutcome::Ending::Failed);
    EXPECT_EQ(cut.message, "Produto: Lost connection to server during query");
    const std::vector<int> batch = firstTransaction(log);
    EXPECT_FALSE(batch.empty());
    EXPECT_EQ(cut.summary.written, 0u);
    EXPECT_EQ(cut.summary.maybeWritten, batch.size());
    EXPECT_EQ(committedCodes(log), batch);
    waitForTheProgramsSessionsToEnd();
    expectWrittenExactly(batch);
    proxy.clearRules();
    GeneralLog afterCut;
    EXPECT_EQ(press(), "Acabou");
    expectAllWritten();
    const auto statements = afterCut.programStatements();
    for (int code = 1; code <= kRows; ++code) {
        const bool inTheCutBatch = std::find(batch.begin(), batch.end(), code) != batch.end();
        EXPECT_EQ(std::count(statements.begin(), statements.end(), updateOf(code)),
                  inTheCutBatch ? 0 : 1)
            << code;
    }
}

// What an error at a write means for the session: some leave it usable (the next press reads
// the table again on the same session); others mean the session is gone, or
// that the node left its cluster while the statement ran, so the statement may have been
// settled elsewhere: the next press connects anew and reads the table afresh.
TEST_F(NetworkFaultTest, ErrorsThatEndTheSessionAndErrorsThatDoNot) {
    struct Case {
        unsigned int code;
        std::string text;
        bool endsSession;
    };
    const Case cases[] = {
        {1180,
         "Error while appending streaming replication fragment(provider status: Not connected to "
         "Primary Component)",
         true},
        {1047, "WSREP has not yet prepared node for application use", true},
        {1053, "Server shutdown in progress", true},
        {1927, "Connection was killed", true},
        // The same numbers with other meanings leave the session as it is.
        {1180, "Got error 149 during COMMIT", false},
        {1047, "Unknown command", false},
        // MariaDB's 4031 is a trigger error; only MySQL uses it for a dropped session.
        {4031, "Referenced trigger 'x' for the given action time and event type does not exist",
         false},
        {1205, "Lock wait timeout exceeded; try restarting transaction", false},
    };
    for (const Case& fault : cases) {
        SCOPED_TRACE(std::to_string(fault.code) + " " + fault.text);
        admin().execute("UPDATE produto SET CodigoBarra = '0000000000000'");
        restartProgram();
        GeneralLog run;
        proxy.refuse(updateOf(kFailingRow), fault.code, fault.text);
        EXPECT_EQ(press(), "Produto: " + fault.text);
        EXPECT_EQ(program().connection.connected(), !fault.endsSession);
        // A session kept rolls the batch back and commits what came before the refused UPDATE;
        // a session given up takes its uncommitted batch with it.
        const std::vector<int> committed = committedCodes(run);
        if (fault.endsSession) {
            EXPECT_LT(committed.size(), static_cast<std::size_t>(kFailingRow));
            waitForTheProgramsSessionsToEnd();
        } else {
            EXPECT_EQ(committed, (std::vector<int>{1, 2, 3}));
        }
        expectWrittenExactly(committed);

        proxy.clearRules();
        EXPECT_EQ(press(), "Acabou");
        expectAllWritten();
        EXPECT_EQ(run.programConnects(), fault.endsSession ? 2 : 1);
        const auto statements = run.programStatements();
        EXPECT_EQ(std::count_if(statements.begin(), statements.end(),
                                [](const std::string& s) { return s.rfind("SELECT", 0) == 0; }),
                  2)
            << "each press reads the table";
    }
}

// A server that falls silent after it got the COMMIT (a cut network, a host that vanished: no
// reset ever comes): the operator gives up; the rows of that batch may be written. The server
// did commit them; the next press reads the table again and passes over them, never
// re-sending one.
TEST_F(NetworkFaultTest, ServerSilentAfterTheUpdateTheNextPressNeverResendsIt) {
    proxy.silenceAfter("COMMIT", 0);
    std::vector<int> batch;
    {
        CancellingWaiter waiter([](bool) { return false; }, 500);
        const PressOutcome stopped = runPress(program());
        batch = firstTransaction(log);
        EXPECT_FALSE(batch.empty());
        EXPECT_EQ(stopped.ending, PressOutcome::Ending::Interrupted);
        EXPECT_EQ(stopped.summary.written, 0u);
        EXPECT_EQ(stopped.maybeMore, batch.size());
        EXPECT_EQ(waiter.givenUp, 1);
    }
    EXPECT_FALSE(program().connection.connected());
    // A batch sent with the COMMIT went to the server too, and stays open until the silent
    // link ends: then the server rolls it back.
    proxy.clearRules();
    proxy.resume();
    waitForTheProgramsSessionsToEnd();
    expectWrittenExactly(batch);
    GeneralLog afterCancel;
    EXPECT_EQ(press(), "Acabou");
    expectAllWritten();
    const auto statements = afterCancel.programStatements();
    for (const int code : batch) {
        EXPECT_EQ(std::count(statements.begin(), statements.end(), updateOf(code)), 0) << code;
    }
}

// A ROLLBACK refused leaves the broken batch's transaction open on the server: kept, the
// session's next START TRANSACTION would commit it, with the value a warning stored. The
// session is given up instead, and the server rolls the batch back.
TEST_F(NetworkFaultTest, ARefusedRollbackGivesTheSessionUp) {
    // Without strict mode, a value an ENUM lacks is stored as '' with a warning. The column
    // loses the failing row's barcode once the press has read its structure, before it writes.
    const auto enumOf = [](int without) {
        std::string members = "'0000000000000'";
        for (int code = 1; code <= kRows; ++code) {
            members += code != without ? ",'" + barcodeOf(code) + "'" : "";
        }
        return "ENUM(" + members + ")";
    };
    admin().execute("ALTER TABLE produto MODIFY CodigoBarra " + enumOf(0));
    struct StrictModeBack {
        AdminSession& admin;
        ~StrictModeBack() { admin.tryExecute("SET GLOBAL sql_mode = DEFAULT"); }
    } strictModeBack{admin()};
    admin().execute("SET GLOBAL sql_mode = ''");
    proxy.refuse("ROLLBACK", 1105, "ROLLBACK refused");
    {
        ActingWaiter alter(
            [] { return true; },
            [&] {
                admin().execute("ALTER TABLE produto MODIFY CodigoBarra " + enumOf(kFailingRow));
            });
        EXPECT_EQ(press(), "Produto: ROLLBACK refused");
    }
    EXPECT_FALSE(program().connection.connected());
    waitForTheProgramsSessionsToEnd();
    expectWrittenExactly(committedCodes(log));
    EXPECT_EQ(admin().scalar("SELECT CodigoBarra FROM produto WHERE Codigo = " +
                             std::to_string(kFailingRow)),
              "0000000000000")
        << "the value stored with a warning was committed";

    // The next press stops before the row the column cannot hold, with the rows before it
    // written, and the failing row still waiting.
    proxy.clearRules();
    EXPECT_EQ(press(), "Produto: Field 'CodigoBarra' cannot hold barcode " +
                           barcodeOf(kFailingRow) + " of product " + std::to_string(kFailingRow));
    expectRowsWrittenBefore(kFailingRow);
}

// A server that accepts the connection and never answers: the press fails after the connect
// bound with a connect error naming the host, and the connection stays closed.
TEST_F(NetworkFaultTest, SilentServerAtConnectGivesAConnectErrorAfterItsBound) {
    proxy.silence();
    const auto start = std::chrono::steady_clock::now();
    const std::string message = press();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(message.rfind("Can't connect to server on '" + FaultProxy::address() + "'", 0), 0u)
        << message;
    EXPECT_GE(seconds.count(), Session::kConnectTimeout.count() - 0.5);
    EXPECT_LT(seconds.count(), Session::kConnectTimeout.count() + 5.0);
    EXPECT_FALSE(program().connection.connected());
    proxy.resume();
    EXPECT_EQ(press(), "Acabou");
    expectAllWritten();
}

// The connection cut in the middle of a long answer: the open fails with the session's own
// text and no prefix, as a failed SELECT does; nothing is written, and the next press connects
// and reads the whole table.
TEST_F(NetworkFaultTest, ConnectionCutWhileTheRowsArriveFailsTheOpen) {
    admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_" +
                    std::to_string(kRows + 1) + "_to_3000");
    // A first press's SELECT travels with the open's other questions, in one request that
    // begins with SHOW COLUMNS: 30,000 bytes of its answer are well into the rows.
    proxy.cutAfterBytes("SHOW COLUMNS", 30000);
    EXPECT_EQ(press(), "Lost connection to server during query");
    EXPECT_FALSE(program().connection.connected());
    EXPECT_FALSE(program().produto.active());
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra <> '0000000000000'"),
              "0");
    proxy.clearRules();
    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
              "0");
    EXPECT_EQ(log.programConnects(), 2);
}

}  // namespace
}  // namespace codbarras::testing
