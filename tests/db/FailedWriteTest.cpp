#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/Ean13Reference.h"
#include "tests/support/ServerTest.h"

namespace codbarras::testing {
namespace {

using Statements = std::vector<std::string>;

// Rows whose UPDATE a trigger rejects: the codes listed in table falha.
class FailedWriteTest : public ServerTest {
protected:
    void SetUp() override {
        admin().execute("CREATE TABLE falha (codigo INT PRIMARY KEY)");
        admin().execute(
            "CREATE TRIGGER rejeita BEFORE UPDATE ON produto FOR EACH ROW BEGIN"
            " IF EXISTS (SELECT 1 FROM falha WHERE codigo = OLD.Codigo) THEN"
            "  SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Produto bloqueado para teste';"
            " END IF; END");
    }

    explicit FailedWriteTest(const std::string& definition =
                                 "Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)") {
        createProduto(definition);
    }

    std::vector<std::string> barcodes() {
        std::vector<std::string> values;
        for (const Row& row : produto()) {
            values.push_back(row[2].value_or("NULL"));
        }
        return values;
    }
};

// The UPDATE of product `code` on a table keyed by Codigo.
TEST_F(FailedWriteTest, ARejectedRowStopsTheRunAndIsWrittenFirstAtTheNextPress) {
    admin().execute(
        "INSERT INTO produto VALUES (1,1,'0000000000000'), (2,1,'0000000000000'),"
        " (3,1,'0000000000000'), (4,1,'0000000000000'), (5,1,'0000000000000')");
    admin().execute("INSERT INTO falha VALUES (3)");

    EXPECT_EQ(press(), "Produto: Produto bloqueado para teste");
    EXPECT_EQ(updates(), (Statements{updateOf(1), updateOf(2), updateOf(3)}));
    EXPECT_EQ(barcodes(),
              (std::vector<std::string>{"7000000000010", "7000000000027", "0000000000000",
                                        "0000000000000", "0000000000000"}));
    EXPECT_TRUE(program().produto.modified()) << "the rejected change is still pending";
    EXPECT_EQ(busy.depth, 0);

    // While the trigger still rejects it, every press stops at once on the pending row.
    EXPECT_EQ(press(), "Produto: Produto bloqueado para teste");
    EXPECT_EQ(updates(), (Statements{updateOf(1), updateOf(2), updateOf(3), updateOf(3)}));

    admin().execute("DELETE FROM falha");
    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(updates(), (Statements{updateOf(1), updateOf(2), updateOf(3), updateOf(3),
                                     updateOf(3), updateOf(4), updateOf(5)}));
    EXPECT_EQ(barcodes(),
              (std::vector<std::string>{"7000000000010", "7000000000027", "7000000000034",
                                        "7000000000041", "7000000000058"}));
    EXPECT_EQ(log.programConnects(), 1);
}

// A write that changes no row cannot succeed on a second try either: the change is dropped and
// the table closes, so the next press reads the table afresh and passes over what is done.
TEST_F(FailedWriteTest, ARowDeletedByAnotherSessionAfterTheOpenStopsTheRunOnce) {
    admin().execute(
        "INSERT INTO produto VALUES (1,1,'0000000000000'), (2,1,'0000000000000'),"
        " (3,1,'0000000000000'), (4,1,'0000000000000')");
    admin().execute("INSERT INTO falha VALUES (2)");
    EXPECT_EQ(press(), "Produto: Produto bloqueado para teste");

    // Between two presses over the same snapshot, another session deletes row 3.
    admin().execute("DELETE FROM falha");
    admin().execute("DELETE FROM produto WHERE Codigo = 3");
    EXPECT_EQ(press(), "Error while posting updates");
    EXPECT_EQ(updates(), (Statements{updateOf(1), updateOf(2), updateOf(2), updateOf(3)}));
    EXPECT_FALSE(program().produto.active()) << "the table closes after the failed write";
    EXPECT_TRUE(program().connection.connected()) << "the connection stays";

    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(updates(),
              (Statements{updateOf(1), updateOf(2), updateOf(2), updateOf(3), updateOf(4)}));
    const Statements statements = log.programStatements();
    EXPECT_EQ(
        std::count(statements.begin(), statements.end(), "SELECT * FROM produto ORDER BY Codigo"),
        1)
        << "the third press reads the table again";
    EXPECT_EQ(barcodes(),
              (std::vector<std::string>{"7000000000010", "7000000000027", "7000000000041"}));
    EXPECT_EQ(log.programConnects(), 1);
}

// The change carried to the next press replaces the placeholder only: a barcode another session
// stored meanwhile, the same or another, stays.
TEST_F(FailedWriteTest, ABarcodeAnotherSessionGaveMeanwhileIsKept) {
    for (const std::string stored : {"7000000000010", "7891234567895"}) {
        SCOPED_TRACE(stored);
        admin().execute("DELETE FROM produto");
        admin().execute("INSERT INTO produto VALUES (1,1,'0000000000000'), (2,1,'0000000000000')");
        admin().execute("INSERT INTO falha VALUES (1)");
        restartProgram();
        log = GeneralLog();
        EXPECT_EQ(press(), "Produto: Produto bloqueado para teste");
        admin().execute("DELETE FROM falha");
        admin().execute("UPDATE produto SET CodigoBarra = '" + stored + "' WHERE Codigo = 1");

        EXPECT_EQ(press(), "Error while posting updates");
        EXPECT_EQ(barcodes(), (std::vector<std::string>{stored, "0000000000000"}));
        EXPECT_EQ(press(), "Acabou");
        EXPECT_EQ(barcodes(), (std::vector<std::string>{stored, "7000000000027"}));
        EXPECT_EQ(updates(), (Statements{updateOf(1), updateOf(1), updateOf(2)}));
    }
}

}  // namespace
}  // namespace codbarras::testing
