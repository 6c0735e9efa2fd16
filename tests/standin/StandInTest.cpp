#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fill/Press.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/ServerTest.h"
#include "tests/support/WaitUntil.h"

namespace codbarras::testing {
namespace {

// The program on a client library that answers with failures where a library can: every
// failure must stop the press with a clear message before a wrong statement is sent.
class StandInLibraryTest : public ServerTest {
protected:
    StandInLibraryTest() {
        ::setenv("CODBARRAS_CLIENT_LIBRARY", CODBARRAS_STAND_IN_LIBRARY, 1);
        // Keyed by all three columns: the placeholder stands in every WHERE clause.
        admin().execute("CREATE TABLE produto (Codigo INT, Filial INT, CodigoBarra VARCHAR(13))");
        admin().execute(
            "INSERT INTO produto VALUES (1,1,'0000000000000'), (2,1,'7891234567895'),"
            " (3,1,'0000000000000')");
        admin().execute("SET GLOBAL sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
    }
    ~StandInLibraryTest() override {
        admin().execute("SET GLOBAL sql_mode = DEFAULT");
        ::unsetenv("CODBARRAS_STAND_IN_FAULT");
        ::unsetenv("CODBARRAS_STAND_IN_CALL");
        ::unsetenv("CODBARRAS_CLIENT_LIBRARY");
    }

    std::vector<std::string> updatesSent() const {
        std::vector<std::string> updates;
        for (const std::string& statement : log.programStatements()) {
            if (statement.rfind("UPDATE", 0) == 0) {
                updates.push_back(statement);
            }
        }
        return updates;
    }
};

TEST_F(StandInLibraryTest, AFailedAnswerOfTheLibraryStopsThePressBeforeAWrongWrite) {
    struct Case {
        const char* fault;
        std::string message;
        std::vector<std::string> barcodesAfter;  // by Codigo
        std::size_t updatesOfProduct1;
    };
    const std::vector<std::string> untouched = {"0000000000000", "7891234567895", "0000000000000"};
    const Case cases[] = {
        // The one that could overwrite every row: a literal that lost its quotes. The first
        // literal is the table's name in the press's question about the server's terms, which
        // is a read before any write and fails as the table's reads do, without the prefix.
        {"escape", "The client library could not escape a text for the server", untouched, 0},
        {"integers", "Produto: '12x' is not a valid integer value for field 'Codigo'", untouched,
         0},
        {"lengths", "The client library gave no lengths for a row", untouched, 0},
        // The server took the UPDATE; only its count is missing, so its rules cannot be
        // checked: the batch is rolled back and the run stops there.
        {"affected", "Produto: The server's answer to the UPDATE gave no count of changed rows",
         untouched, 1},
    };
    for (const Case& fault : cases) {
        SCOPED_TRACE(fault.fault);
        admin().execute("UPDATE produto SET CodigoBarra = '0000000000000' WHERE Codigo <> 2");
        restartProgram();
        GeneralLog run;
        ::setenv("CODBARRAS_STAND_IN_FAULT", fault.fault, 1);
        EXPECT_EQ(press(), fault.message);
        std::vector<std::string> barcodes;
        for (const Row& row : produto()) {
            barcodes.push_back(row[2].value_or("NULL"));
        }
        EXPECT_EQ(barcodes, fault.barcodesAfter);
        std::size_t updates = 0;
        std::size_t updatesOfProduct1 = 0;
        for (const std::string& statement : run.programStatements()) {
            updates += statement.rfind("UPDATE", 0) == 0 ? 1 : 0;
            updatesOfProduct1 += statement.find(" WHERE Codigo=1 ") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(updatesOfProduct1, fault.updatesOfProduct1);
        if (fault.updatesOfProduct1 == 0) {
            EXPECT_EQ(updates, 0u);
        }
        // Nothing the press sent was committed, and its session holds no transaction open: the
        // next case's UPDATE of the same rows goes through at once.
        for (const std::vector<std::string>& request : run.programFramedBatches()) {
            EXPECT_TRUE(std::find(request.begin(), request.end(), "COMMIT") == request.end());
        }
        EXPECT_EQ(admin().tryExecute("SET SESSION innodb_lock_wait_timeout = 1"), 0u);
        EXPECT_EQ(admin().tryExecute("UPDATE produto SET Filial = Filial"), 0u)
            << "a row is still locked by the press's session";
        admin().execute("SET SESSION innodb_lock_wait_timeout = DEFAULT");
    }

    // The same library without faults fills the table as MariaDB's own does.
    ::unsetenv("CODBARRAS_STAND_IN_FAULT");
    admin().execute("UPDATE produto SET CodigoBarra = '0000000000000' WHERE Codigo <> 2");
    restartProgram();
    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(produto()[2][2], "7000000000034");
}

// A library that says no further answer follows while UPDATEs of the batch are still to be
// answered: the press stops, saying so, and gives the session up, as its answers are unread.
// The UPDATEs it had no answer for may have been written, and are not counted; the next press
// connects anew and reads the table.
TEST_F(StandInLibraryTest, ABatchWhoseAnswersEndTooSoonGivesTheSessionUp) {
    admin().execute("DELETE FROM produto");
    admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_1_to_40");
    ::setenv("CODBARRAS_STAND_IN_FAULT", "more", 1);
    const PressOutcome stopped = runPress(program());
    ::unsetenv("CODBARRAS_STAND_IN_FAULT");
    EXPECT_EQ(stopped.ending, PressOutcome::Ending::Failed);
    // The first answer is the batch's START TRANSACTION's.
    EXPECT_EQ(stopped.message.rfind("Produto: The answers ended after 1 of ", 0), 0u)
        << stopped.message;
    EXPECT_FALSE(program().connection.connected());
    // The batch was given up before its COMMIT went: the server rolls it back when the
    // session ends, so nothing counts and nothing is "maybe".
    EXPECT_EQ(stopped.summary.written, 0u);
    EXPECT_EQ(stopped.summary.maybeWritten, 0u);
    // The server runs the rest of the batch after the session is given up; only once that
    // session has ended does the table hold all it will.
    waitUntil(
        [this] {
            return admin().scalar(
                       "SELECT COUNT(*) FROM information_schema.PROCESSLIST"
                       " WHERE USER = 'codbarras'") == "0";
        },
        std::chrono::seconds(20), "the given-up session to end on the server");
    const std::size_t written = std::stoul(
        admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra <> '0000000000000'"));
    EXPECT_EQ(written, 0u) << "the given-up batch was rolled back";
    const auto requests = log.programFramedBatches();
    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(), [](const auto& request) {
        return std::find(request.begin(), request.end(), "COMMIT") != request.end();
    })) << "the first press sent no COMMIT";

    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(log.programConnects(), 2);
    for (const Row& row : produto()) {
        EXPECT_EQ(row[2], barcodeOf(std::stoll(*row[0])));
    }
}

// An answer whose columns the library does not describe, once: the answer is read away and
// freed, the session stays usable, and the next press fills the table.
TEST_F(StandInLibraryTest, AnAnswerWithoutColumnsLeavesTheSessionUsable) {
    const std::string update1 =
        "UPDATE produto SET CodigoBarra= '7000000000010' WHERE Codigo=1 AND Filial=1 AND "
        "CodigoBarra='0000000000000'";
    const std::string update3 =
        "UPDATE produto SET CodigoBarra= '7000000000034' WHERE Codigo=3 AND Filial=1 AND "
        "CodigoBarra='0000000000000'";
    const std::vector<std::string> open = {"SHOW COLUMNS FROM produto", "SHOW INDEX FROM produto",
                                           "SELECT * FROM produto"};
    struct Case {
        const char* answer;
        const char* call;  // of mysql_fetch_fields
        std::string firstPress;
        std::vector<std::string> statements;
    };
    const Case cases[] = {
        // Without the column answer the fields are checked against the SELECT's own columns.
        // Every open asks for both answers again.
        {"SHOW COLUMNS",
         "1",
         "Acabou",
         {open[0], open[1], open[2], update1, update3, open[0], open[1], open[2]}},
        // Without the index answer all fields identify a row, as this table's shape does anyway.
        {"SHOW INDEX",
         "2",
         "Acabou",
         {open[0], open[1], open[2], update1, update3, open[0], open[1], open[2]}},
        {"SELECT",
         "4",  // after the answers to SHOW COLUMNS, SHOW INDEX and the press's own question
         "The server's answer describes no columns",
         {open[0], open[1], open[2], open[0], open[1], open[2], update1, update3}},
    };
    for (const Case& fault : cases) {
        SCOPED_TRACE(fault.answer);
        admin().execute("UPDATE produto SET CodigoBarra = '0000000000000' WHERE Codigo <> 2");
        restartProgram();
        GeneralLog run;
        ::setenv("CODBARRAS_STAND_IN_CALL", fault.call, 1);
        ::setenv("CODBARRAS_STAND_IN_FAULT", "fields", 1);
        EXPECT_EQ(press(), fault.firstPress);
        EXPECT_EQ(::getenv("CODBARRAS_STAND_IN_FAULT"), nullptr) << "the fault came";
        EXPECT_EQ(press(), "Acabou");
        EXPECT_EQ(run.programStatements(), fault.statements);
        EXPECT_EQ(run.programConnects(), 1) << "the session was kept";
        std::vector<std::string> barcodes;
        for (const Row& row : produto()) {
            barcodes.push_back(row[2].value_or("NULL"));
        }
        EXPECT_EQ(barcodes,
                  (std::vector<std::string>{"7000000000010", "7891234567895", "7000000000034"}));
    }
}

}  // namespace
}  // namespace codbarras::testing
