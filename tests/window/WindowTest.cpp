/*
 * Holds what the window tests share: starting the desktop once per suite, filling the table, and
 * judging it afterwards. SetUpTestSuite leaves its outcome in two static fields, which SetUp reads
 * before each test. A test then calls createProduto, lets the window work, and compares the rows
 * and the server's log through expectEveryRowSound.
 */
#include "tests/window/WindowTest.h"

#include <gtest/gtest.h>

#include <exception>
#include <map>

#include "tests/support/Ean13Reference.h"

namespace codbarras::testing {

std::optional<std::string> WindowTest::skipWhy_;
std::optional<std::string> WindowTest::startFailure_;

void WindowTest::SetUpTestSuite() {
    try {
        skipWhy_ = WindowUnderTest::startDesktop();
    } catch (const std::exception& error) {
        startFailure_ = error.what();
    }
}

void WindowTest::SetUp() {
    // FAIL and GTEST_SKIP return from this function only; a derived SetUp that called it carries
    // on.
    if (startFailure_) {
        FAIL() << "the desktop did not start: " << *startFailure_;
    }
    if (skipWhy_) {
        GTEST_SKIP() << *skipWhy_;
    }
}

void WindowTest::createProduto(int rows, double secondsPerUpdate) {
    admin().execute(
        "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra CHAR(13))");
    // The sequence table gives the codes 1 to `rows`, and rowsWritten looks for this same
    // placeholder.
    admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_1_to_" +
                    std::to_string(rows));
    if (secondsPerUpdate > 0) {
        // The sleep runs for each updated row, so 1000 rows at 0.005 take at least five seconds.
        admin().execute(
            "CREATE TRIGGER devagar BEFORE UPDATE ON produto FOR EACH ROW SET @x = SLEEP(" +
            std::to_string(secondsPerUpdate) + ")");
    }
}

int WindowTest::rowsWritten() {
    return std::stoi(
        admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra <> '0000000000000'"));
}

LoggedWrites WindowTest::expectEveryRowSound(const GeneralLog& since) {
    for (const Row& row : admin().rows("SELECT Codigo, CodigoBarra FROM produto")) {
        const int code = std::stoi(*row[0]);
        EXPECT_TRUE(*row[1] == "0000000000000" || *row[1] == barcodeOf(code))
            << code << ": " << *row[1];
    }
    const LoggedWrites writes = loggedWrites(since);
    EXPECT_EQ(writes.misplaced, std::vector<std::string>{});
    EXPECT_EQ(writes.unframed, std::vector<std::string>{});
    EXPECT_TRUE(writes.rolledBack.empty());
    std::map<std::string, int> updates;
    // Counted by full text, so the same UPDATE sent twice gives 2 and fails below. Rebuilding the
    // statement from its code also catches one with a wrong barcode.
    for (const std::string& statement : since.programStatements()) {
        EXPECT_NE(statement.rfind("BEGIN", 0), 0u) << statement;
        if (statement.rfind("UPDATE", 0) == 0) {
            ++updates[statement];
        }
    }
    for (const auto& [statement, count] : updates) {
        EXPECT_EQ(statement, updateOf(codeOfUpdate(statement)));
        EXPECT_EQ(count, 1) << statement;
    }
    return writes;
}

}  // namespace codbarras::testing
