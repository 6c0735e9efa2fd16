#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "fill/BarcodeWrites.h"
#include "fill/Press.h"
#include "osutils/LocalTime.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/RecordFile.h"
#include "tests/support/ServerTest.h"
#include "tests/support/WaitUntil.h"

namespace codbarras::testing {
namespace {

using Statements = std::vector<std::string>;

// Each batch of UPDATEs is one transaction the program commits itself once every answer kept
// every rule: these presses run against servers and tables set up as shops set them up, and
// look at what the server saw, what the table holds and what the record says.
class BatchCommitTest : public ServerTest {
protected:
    BatchCommitTest() {
        createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
    }

    void TearDown() override {
        // Server-wide settings a test changed go back for the tests after it, the last change
        // undone first.
        for (auto setting = restore_.rbegin(); setting != restore_.rend(); ++setting) {
            admin().execute(*setting);
        }
    }

    // Sets a global variable for the sessions opened from now on, until the test ends.
    void setGlobal(const std::string& variable, const std::string& value) {
        // A text comes back quoted, a number as it is.
        restore_.push_back("SET GLOBAL " + variable + "=" +
                           admin().scalar("SELECT IF(@@GLOBAL." + variable +
                                          " REGEXP '^[0-9]+$', @@GLOBAL." + variable +
                                          ", QUOTE(@@GLOBAL." + variable + "))"));
        admin().execute("SET GLOBAL " + variable + "=" + value);
    }

    void waiting(int first, int last, int branch = 1) {
        admin().execute("INSERT INTO produto SELECT seq, " + std::to_string(branch) +
                        ", '0000000000000' FROM seq_" + std::to_string(first) + "_to_" +
                        std::to_string(last));
    }

    // The codes whose rows hold their own barcode now.
    std::vector<int> writtenCodes() {
        std::vector<int> codes;
        for (const Row& row : produto()) {
            if (const std::int64_t code = std::stoll(*row[0]); row[2] == barcodeOf(code)) {
                codes.push_back(static_cast<int>(code));
            }
        }
        return codes;
    }

    std::filesystem::path recordFile() const {
        return directory.recordFolder() / (localDate(std::chrono::system_clock::now()) + ".csv");
    }
    // The codes the record holds with `status`, in order.
    std::vector<int> recorded(const std::string& status = "gravado") const {
        std::vector<int> codes;
        if (!std::filesystem::exists(recordFile())) {
            return codes;
        }
        for (const RecordLine& line : readRecord(recordFile())) {
            if (line.status == status) {
                codes.push_back(std::stoi(line.codigo));
            }
        }
        return codes;
    }

    static std::vector<int> range(int first, int last) {
        std::vector<int> codes;
        for (int code = first; code <= last; ++code) {
            codes.push_back(code);
        }
        return codes;
    }

    // Every request of UPDATEs is framed: its own START TRANSACTION after the COMMIT (or
    // ROLLBACK) of the batch before, if any; and the press ends with nothing left open.
    void expectEveryBatchFramed() {
        bool open = false;
        for (const Statements& request : log.programFramedBatches()) {
            for (const std::string& statement : request) {
                if (statement == "START TRANSACTION") {
                    EXPECT_FALSE(open) << "a transaction began inside another";
                    open = true;
                } else if (statement == "COMMIT" || statement == "ROLLBACK") {
                    EXPECT_TRUE(open) << statement << " with no transaction open";
                    open = false;
                } else if (statement.rfind("UPDATE ", 0) == 0) {
                    EXPECT_TRUE(open) << "an UPDATE outside a transaction: " << statement;
                }
            }
        }
        EXPECT_FALSE(open) << "the press left a transaction open";
    }

private:
    std::vector<std::string> restore_;
};

// On a server whose sessions start with autocommit off, every row the press counts is
// committed: the table holds it after the session ends, and the record agrees.
TEST_F(BatchCommitTest, AutocommitOffLosesNothing) {
    setGlobal("autocommit", "0");
    waiting(1, 300);
    EXPECT_EQ(press(), "Acabou");
    restartProgram();  // the session ends: whatever it left uncommitted is rolled back
    EXPECT_EQ(writtenCodes(), range(1, 300));
    EXPECT_EQ(recorded(), range(1, 300));
    expectEveryBatchFramed();
}

// The same through init_connect, which the server runs at every login of a user without SUPER.
TEST_F(BatchCommitTest, AutocommitOffFromInitConnectLosesNothing) {
    setGlobal("init_connect", "'SET autocommit=0'");
    waiting(1, 50);
    EXPECT_EQ(press(), "Acabou");
    restartProgram();
    EXPECT_EQ(writtenCodes(), range(1, 50));
}

// With autocommit off, the press's reads open a transaction of their own. Whichever way the
// press ends, it leaves none open on its session, which the window keeps: an idle window must
// not hold back the shop's ALTER TABLE.
TEST_F(BatchCommitTest, AutocommitOffLeavesNoTransactionOpenAfterThePress) {
    setGlobal("autocommit", "0");
    const struct {
        const char* name;
        std::string rows;
        std::string press;
    } cases[] = {
        {"nothing to write", "(1, 1, '" + barcodeOf(1) + "')", "Acabou"},
        {"a stop before the first write",
         "(1, 1, '0000000000000'), (99, 1, '" + barcodeOf(1) + "')",
         "Produto: Barcode " + barcodeOf(1) + " of product 1 is already held by product 99"},
        {"rows written", "(1, 1, '0000000000000'), (2, 1, '0000000000000')", "Acabou"},
    };
    for (const auto& shape : cases) {
        SCOPED_TRACE(shape.name);
        admin().execute("DELETE FROM produto");
        admin().execute("INSERT INTO produto VALUES " + shape.rows);
        EXPECT_EQ(press(), shape.press);
        EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM information_schema.INNODB_TRX t JOIN "
                                 "information_schema.PROCESSLIST p ON p.ID = "
                                 "t.trx_mysql_thread_id WHERE p.USER = '" +
                                 std::string(TestServer::kLogin) + "'"),
                  "0")
            << "the program's session is inside a transaction";
        admin().execute("SET SESSION lock_wait_timeout = 5");
        EXPECT_EQ(admin().tryExecute("ALTER TABLE produto COMMENT = 'x'"), 0u)
            << "the table's structure is held";
    }
}

// A stop decided before a write sends and commits what the batch holds first, so a press
// writes just what the dry run lists, and the next press moves on from there.
TEST_F(BatchCommitTest, RowsBeforeAHeldBarcodeAreWrittenAsTheDryRunLists) {
    waiting(1, 40);
    admin().execute("INSERT INTO produto VALUES (99, 1, '" + barcodeOf(10) + "')");
    const std::string held =
        "Produto: Barcode " + barcodeOf(10) + " of product 10 is already held by product 99";

    EXPECT_EQ(runPress(program(), FillMode::DryRun).summary.written, 9u);

    EXPECT_EQ(press(), held);
    EXPECT_EQ(writtenCodes(), range(1, 9));
    EXPECT_EQ(recorded(), range(1, 9));
    EXPECT_EQ(press(), held) << "the next press stops at the same product, with nothing to add";
    EXPECT_EQ(writtenCodes(), range(1, 9));
    expectEveryBatchFramed();
}

// The same for a column that cannot hold the barcode, at a product far into a long walk: an
// ENUM whose members are the placeholder and every barcode but product 1500's.
TEST_F(BatchCommitTest, RowsBeforeABarcodeTheColumnCannotHoldAreWritten) {
    std::string members = "'0000000000000'";
    for (int code = 1; code <= 2000; ++code) {
        if (code != 1500) {
            members += ",'" + barcodeOf(code) + "'";
        }
    }
    createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra ENUM(" + members + ")");
    waiting(1, 2000);
    EXPECT_EQ(press(), "Produto: Field 'CodigoBarra' cannot hold barcode " + barcodeOf(1500) +
                           " of product 1500");
    EXPECT_EQ(writtenCodes(), range(1, 1499));
    EXPECT_EQ(recorded(), range(1, 1499));
    expectEveryBatchFramed();
}

// A rule broken at statement k rolls its batch back; what came before k is sent again and
// committed, and the press stops with k's message. No row is left holding what a rule-breaking
// answer stored.
TEST_F(BatchCommitTest, AStatementThatBreaksARuleIsRolledBackAndWhatCameBeforeItKept) {
    // Without strict mode, a value an ENUM lacks is stored as '' with a warning. The column
    // holds every barcode when the press reads its structure, and loses product 300's before
    // the first write, as another session's ALTER would.
    const auto enumOf = [](int without) {
        std::string members = "'0000000000000'";
        for (int code = 1; code <= 400; ++code) {
            members += code != without ? ",'" + barcodeOf(code) + "'" : "";
        }
        return "ENUM(" + members + ")";
    };
    createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra " + enumOf(0));
    waiting(1, 400);
    setGlobal("sql_mode", "''");
    restartProgram();
    ActingWaiter actor(
        [] { return true; },
        [&] { admin().execute("ALTER TABLE produto MODIFY CodigoBarra " + enumOf(300)); });
    const std::string message = press();
    EXPECT_EQ(message.rfind("Produto: Barcode " + barcodeOf(300) +
                                " of product 300 was stored "
                                "with a warning",
                            0),
              0u)
        << message;
    EXPECT_EQ(writtenCodes(), range(1, 299));
    EXPECT_EQ(admin().scalar("SELECT CodigoBarra FROM produto WHERE Codigo = 300"), "0000000000000")
        << "the value stored with a warning was rolled back";
    EXPECT_EQ(recorded(), range(1, 299));
    const Statements requests = log.programRequests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const std::string& request) {
        return request.rfind("ROLLBACK;START TRANSACTION;UPDATE", 0) == 0 || request == "ROLLBACK";
    })) << "the broken batch was rolled back";
    expectEveryBatchFramed();
}

// Stands in for a close request (the window's close button, a signal): it ends the work at
// once, at the first wait the server leaves unanswered once `closeNow` holds, and lets no
// answer come after.
class ClosingWaiter final : public ServerWaiter {
public:
    explicit ClosingWaiter(std::function<bool()> closeNow) : closeNow_(std::move(closeNow)) {
        setServerWaiter(this);
    }
    ~ClosingWaiter() override { setServerWaiter(nullptr); }
    unsigned waitWithoutThrowing(int socket, unsigned events, int timeoutMs,
                                 std::exception_ptr& stop) override {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Only a wait the server leaves unanswered is closed: every answer already on its way
        // is read first.
        for (;;) {
            if (!closed_) {
                if (const unsigned ready = waitForSocket(socket, events, 50); ready != kTimeout) {
                    return ready;
                }
            }
            if (closed_ || closeNow_()) {
                closed_ = true;
                stop = std::make_exception_ptr(Cancelled());
                return kStopped;
            }
            if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) {
                return kTimeout;
            }
        }
    }
    void betweenRows() override {
        if (closed_) {
            throw Cancelled();
        }
    }
    bool answersMayStillCome() const override { return !closed_; }

private:
    std::function<bool()> closeNow_;
    bool closed_ = false;
};

// A close while an UPDATE waits on another session's lock: the batch under way was never
// committed, so it is neither counted nor "maybe"; every row counted is in the table, and once
// the lock goes and the session has ended, the table holds no row the record lacks.
TEST_F(BatchCommitTest, ACloseMidBatchCountsExactlyWhatIsCommitted) {
    waiting(1, 2000);
    AdminSession locker(databaseName());
    locker.execute("START TRANSACTION");
    locker.execute("SELECT * FROM produto WHERE Codigo = 1500 FOR UPDATE");
    PressOutcome outcome;
    {
        const ClosingWaiter closing([this] {
            return admin().scalar(
                       "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                       "USER = '" +
                       std::string(TestServer::kLogin) +
                       "' AND INFO LIKE '%WHERE Codigo=1500 %'") == "1";
        });
        outcome = runPress(program(), FillMode::Write, nullptr, recordFile());
    }
    EXPECT_EQ(outcome.ending, PressOutcome::Ending::Interrupted) << outcome.message;
    EXPECT_EQ(outcome.maybeMore, 0u) << "the batch in flight had sent no COMMIT";
    EXPECT_EQ(recorded("talvez"), std::vector<int>{});
    const std::vector<int> counted = recorded();
    EXPECT_EQ(counted.size(), outcome.summary.written);
    EXPECT_FALSE(counted.empty());
    EXPECT_EQ(writtenCodes(), counted);
    locker.execute("ROLLBACK");
    waitUntil(
        [this] {
            return admin().scalar(
                       "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                       "USER = '" +
                       std::string(TestServer::kLogin) + "'") == "0";
        },
        std::chrono::seconds(20), "the server ends the given-up session");
    EXPECT_EQ(writtenCodes(), counted) << "the batch given up is rolled back";
}

// A group UPDATE that changes fewer rows than its waiting twins (a trigger keeps one) breaks a
// rule: the group stays whole, waiting, and the press does not end "Acabou".
TEST_F(BatchCommitTest, AGroupUpdateThatChangesFewerThanItsTwinsStops) {
    createProduto("Codigo INT, Filial INT, CodigoBarra VARCHAR(13), Nota VARCHAR(10)");
    admin().execute(
        "INSERT INTO produto VALUES (1,1,'0000000000000','a'), (2,1,'0000000000000',"
        "'guarda'), (2,1,'0000000000000','b'), (3,1,'0000000000000','c')");
    admin().execute(
        "CREATE TRIGGER guarda BEFORE UPDATE ON produto FOR EACH ROW"
        " IF OLD.Nota = 'guarda' THEN SET NEW.CodigoBarra = OLD.CodigoBarra; END IF");
    // Nota is no field of the program: the two rows of product 2 are identical to it.
    EXPECT_EQ(press(),
              "Produto: The UPDATE for product 2 changed 1 rows, fewer than its 2 identical rows "
              "still waiting");
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE Codigo = 2 AND CodigoBarra = "
                             "'0000000000000'"),
              "2");
    EXPECT_EQ(writtenCodes(), std::vector<int>{1});
    EXPECT_EQ(recorded(), std::vector<int>{1});
}

// An UPDATE that changed more rows than its key names (the key was dropped and a row of the
// same code added after the read) is rolled back: the record holds no line for it, and the
// table no barcode it did not count.
TEST_F(BatchCommitTest, AnUpdateThatChangedMoreThanItsKeyLeavesNoLineAndNoRow) {
    waiting(1, 3);
    ActingWaiter actor([] { return true; },
                       [this] {
                           admin().execute("ALTER TABLE produto DROP PRIMARY KEY");
                           admin().execute("INSERT INTO produto VALUES (1, 2, '0000000000000')");
                       });
    EXPECT_EQ(press(),
              "Produto: The UPDATE for product 1 changed 2 rows, where its key names one: "
              "the table changed during the run");
    EXPECT_EQ(writtenCodes(), std::vector<int>{});
    EXPECT_EQ(recorded(), std::vector<int>{});
}

// Requests stay under the server's max_allowed_packet, read at every press.
TEST_F(BatchCommitTest, RequestsStayUnderTheServersPacketLimit) {
    for (const int limit : {16 * 1024, 64 * 1024}) {
        SCOPED_TRACE(limit);
        admin().execute("DELETE FROM produto");
        setGlobal("max_allowed_packet", std::to_string(limit));
        restartProgram();
        waiting(1, 6000);
        const std::size_t before = log.programRequests().size();
        EXPECT_EQ(press(), "Acabou");
        EXPECT_EQ(writtenCodes().size(), 6000u);
        const Statements requests = log.programRequests();
        for (std::size_t i = before; i < requests.size(); ++i) {
            EXPECT_LT(requests[i].size(), static_cast<std::size_t>(limit));
        }
    }
}

// A group of 200 identical rows without a key whose placeholders differ in trailing blanks,
// which a PAD SPACE collation ignores: one short UPDATE writes them all, also under a small
// packet limit that a statement naming every stored value would pass.
TEST_F(BatchCommitTest, ALargeGroupOfTwinsIsWrittenUnderASmallPacketLimit) {
    createProduto("Codigo INT, Filial INT, CodigoBarra VARCHAR(250)");
    admin().execute(
        "INSERT INTO produto SELECT 7, 1, CONCAT('0000000000000', REPEAT(' ', seq)) FROM "
        "seq_0_to_199");
    setGlobal("max_allowed_packet", std::to_string(16 * 1024));
    restartProgram();
    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = BINARY '" +
                             barcodeOf(7) + "'"),
              "200");
    EXPECT_EQ(recorded().size(), 200u);
}

// A batch the server rolled back whole (a deadlock, a cluster's certification conflict) is
// sent again, and each row counts once. A trigger refuses product 5's UPDATE as a deadlock
// twice; a counter in a table without transactions survives the rollbacks.
TEST_F(BatchCommitTest, ABatchRolledBackWholeIsSentAgain) {
    for (const int refusals : {2, 9}) {
        SCOPED_TRACE(refusals);
        admin().execute("DROP TABLE IF EXISTS tentativas");
        admin().execute("CREATE TABLE tentativas (n INT) ENGINE=MyISAM");
        admin().execute("INSERT INTO tentativas VALUES (0)");
        admin().execute("DROP TRIGGER IF EXISTS impasse");
        admin().execute(
            "CREATE TRIGGER impasse BEFORE UPDATE ON produto FOR EACH ROW"
            " IF OLD.Codigo = 5 THEN UPDATE tentativas SET n = n + 1;"
            " IF (SELECT n FROM tentativas) <= " +
            std::to_string(refusals) +
            " THEN SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213,"
            " MESSAGE_TEXT = 'Deadlock found when trying to get lock'; END IF; END IF");
        admin().execute("DELETE FROM produto");
        std::filesystem::remove(recordFile());
        waiting(1, 8);
        const std::string message = press();
        if (refusals < BarcodeWrites::kMostTries) {
            EXPECT_EQ(message, "Acabou");
            EXPECT_EQ(writtenCodes(), range(1, 8));
            EXPECT_EQ(recorded(), range(1, 8)) << "each row recorded once";
        } else {
            EXPECT_EQ(message, "Produto: Deadlock found when trying to get lock");
            EXPECT_EQ(admin().scalar("SELECT n FROM tentativas"),
                      std::to_string(BarcodeWrites::kMostTries));
            const std::vector<int> written = writtenCodes();
            EXPECT_EQ(recorded(), written);
            EXPECT_TRUE(std::find(written.begin(), written.end(), 5) == written.end());
        }
        expectEveryBatchFramed();
    }
}

// A table whose engine takes no transactions keeps one final statement at a time: no
// transaction frames its UPDATEs, and the rows before a refused one stay written and counted.
TEST_F(BatchCommitTest, ATableWithoutTransactionsIsWrittenStatementByStatement) {
    for (const std::string engine : {"MyISAM", "Aria"}) {
        SCOPED_TRACE(engine);
        createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
        admin().execute("ALTER TABLE produto ENGINE=" + engine);
        waiting(1, 30);
        admin().execute(
            "CREATE TRIGGER recusa BEFORE UPDATE ON produto FOR EACH ROW"
            " IF OLD.Codigo = 20 THEN SIGNAL SQLSTATE '45000'"
            " SET MESSAGE_TEXT = 'recusado'; END IF");
        std::filesystem::remove(recordFile());
        const std::size_t before = log.programFramedBatches().size();
        EXPECT_EQ(press(), "Produto: recusado");
        EXPECT_EQ(writtenCodes(), range(1, 19));
        EXPECT_EQ(recorded(), range(1, 19));
        const auto batches = log.programFramedBatches();
        for (std::size_t i = before; i < batches.size(); ++i) {
            for (const std::string& statement : batches[i]) {
                EXPECT_TRUE(statement != "START TRANSACTION" && statement != "COMMIT") << statement;
            }
        }
    }
}

}  // namespace
}  // namespace codbarras::testing
