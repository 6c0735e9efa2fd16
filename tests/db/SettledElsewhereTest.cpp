#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "tests/support/Ean13Reference.h"
#include "tests/support/ServerTest.h"
#include "tests/support/WaitUntil.h"

namespace codbarras::testing {
namespace {

using Codes = std::vector<int>;

constexpr int kProducts = 6;
constexpr int kSettled = 4;  // products 1 to 3 are written before another session acts

// Another session settles a product the program is about to write, in the middle of a run: a
// second operator's run, or someone typing the barcode in. The program's UPDATE of it then
// changes nothing, and its batch is rolled back: the UPDATEs before it are sent again and
// committed, those after it wait. The run stops there once; the next press reads the table
// again and finishes, without writing anything twice.
class SettledElsewhereTest : public ServerTest {
protected:
    SettledElsewhereTest() {
        admin().execute(
            "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13))");
    }

    // The codes of the UPDATEs sent, and of those committed.
    Codes updatedCodes() const { return codesOf(log.programStatements()); }
    Codes committedCodes() const { return codesOf(committedUpdates()); }

    static Codes codesOf(const std::vector<std::string>& statements) {
        Codes codes;
        for (const std::string& statement : statements) {
            for (int code = 1; code <= kProducts; ++code) {
                codes.insert(codes.end(), statement == updateOf(code) ? 1 : 0, code);
            }
        }
        return codes;
    }

    int tableReads() const {
        int reads = 0;
        for (const std::string& statement : log.programStatements()) {
            reads += statement.rfind("SELECT * FROM produto", 0) == 0 ? 1 : 0;
        }
        return reads;
    }

    // Codes whose product holds its barcode, and codes still waiting.
    std::pair<Codes, Codes> writtenAndWaiting() {
        Codes written;
        Codes waiting;
        for (const Row& row : produto("Codigo, CodigoBarra", "Codigo")) {
            const int code = std::stoi(row[0].value_or("-1"));
            const std::string barcode = row[1].value_or("NULL");
            if (barcode == "0000000000000") {
                waiting.push_back(code);
            } else {
                EXPECT_EQ(barcode, barcodeOf(code)) << "product " << code;
                written.push_back(code);
            }
        }
        return {written, waiting};
    }
};

TEST_F(SettledElsewhereTest, AWaitingProductSettledMidRunStopsTheRunOnce) {
    const struct {
        const char* name;
        std::string change;  // what the other session does to product 4
        Codes writtenAtTheStop;
        Codes writtenAtTheEnd;
    } cases[] = {
        {"another session gives it its barcode",
         "UPDATE produto SET CodigoBarra = '" + barcodeOf(kSettled) + "' WHERE Codigo = 4",
         {1, 2, 3, 4},
         {1, 2, 3, 4, 5, 6}},
        {"another session deletes it",
         "DELETE FROM produto WHERE Codigo = 4",
         {1, 2, 3},
         {1, 2, 3, 5, 6}},
    };
    for (const auto& settle : cases) {
        SCOPED_TRACE(settle.name);
        admin().execute("DELETE FROM produto");
        admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_1_to_" +
                        std::to_string(kProducts));
        restartProgram();
        log = GeneralLog();

        // The other session's change holds product 4's row until it commits.
        AdminSession other(databaseName());
        other.execute("START TRANSACTION");
        other.execute(settle.change);
        std::future<std::string> outcome =
            std::async(std::launch::async, [this] { return press(); });
        waitUntil(
            [this] {
                return admin().scalar(
                           "SELECT COUNT(*) FROM information_schema.PROCESSLIST"
                           " WHERE INFO LIKE 'UPDATE produto SET %WHERE Codigo=4 AND %'"
                           " AND TIME_MS > 300") != "0";
            },
            std::chrono::seconds(20), "the program's UPDATE of product 4 to wait");
        other.execute("COMMIT");

        EXPECT_EQ(outcome.get(), "Error while posting updates");
        // The UPDATEs sent after product 4's in its batch ran and were rolled back with it.
        EXPECT_EQ(writtenAndWaiting(), std::make_pair(settle.writtenAtTheStop, Codes{5, 6}));
        EXPECT_EQ(committedCodes(), (Codes{1, 2, 3}));
        EXPECT_TRUE(program().connection.connected()) << "the connection stays";
        EXPECT_EQ(busy.depth, 0);

        EXPECT_EQ(press(), "Acabou");
        EXPECT_EQ(writtenAndWaiting(), std::make_pair(settle.writtenAtTheEnd, Codes{}));
        const Codes sent = updatedCodes();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), kSettled), 1)
            << "product 4 is not sent again";
        EXPECT_EQ(committedCodes(), (Codes{1, 2, 3, 5, 6})) << "every other product committed once";
        EXPECT_EQ(tableReads(), 2) << "the second press reads the table again";
        EXPECT_EQ(log.programConnects(), 1);
    }
}

// A real barcode that another session stores while the program runs (an operator in the
// shop's system, a second copy of the program) is never replaced: the UPDATE names the
// placeholder, changes no row, and the run stops once; the next press goes on past it.
TEST_F(SettledElsewhereTest, ARealBarcodeStoredMidRunIsNeverReplaced) {
    constexpr int kRows = 40;
    constexpr int kStored = 35;  // gets a real barcode while the run waits at product 10
    const std::string real = "7891234567895";
    const std::string columns = "Codigo INT NOT NULL, Filial INT NOT NULL, CodigoBarra VARCHAR(13)";
    const std::string set35 = "UPDATE produto SET CodigoBarra= '" + barcodeOf(kStored) + "' WHERE ";
    const std::string guard = " AND CodigoBarra='0000000000000'";
    const struct {
        const char* name;
        std::string definition;
        std::string update35;
    } cases[] = {
        {"primary key Codigo", columns + ", PRIMARY KEY (Codigo)", set35 + "Codigo=35" + guard},
        {"primary key Codigo, Filial", columns + ", PRIMARY KEY (Codigo, Filial)",
         set35 + "Codigo=35 AND Filial=1" + guard},
        {"unique key Codigo", "Id INT, " + columns + ", UNIQUE KEY u (Codigo)",
         set35 + "Codigo=35" + guard},
    };
    for (const auto& shape : cases) {
        SCOPED_TRACE(shape.name);
        createProduto(shape.definition);
        admin().execute(
            "INSERT INTO produto (Codigo, Filial, CodigoBarra) SELECT seq, 1, '0000000000000' "
            "FROM seq_1_to_" +
            std::to_string(kRows));
        restartProgram();
        log = GeneralLog();

        // Product 10's row is held, so the run waits there while product 35 is settled.
        AdminSession other(databaseName());
        other.execute("START TRANSACTION");
        other.execute("SELECT * FROM produto WHERE Codigo = 10 FOR UPDATE");
        std::future<std::string> outcome =
            std::async(std::launch::async, [this] { return press(); });
        waitUntil(
            [this] {
                return admin().scalar(
                           "SELECT COUNT(*) FROM information_schema.PROCESSLIST"
                           " WHERE INFO REGEXP '^UPDATE produto SET .* WHERE Codigo=10( |$)'"
                           " AND TIME_MS > 300") != "0";
            },
            std::chrono::seconds(20), "the program's UPDATE of product 10 to wait");
        admin().execute("UPDATE produto SET CodigoBarra = '" + real + "' WHERE Codigo = 35");
        other.execute("ROLLBACK");

        EXPECT_EQ(outcome.get(), "Error while posting updates");
        EXPECT_EQ(admin().scalar("SELECT CodigoBarra FROM produto WHERE Codigo = 35"), real);
        EXPECT_EQ(press(), "Acabou");

        const std::vector<Row> rows = produto("Codigo, CodigoBarra", "Codigo");
        EXPECT_EQ(rows.size(), static_cast<std::size_t>(kRows));
        for (const Row& row : rows) {
            const int code = std::stoi(row[0].value_or("-1"));
            EXPECT_EQ(row[1].value_or("NULL"), code == kStored ? real : barcodeOf(code))
                << "product " << code;
        }
        const std::vector<std::string> statements = log.programStatements();
        EXPECT_EQ(std::count(statements.begin(), statements.end(), shape.update35), 1);
        Codes others;
        for (int code = 1; code <= kRows; ++code) {
            others.insert(others.end(), code != kStored ? 1 : 0, code);
        }
        Codes committed;
        for (const std::string& update : committedUpdates()) {
            for (int code = 1; code <= kRows; ++code) {
                committed.insert(
                    committed.end(),
                    update.find(" WHERE Codigo=" + std::to_string(code) + " ") != std::string::npos
                        ? 1
                        : 0,
                    code);
            }
        }
        std::sort(committed.begin(), committed.end());
        EXPECT_EQ(committed, others) << "every other product committed once, product 35 never";
        EXPECT_EQ(tableReads(), 2);
    }
}

}  // namespace
}  // namespace codbarras::testing
