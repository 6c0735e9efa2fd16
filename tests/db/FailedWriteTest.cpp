#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fill/Press.h"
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

// The statements of one press as they begin: the table read anew, structure and rows.
const Statements kRead = {"SHOW COLUMNS FROM produto", "SHOW INDEX FROM produto"};

// A refused write leaves nothing behind but its message: its batch is rolled back, the rows
// before it are sent again and committed, and every press reads the table anew and stops at the
// refused row again. The statements sent after it in its batch never ran.
TEST_F(FailedWriteTest, ARejectedRowStopsEveryPressThereUntilTheServerTakesIt) {
    admin().execute(
        "INSERT INTO produto VALUES (1,1,'0000000000000'), (2,1,'0000000000000'),"
        " (3,1,'0000000000000'), (4,1,'0000000000000'), (5,1,'0000000000000')");
    admin().execute("INSERT INTO falha VALUES (3)");
    const std::vector<std::string> firstTwoWritten = {
        "7000000000010", "7000000000027", "0000000000000", "0000000000000", "0000000000000"};

    EXPECT_EQ(press(), "Produto: Produto bloqueado para teste");
    EXPECT_EQ(barcodes(), firstTwoWritten);
    EXPECT_EQ(committedUpdates(), (Statements{updateOf(1), updateOf(2)}));
    const Statements first = updates();
    const auto refused = std::find(first.begin(), first.end(), updateOf(3));
    ASSERT_NE(refused, first.end());
    EXPECT_EQ(Statements(first.begin(), refused + 1),
              (Statements{updateOf(1), updateOf(2), updateOf(3)}));
    EXPECT_EQ(std::count(first.begin(), first.end(), updateOf(3)), 1);
    EXPECT_EQ(busy.depth, 0);

    const std::size_t afterFirst = updates().size();
    EXPECT_EQ(press(), "Produto: Produto bloqueado para teste");
    EXPECT_EQ(barcodes(), firstTwoWritten);
    const Statements second = updates();
    ASSERT_GT(second.size(), afterFirst);
    EXPECT_EQ(second[afterFirst], updateOf(3)) << "the written rows are passed over";
    EXPECT_EQ(std::count(second.begin() + static_cast<std::ptrdiff_t>(afterFirst), second.end(),
                         updateOf(3)),
              1);
    EXPECT_EQ(committedUpdates(), (Statements{updateOf(1), updateOf(2)}))
        << "nothing is sent again before the refused row, nothing committed";

    admin().execute("DELETE FROM falha");
    const std::size_t afterSecond = updates().size();
    EXPECT_EQ(press(), "Acabou");
    const Statements sent = updates();
    EXPECT_EQ(Statements(sent.begin() + static_cast<std::ptrdiff_t>(afterSecond), sent.end()),
              (Statements{updateOf(3), updateOf(4), updateOf(5)}));
    EXPECT_EQ(barcodes(),
              (std::vector<std::string>{"7000000000010", "7000000000027", "7000000000034",
                                        "7000000000041", "7000000000058"}));
    EXPECT_EQ(committedUpdates(),
              (Statements{updateOf(1), updateOf(2), updateOf(3), updateOf(4), updateOf(5)}))
        << "each row committed once";
    EXPECT_EQ(log.programConnects(), 1);
    // Each of the three presses read the table: its structure and then its rows.
    const Statements statements = log.programStatements();
    for (const std::string& read : kRead) {
        EXPECT_EQ(std::count(statements.begin(), statements.end(), read), 3) << read;
    }
}

// Between two presses another session gives the refused product's barcode to a product of
// another code, or a product that waits the barcode the refused one's successor wants, and adds
// a product. The next press reads all of it: it never gives a second product that barcode, and
// it stops before the product whose barcode is taken.
TEST_F(FailedWriteTest, TheNextPressSeesWhatOtherSessionsDidSinceARefusedWrite) {
    const struct {
        const char* name;
        const char* typed;  // into product 4
        const char* secondPress;
        std::vector<std::string> afterwards;
    } cases[] = {
        {"the refused product's own barcode",
         "7000000000027",
         "Produto: Barcode 7000000000027 of product 2 is already held by product 4",
         {"7000000000010", "0000000000000", "0000000000000", "7000000000027", "0000000000000"}},
        {"the barcode of the product after it",
         "7000000000034",
         "Produto: Barcode 7000000000034 of product 3 is already held by product 4",
         {"7000000000010", "7000000000027", "0000000000000", "7000000000034", "0000000000000"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        restartProgram();
        admin().execute("DELETE FROM produto");
        admin().execute(
            "INSERT INTO produto VALUES (1,1,'0000000000000'), (2,1,'0000000000000'),"
            " (3,1,'0000000000000'), (4,1,'7891000000001')");
        admin().execute("INSERT INTO falha VALUES (2)");
        EXPECT_EQ(press(), "Produto: Produto bloqueado para teste");

        admin().execute("DELETE FROM falha");
        admin().execute(std::string("UPDATE produto SET CodigoBarra = '") + test.typed +
                        "' WHERE Codigo = 4");
        admin().execute("INSERT INTO produto VALUES (5,1,'0000000000000')");
        EXPECT_EQ(press(), test.secondPress);
        EXPECT_EQ(barcodes(), test.afterwards);

        // Once the shop mends product 4, the next press finishes the table.
        admin().execute("UPDATE produto SET CodigoBarra = '7891000000001' WHERE Codigo = 4");
        EXPECT_EQ(press(), "Acabou");
        EXPECT_EQ(barcodes(),
                  (std::vector<std::string>{"7000000000010", "7000000000027", "7000000000034",
                                            "7891000000001", "7000000000058"}));
    }
}

// A write that changes no row (its row deleted after the table was read) stops the press: its
// batch is rolled back and the UPDATEs before it are sent again and committed, and those after
// it wait. The next press reads the table afresh and passes over what is gone and what is done.
TEST_F(FailedWriteTest, ARowDeletedByAnotherSessionAfterTheReadStopsThePressOnce) {
    admin().execute(
        "INSERT INTO produto VALUES (1,1,'0000000000000'), (2,1,'0000000000000'),"
        " (3,1,'0000000000000'), (4,1,'0000000000000')");
    PressOutcome stopped;
    {
        // At the first row boundary: the table is read, and no UPDATE has been sent.
        ActingWaiter deleting([] { return true; },
                              [this] { admin().execute("DELETE FROM produto WHERE Codigo = 3"); });
        stopped = runPress(program());
    }
    EXPECT_EQ(stopped.message, "Error while posting updates");
    EXPECT_EQ(stopped.summary.written, 2u);
    EXPECT_EQ(barcodes(),
              (std::vector<std::string>{"7000000000010", "7000000000027", "0000000000000"}));
    EXPECT_EQ(committedUpdates(), (Statements{updateOf(1), updateOf(2)}));
    EXPECT_TRUE(program().connection.connected()) << "the connection stays";

    const std::size_t afterStop = updates().size();
    EXPECT_EQ(press(), "Acabou");
    const Statements sent = updates();
    EXPECT_EQ(Statements(sent.begin() + static_cast<std::ptrdiff_t>(afterStop), sent.end()),
              (Statements{updateOf(4)}))
        << "only what still waits";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), updateOf(3)), 1);
    EXPECT_EQ(committedUpdates(), (Statements{updateOf(1), updateOf(2), updateOf(4)}))
        << "each committed once";
    EXPECT_EQ(barcodes(),
              (std::vector<std::string>{"7000000000010", "7000000000027", "7000000000041"}));
    EXPECT_EQ(log.programConnects(), 1);
}

// A barcode another session stored in a waiting row after the read, the same the program
// would give or another, is never replaced: the row's UPDATE changes nothing, its batch is
// rolled back, and the next press passes over the row.
TEST_F(FailedWriteTest, ABarcodeAnotherSessionGaveMeanwhileIsKept) {
    for (const std::string stored : {"7000000000010", "7891234567895"}) {
        SCOPED_TRACE(stored);
        admin().execute("DELETE FROM produto");
        admin().execute("INSERT INTO produto VALUES (1,1,'0000000000000'), (2,1,'0000000000000')");
        restartProgram();
        log = GeneralLog();
        {
            ActingWaiter typing([this] { return program().produto.active(); },
                                [&] {
                                    admin().execute("UPDATE produto SET CodigoBarra = '" + stored +
                                                    "' WHERE Codigo = 1");
                                });
            EXPECT_EQ(press(), "Error while posting updates");
        }
        EXPECT_EQ(barcodes(), (std::vector<std::string>{stored, "0000000000000"}));
        const Statements first = updates();
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first.front(), updateOf(1));
        EXPECT_TRUE(committedUpdates().empty()) << "no row came before product 1's";
        EXPECT_EQ(press(), "Acabou");
        EXPECT_EQ(barcodes(), (std::vector<std::string>{stored, "7000000000027"}));
        const Statements sent = updates();
        EXPECT_EQ(Statements(sent.begin() + static_cast<std::ptrdiff_t>(first.size()), sent.end()),
                  (Statements{updateOf(2)}))
            << "product 1 is passed over";
        EXPECT_EQ(std::count(sent.begin(), sent.end(), updateOf(1)), 1);
        EXPECT_EQ(committedUpdates(), (Statements{updateOf(2)}));
    }
}

}  // namespace
}  // namespace codbarras::testing
