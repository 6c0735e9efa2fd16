#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "db/ServerWait.h"
#include "fill/Press.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/ServerTest.h"

namespace codbarras::testing {
namespace {

using Statements = std::vector<std::string>;

const std::string kPlaceholder = "0000000000000";
const std::string kGuard = " AND CodigoBarra='0000000000000'";

// What an UPDATE of product `code` sends: the barcode of that code, then `where`.
std::string updateWhere(int code, const std::string& where) {
    return "UPDATE produto SET CodigoBarra= '" + barcodeOf(code) + "' WHERE " + where;
}

// Whatever a WHERE matches, every row it changes gets the barcode of its own code, and no
// product gets a barcode another product holds.
class OwnBarcodeTest : public ServerTest {
protected:
    // Every row holds the placeholder or the barcode of its own code.
    void expectNoForeignBarcode() {
        for (const Row& row : produto("Codigo, CodigoBarra", "Codigo")) {
            if (row[1] != kPlaceholder && row[0]) {
                EXPECT_EQ(row[1], barcodeOf(std::stoll(*row[0]))) << "product " << *row[0];
            }
        }
    }
};

// A unique index over a nullable column lets many rows hold NULL there: it identifies no row,
// and the UPDATE names all three fields.
TEST_F(OwnBarcodeTest, AUniqueIndexOverANullableColumnIdentifiesNoRow) {
    createProduto(
        "Id INT AUTO_INCREMENT PRIMARY KEY, Codigo INT NOT NULL, Filial INT NULL,"
        " CodigoBarra CHAR(13) NOT NULL, UNIQUE KEY barra_por_filial (Filial, CodigoBarra)");
    admin().execute(
        "INSERT INTO produto (Codigo, Filial, CodigoBarra) VALUES (10, 1, '7891234567895'),"
        " (11, NULL, '0000000000000'), (12, NULL, '0000000000000'), (13, NULL, '0000000000000'),"
        " (14, 2, '0000000000000')");
    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(updates(), (Statements{
                             updateWhere(11, "Codigo=11 AND Filial IS NULL" + kGuard),
                             updateWhere(12, "Codigo=12 AND Filial IS NULL" + kGuard),
                             updateWhere(13, "Codigo=13 AND Filial IS NULL" + kGuard),
                             updateWhere(14, "Codigo=14 AND Filial=2" + kGuard),
                         }));
    EXPECT_EQ(produto("Codigo, CodigoBarra", "Codigo"), (std::vector<Row>{{"10", "7891234567895"},
                                                                          {"11", barcodeOf(11)},
                                                                          {"12", barcodeOf(12)},
                                                                          {"13", barcodeOf(13)},
                                                                          {"14", barcodeOf(14)}}));
}

// A key that stops identifying one row during the run (its index dropped, a second row of the
// same key inserted): the UPDATE changes both rows and the run stops there, saying so. On a table
// that takes transactions its batch is rolled back, and only the UPDATEs before it are sent
// again and committed; without transactions every statement is final, and each row it changed
// holds the barcode of its own code. The next press reads the table as it is and finishes.
TEST_F(OwnBarcodeTest, AnUpdateThatChangesMoreRowsThanItsKeyNamesStopsTheRun) {
    for (const std::string engine : {"InnoDB", "MyISAM"}) {
        SCOPED_TRACE(engine);
        const bool transactional = engine == "InnoDB";
        createProduto(
            "Codigo INT NOT NULL, Filial INT NOT NULL, CodigoBarra VARCHAR(13), "
            "UNIQUE KEY u (Codigo)");
        admin().execute("ALTER TABLE produto ENGINE=" + engine);
        admin().execute(
            "INSERT INTO produto VALUES (1, 1, '0000000000000'), (2, 1, '0000000000000'),"
            " (3, 1, '0000000000000')");
        restartProgram();
        log = GeneralLog();
        {
            // At the first row boundary: the table's structure and rows are read.
            ActingWaiter waiter(
                [] { return true; },
                [this] {
                    admin().execute("ALTER TABLE produto DROP INDEX u");
                    admin().execute("INSERT INTO produto VALUES (2, 2, '" + kPlaceholder + "')");
                });
            EXPECT_EQ(press(),
                      "Produto: The UPDATE for product 2 changed 2 rows, where its key names one: "
                      "the table changed during the run");
        }
        const std::string update1 = updateWhere(1, "Codigo=1" + kGuard);
        const std::string update2 = updateWhere(2, "Codigo=2" + kGuard);
        const Statements sent = updates();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(Statements(sent.begin(), sent.begin() + 2), (Statements{update1, update2}));
        if (transactional) {
            EXPECT_EQ(committedUpdates(), Statements{update1});
            EXPECT_EQ(produto(), (std::vector<Row>{{"1", "1", barcodeOf(1)},
                                                   {"2", "1", kPlaceholder},
                                                   {"2", "2", kPlaceholder},
                                                   {"3", "1", kPlaceholder}}));
            EXPECT_EQ(press(), "Acabou");
            // Without the key the rows are named by code and branch, in the order the server
            // now reads them.
            Statements committed = committedUpdates();
            std::sort(committed.begin(), committed.end());
            EXPECT_EQ(committed,
                      (Statements{update1, updateWhere(2, "Codigo=2 AND Filial=1" + kGuard),
                                  updateWhere(2, "Codigo=2 AND Filial=2" + kGuard),
                                  updateWhere(3, "Codigo=3 AND Filial=1" + kGuard)}))
                << "each row committed once";
        } else {
            // Product 3's UPDATE, when it went in product 2's batch, ran after it.
            const bool threeWithIt = !sentAfterInItsBatch(update2).empty();
            EXPECT_EQ(produto(),
                      (std::vector<Row>{{"1", "1", barcodeOf(1)},
                                        {"2", "1", barcodeOf(2)},
                                        {"2", "2", barcodeOf(2)},
                                        {"3", "1", threeWithIt ? barcodeOf(3) : kPlaceholder}}));
            EXPECT_EQ(press(), "Acabou");
            if (!threeWithIt) {
                EXPECT_EQ(updates().back(), updateWhere(3, "Codigo=3 AND Filial=1" + kGuard));
            }
            EXPECT_EQ(updates().size(), 3u) << "each product's UPDATE sent once";
        }
        EXPECT_EQ(produto(), (std::vector<Row>{{"1", "1", barcodeOf(1)},
                                               {"2", "1", barcodeOf(2)},
                                               {"2", "2", barcodeOf(2)},
                                               {"3", "1", barcodeOf(3)}}));
        expectNoForeignBarcode();
    }
}

// The same program, kept open, meets the table changed between two presses: each press reads
// the table's structure anew, so the key, the ORDER BY, the field check and the column bounds
// follow the table as it is.
TEST_F(OwnBarcodeTest, EveryPressFollowsTheTablesStructureAsItIsNow) {
    const struct {
        const char* name;
        std::string definition;
        std::string rows;
        std::string firstPress;  // the closing text or the error of the press before the change
        std::vector<std::string> change;
        std::string inserted;  // rows the shop adds after the change
        std::string lastUpdate;
    } cases[] = {
        {"the unique index on the barcode dropped",
         "Codigo INT NOT NULL, Filial INT NOT NULL, CodigoBarra VARCHAR(13) NOT NULL,"
         " UNIQUE KEY b (CodigoBarra)",
         "(5, 1, '0000000000000')",
         "Acabou",
         {"ALTER TABLE produto DROP INDEX b"},
         "(6, 1, '0000000000000'), (7, 1, '0000000000000'), (8, 1, '0000000000000')",
         updateWhere(8, "Codigo=8 AND Filial=1" + kGuard)},
        {"the primary key column renamed",
         "Id INT PRIMARY KEY, Codigo INT NOT NULL, Filial INT, CodigoBarra VARCHAR(13)",
         "(1, 5, 1, '0000000000000')",
         "Acabou",
         {"ALTER TABLE produto CHANGE Id IdProduto INT NOT NULL"},
         "(2, 6, 1, '0000000000000')",
         updateWhere(6, "Codigo=6 AND Filial=1" + kGuard)},
        {"the code's type narrowed from BIGINT",
         "Codigo BIGINT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)",
         "(5, 1, '0000000000000')",
         "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: LargeInt",
         {"ALTER TABLE produto MODIFY Codigo INT NOT NULL"},
         "(6, 1, '0000000000000')",
         updateWhere(6, "Codigo=6" + kGuard)},
        {"an ENUM widened",
         "Codigo INT PRIMARY KEY, Filial INT,"
         " CodigoBarra ENUM('0000000000000','7000000000041')",
         "(5, 1, '0000000000000')",
         "Produto: Field 'CodigoBarra' cannot hold barcode 7000000000058 of product 5",
         {"ALTER TABLE produto MODIFY CodigoBarra"
          " ENUM('0000000000000','7000000000041','7000000000058','7000000000065')"},
         "(6, 1, '0000000000000')",
         updateWhere(6, "Codigo=6" + kGuard)},
    };
    for (const auto& shape : cases) {
        SCOPED_TRACE(shape.name);
        restartProgram();
        createProduto(shape.definition);
        admin().execute("INSERT INTO produto VALUES " + shape.rows);
        log = GeneralLog();
        EXPECT_EQ(press(), shape.firstPress);
        for (const std::string& change : shape.change) {
            admin().execute(change);
        }
        admin().execute("INSERT INTO produto VALUES " + shape.inserted);
        EXPECT_EQ(press(), "Acabou");
        EXPECT_EQ(updates().back(), shape.lastUpdate);
        for (const Row& row : produto("Codigo, CodigoBarra", "Codigo")) {
            EXPECT_EQ(row[1], barcodeOf(std::stoll(*row[0]))) << "product " << *row[0];
        }
        const Statements statements = log.programStatements();
        EXPECT_EQ(std::count(statements.begin(), statements.end(), "SHOW COLUMNS FROM produto"), 2)
            << "each press reads the columns";
        EXPECT_EQ(std::count(statements.begin(), statements.end(), "SHOW INDEX FROM produto"), 2)
            << "each press reads the indexes";
        EXPECT_EQ(log.programConnects(), 1) << "on the one session";
    }
}

// A write the server refused leaves nothing behind: the next press meets the table's structure
// as another session changed it meanwhile, and writes the refused product as that structure
// allows, or stops before it, sending nothing for it.
TEST_F(OwnBarcodeTest, ARefusedWriteLeavesNothingForTheNextPress) {
    const struct {
        const char* name;
        std::string change;
        std::string secondPress;
        std::string firstUpdate;  // of the second press; empty: nothing sent
    } cases[] = {
        {"the key dropped", "ALTER TABLE produto DROP PRIMARY KEY", "Acabou",
         updateWhere(2, "Codigo=2 AND Filial=1" + kGuard)},
        {"a field's column dropped", "ALTER TABLE produto DROP COLUMN Filial",
         "Produto: Field 'Filial' not found", ""},
        {"the barcode no longer fits",
         "ALTER TABLE produto MODIFY CodigoBarra ENUM('0000000000000','7000000000010')",
         "Produto: Field 'CodigoBarra' cannot hold barcode 7000000000027 of product 2", ""},
    };
    for (const auto& shape : cases) {
        SCOPED_TRACE(shape.name);
        restartProgram();
        createProduto("Codigo INT NOT NULL PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
        admin().execute("CREATE TABLE IF NOT EXISTS falha (codigo INT PRIMARY KEY)");
        admin().execute("DELETE FROM falha");
        admin().execute(
            "CREATE TRIGGER rejeita BEFORE UPDATE ON produto FOR EACH ROW BEGIN"
            " IF EXISTS (SELECT 1 FROM falha WHERE codigo = OLD.Codigo) THEN"
            "  SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Produto bloqueado para teste';"
            " END IF; END");
        admin().execute(
            "INSERT INTO produto VALUES (1, 1, '0000000000000'), (2, 1, '0000000000000')");
        admin().execute("INSERT INTO falha VALUES (2)");
        log = GeneralLog();
        EXPECT_EQ(press(), "Produto: Produto bloqueado para teste");
        const std::size_t firstPress = log.programStatements().size();

        admin().execute("DELETE FROM falha");
        admin().execute(shape.change);
        EXPECT_EQ(press(), shape.secondPress);
        const Statements all = log.programStatements();
        ASSERT_GE(all.size(), firstPress + 2);
        const Statements second(all.begin() + static_cast<std::ptrdiff_t>(firstPress), all.end());
        EXPECT_EQ(second[0], "SHOW COLUMNS FROM produto");
        EXPECT_EQ(second[1], "SHOW INDEX FROM produto");
        Statements sent;
        std::copy_if(
            second.begin(), second.end(), std::back_inserter(sent),
            [](const std::string& statement) { return statement.rfind("UPDATE", 0) == 0; });
        if (shape.firstUpdate.empty()) {
            EXPECT_TRUE(sent.empty()) << sent.front();
            EXPECT_EQ(admin().scalar("SELECT CodigoBarra FROM produto WHERE Codigo = 2"),
                      kPlaceholder);
        } else {
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.front(), shape.firstUpdate);
            EXPECT_EQ(admin().scalar("SELECT CodigoBarra FROM produto WHERE Codigo = 2"),
                      barcodeOf(2));
        }
    }
}

// A session the server closed while the program sat idle (its wait_timeout, a restart in the
// night) is opened again by the next press, quietly, before anything is written.
TEST_F(OwnBarcodeTest, ThePressAfterAnIdleNightConnectsAgainQuietly) {
    createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
    admin().execute("INSERT INTO produto VALUES (1, 1, '0000000000000')");
    const struct {
        const char* name;
        std::function<void()> idle;
    } cases[] = {
        {"idle past wait_timeout",
         [this] {
             admin().execute("SET GLOBAL wait_timeout = 3");
             restartProgram();
             EXPECT_EQ(press(), "Acabou");
             admin().execute("SET GLOBAL wait_timeout = DEFAULT");
             std::this_thread::sleep_for(std::chrono::seconds(5));
         }},
        {"the server restarted",
         [this] {
             restartProgram();
             EXPECT_EQ(press(), "Acabou");
             TestServer::kill();
             TestServer::resume();
             database_->reconnect();
         }},
    };
    for (const auto& night : cases) {
        SCOPED_TRACE(night.name);
        admin().execute("UPDATE produto SET CodigoBarra = '0000000000000'");
        night.idle();
        admin().execute("INSERT INTO produto VALUES (2, 1, '0000000000000')");
        log = GeneralLog();
        EXPECT_EQ(press(), "Acabou");
        // The kept session was found lost by its first statement: one new session did it all.
        EXPECT_EQ(log.programConnects(), 1);
        EXPECT_EQ(updates(), (Statements{updateOf(2)}));
        EXPECT_EQ(produto(),
                  (std::vector<Row>{{"1", "1", barcodeOf(1)}, {"2", "1", barcodeOf(2)}}));
        admin().execute("DELETE FROM produto WHERE Codigo = 2");
    }
}

// Never two products with one barcode: a barcode another product (another code) already holds
// is never written; the run stops before that UPDATE, naming both products. Rows sharing a code
// in other branches share their barcode.
TEST_F(OwnBarcodeTest, ABarcodeAnotherProductHoldsIsNeverWritten) {
    const struct {
        const char* name;
        std::string holder;  // the row that holds a barcode already
        std::string press;
        std::vector<Row> after;  // codes 100, 123, 200 and the holder, by code and branch
    } cases[] = {
        {"another product holds it",
         "(456, 1, '7000000001239')",
         "Produto: Barcode 7000000001239 of product 123 is already held by product 456",
         {{"100", "1", barcodeOf(100)},
          {"123", "1", kPlaceholder},
          {"200", "1", kPlaceholder},
          {"456", "1", "7000000001239"}}},
        {"with a trailing blank, which the server's comparison ignores",
         "(456, 1, '7000000001239 ')",
         "Produto: Barcode 7000000001239 of product 123 is already held by product 456",
         {{"100", "1", barcodeOf(100)},
          {"123", "1", kPlaceholder},
          {"200", "1", kPlaceholder},
          {"456", "1", "7000000001239 "}}},
        {"a product without a code holds it",
         "(NULL, 1, '7000000001239')",
         "Produto: Barcode 7000000001239 of product 123 is already held by a product without a "
         "code",
         {{std::nullopt, "1", "7000000001239"},
          {"100", "1", barcodeOf(100)},
          {"123", "1", kPlaceholder},
          {"200", "1", kPlaceholder}}},
        {"the same product in another branch holds it",
         "(123, 2, '7000000001239')",
         "Acabou",
         {{"100", "1", barcodeOf(100)},
          {"123", "1", barcodeOf(123)},
          {"123", "2", barcodeOf(123)},
          {"200", "1", barcodeOf(200)}}},
        {"a barcode of another shape",
         "(456, 1, '7891234567895')",
         "Acabou",
         {{"100", "1", barcodeOf(100)},
          {"123", "1", barcodeOf(123)},
          {"200", "1", barcodeOf(200)},
          {"456", "1", "7891234567895"}}},
    };
    for (const auto& shape : cases) {
        SCOPED_TRACE(shape.name);
        restartProgram();
        createProduto("Codigo INT NULL, Filial INT, CodigoBarra VARCHAR(20)");
        // The holder comes last: the whole table is seen before the first write.
        admin().execute(
            "INSERT INTO produto VALUES (100, 1, '0000000000000'), (123, 1, '0000000000000'),"
            " (200, 1, '0000000000000'), " +
            shape.holder);
        log = GeneralLog();
        EXPECT_EQ(press(), shape.press);
        EXPECT_EQ(produto("Codigo, Filial, CodigoBarra", "Codigo, Filial"), shape.after);
        for (const std::string& update : updates()) {
            EXPECT_EQ(update.find("Codigo=123 AND Filial=1 "),
                      shape.press == "Acabou" ? update.find("Codigo=123") : std::string::npos)
                << update;
        }
    }
}

// Identical rows in a table without a key are one row to the server: the UPDATE of the first
// writes its waiting twins too, which count as written and get no UPDATE of their own, so one
// press finishes the table.
TEST_F(OwnBarcodeTest, IdenticalRowsWithoutAKeyAreWrittenByOneUpdate) {
    const std::string where8 = "Codigo=8 AND Filial=1" + kGuard;
    const struct {
        const char* name;
        std::string rows;
        std::string press;
        Statements updates;
        std::vector<Row> after;
        const char* barcodeColumn = "VARCHAR(20)";
    } cases[] = {
        {"two twins and another product",
         "(8, 1, '0000000000000'), (8, 1, '0000000000000'), (9, 1, '0000000000000')",
         "Acabou",
         {updateWhere(8, where8), updateWhere(9, "Codigo=9 AND Filial=1" + kGuard)},
         {{"8", "1", barcodeOf(8)}, {"8", "1", barcodeOf(8)}, {"9", "1", barcodeOf(9)}}},
        {"three twins, one more of the code in another branch, apart in the table",
         "(8, 1, '0000000000000'), (8, 2, '0000000000000'), (9, 1, '0000000000000'),"
         " (8, 1, '0000000000000'), (8, 1, '0000000000000')",
         "Acabou",
         {updateWhere(8, where8), updateWhere(8, "Codigo=8 AND Filial=2" + kGuard),
          updateWhere(9, "Codigo=9 AND Filial=1" + kGuard)},
         {{"8", "1", barcodeOf(8)},
          {"8", "1", barcodeOf(8)},
          {"8", "1", barcodeOf(8)},
          {"8", "2", barcodeOf(8)},
          {"9", "1", barcodeOf(9)}}},
        // Placeholders that differ in trailing blanks: a PAD SPACE collation takes them for one
        // value, and the group's UPDATE names the first row's, which the server finds equal to
        // the rest. A NO PAD one does not: a value with trailing blanks is not the placeholder,
        // and its row is passed over.
        {"a twin with a trailing blank, a PAD SPACE collation",
         "(8, 1, '0000000000000'), (8, 1, '0000000000000 '), (9, 1, '0000000000000')",
         "Acabou",
         {updateWhere(8, where8), updateWhere(9, "Codigo=9 AND Filial=1" + kGuard)},
         {{"8", "1", barcodeOf(8)}, {"8", "1", barcodeOf(8)}, {"9", "1", barcodeOf(9)}}},
        {"the first twin with trailing blanks, a PAD SPACE collation",
         "(8, 1, '0000000000000  '), (9, 1, '0000000000000'), (8, 1, '0000000000000')",
         "Acabou",
         {updateWhere(8, "Codigo=8 AND Filial=1 AND CodigoBarra='0000000000000  '"),
          updateWhere(9, "Codigo=9 AND Filial=1" + kGuard)},
         {{"8", "1", barcodeOf(8)}, {"8", "1", barcodeOf(8)}, {"9", "1", barcodeOf(9)}}},
        {"twins with trailing blanks first, a NO PAD collation",
         "(8, 1, '0000000000000   '), (9, 1, '0000000000000'), (8, 1, '0000000000000'),"
         " (8, 1, '0000000000000   ')",
         "Acabou",
         {updateWhere(9, "Codigo=9 AND Filial=1" + kGuard), updateWhere(8, where8)},
         {{"8", "1", "0000000000000   "},
          {"8", "1", "0000000000000   "},
          {"8", "1", barcodeOf(8)},
          {"9", "1", barcodeOf(9)}},
         "VARCHAR(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin"},
        // Twins are told apart by their exact code and branch, also where the code equals the
        // branch or the two are swapped.
        {"codes equal to their branches",
         "(1, 1, '0000000000000'), (2, 2, '0000000000000'), (1, 1, '0000000000000'),"
         " (2, 2, '0000000000000')",
         "Acabou",
         {updateWhere(1, "Codigo=1 AND Filial=1" + kGuard),
          updateWhere(2, "Codigo=2 AND Filial=2" + kGuard)},
         {{"1", "1", barcodeOf(1)},
          {"1", "1", barcodeOf(1)},
          {"2", "2", barcodeOf(2)},
          {"2", "2", barcodeOf(2)}}},
        {"code and branch swapped",
         "(17, 3, '0000000000000'), (3, 17, '0000000000000'), (17, 3, '0000000000000'),"
         " (3, 17, '0000000000000')",
         "Acabou",
         {updateWhere(17, "Codigo=17 AND Filial=3" + kGuard),
          updateWhere(3, "Codigo=3 AND Filial=17" + kGuard)},
         {{"3", "17", barcodeOf(3)},
          {"3", "17", barcodeOf(3)},
          {"17", "3", barcodeOf(17)},
          {"17", "3", barcodeOf(17)}}},
        {"one twin, one row of the same code without a branch",
         "(5, NULL, '0000000000000'), (5, 0, '0000000000000'), (5, NULL, '0000000000000')",
         "Acabou",
         {updateWhere(5, "Codigo=5 AND Filial IS NULL" + kGuard),
          updateWhere(5, "Codigo=5 AND Filial=0" + kGuard)},
         {{"5", std::nullopt, barcodeOf(5)},
          {"5", std::nullopt, barcodeOf(5)},
          {"5", "0", barcodeOf(5)}}},
    };
    for (const auto& shape : cases) {
        SCOPED_TRACE(shape.name);
        restartProgram();
        createProduto(std::string("Codigo INT, Filial INT, CodigoBarra ") + shape.barcodeColumn);
        admin().execute("INSERT INTO produto VALUES " + shape.rows);
        log = GeneralLog();
        EXPECT_EQ(press(), shape.press);
        EXPECT_EQ(updates(), shape.updates);
        EXPECT_EQ(produto("Codigo, Filial, CodigoBarra", "Codigo, Filial, CodigoBarra"),
                  shape.after);
    }
}

// A twin that another session adds after the read: the group's UPDATE changes more rows than
// the survey found waiting, and the press stops, saying so. On a table that takes transactions
// its batch is rolled back and nothing of it counts; without transactions every row it changed
// holds the barcode of its own code and counts. The next press reads the table again.
TEST_F(OwnBarcodeTest, AnUpdateThatChangesMoreThanItsTwinsStopsThePress) {
    for (const std::string engine : {"InnoDB", "MyISAM"}) {
        SCOPED_TRACE(engine);
        const bool transactional = engine == "InnoDB";
        createProduto("Codigo INT, Filial INT, CodigoBarra VARCHAR(13)");
        admin().execute("ALTER TABLE produto ENGINE=" + engine);
        admin().execute(
            "INSERT INTO produto VALUES (7, 1, '0000000000000'), (8, 1, '0000000000000'),"
            " (8, 1, '0000000000000'), (9, 1, '0000000000000')");
        restartProgram();
        log = GeneralLog();
        PressOutcome outcome;
        {
            // At the first row boundary: the table is read and surveyed.
            ActingWaiter adding(
                [] { return true; },
                [this] { admin().execute("INSERT INTO produto VALUES (8, 1, '0000000000000')"); });
            outcome = runPress(program());
        }
        EXPECT_EQ(outcome.message,
                  "Produto: The UPDATE for product 8 changed 3 rows, more than its identical rows "
                  "still waiting");
        const std::string update7 = updateWhere(7, "Codigo=7 AND Filial=1" + kGuard);
        const std::string update8 = updateWhere(8, "Codigo=8 AND Filial=1" + kGuard);
        const std::string update9 = updateWhere(9, "Codigo=9 AND Filial=1" + kGuard);
        if (transactional) {
            EXPECT_EQ(outcome.summary.written, 1u) << "product 7 alone";
            EXPECT_EQ(committedUpdates(), Statements{update7});
            EXPECT_EQ(produto("Codigo, Filial, CodigoBarra", "Codigo, Filial, CodigoBarra"),
                      (std::vector<Row>{{"7", "1", barcodeOf(7)},
                                        {"8", "1", kPlaceholder},
                                        {"8", "1", kPlaceholder},
                                        {"8", "1", kPlaceholder},
                                        {"9", "1", kPlaceholder}}));
        } else {
            // Product 9's UPDATE, when it went in product 8's batch, ran after it and counts.
            const bool nineWithIt = !sentAfterInItsBatch(update8).empty();
            EXPECT_EQ(outcome.summary.written, nineWithIt ? 5u : 4u)
                << "product 7, and the three rows of product 8";
            EXPECT_EQ(produto("Codigo, Filial, CodigoBarra", "Codigo, Filial, CodigoBarra"),
                      (std::vector<Row>{{"7", "1", barcodeOf(7)},
                                        {"8", "1", barcodeOf(8)},
                                        {"8", "1", barcodeOf(8)},
                                        {"8", "1", barcodeOf(8)},
                                        {"9", "1", nineWithIt ? barcodeOf(9) : kPlaceholder}}));
        }
        EXPECT_EQ(press(), "Acabou");
        if (transactional) {
            EXPECT_EQ(committedUpdates(), (Statements{update7, update8, update9}))
                << "one UPDATE for each product, the twins' one for all";
        } else {
            EXPECT_EQ(updates().size(), 3u)
                << "one UPDATE for each product, the twins' one for all";
        }
        EXPECT_EQ(produto("Codigo, Filial, CodigoBarra", "Codigo, Filial, CodigoBarra"),
                  (std::vector<Row>{{"7", "1", barcodeOf(7)},
                                    {"8", "1", barcodeOf(8)},
                                    {"8", "1", barcodeOf(8)},
                                    {"8", "1", barcodeOf(8)},
                                    {"9", "1", barcodeOf(9)}}));
    }
}

}  // namespace
}  // namespace codbarras::testing
