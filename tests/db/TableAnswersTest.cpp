#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/Ean13Reference.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/ServerTest.h"

namespace codbarras::testing {
namespace {

using Statements = std::vector<std::string>;

// The program reaches the server through a relay that refuses one of the statements that
// describe the table, as a server may when a privilege or a proxy is in the way.
class TableAnswersTest : public ServerTest {
protected:
    TableAnswersTest() { directory.writeSettingsFor(databaseName(), FaultProxy::address()); }

    FaultProxy proxy;
};

struct MetadataCase {
    const char* name;
    std::string definition;
    std::string outcome;
};

TEST_F(TableAnswersTest, WithoutTheColumnAnswerTheFieldsAreCheckedAgainstTheSelect) {
    proxy.refuse("SHOW COLUMNS", 1142,
                 "SHOW command denied to user 'codbarras' for table 'produto'");
    const MetadataCase cases[] = {
        {"fitting columns",
         "Codigo INT UNSIGNED PRIMARY KEY, Filial SMALLINT, CodigoBarra CHAR(13)", "Acabou"},
        {"BIGINT code", "Codigo BIGINT, Filial INT, CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: LargeInt"},
        {"DECIMAL code", "Codigo DECIMAL(11,0), Filial INT, CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: Float"},
        {"VARCHAR code", "Codigo VARCHAR(11), Filial INT, CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: String"},
        {"binary barcode", "Codigo INT, Filial INT, CodigoBarra VARBINARY(13)",
         "Produto: Type mismatch for field 'CodigoBarra', expecting: String actual: Bytes"},
        {"TEXT barcode", "Codigo INT, Filial INT, CodigoBarra TEXT",
         "Produto: Type mismatch for field 'CodigoBarra', expecting: String actual: Memo"},
        {"ENUM barcode",
         "Codigo INT, Filial INT, CodigoBarra ENUM('0000000000000','7000000000010')", "Acabou"},
        {"no Filial", "Codigo INT, CodigoBarra VARCHAR(13)", "Produto: Field 'Filial' not found"},
    };
    for (const MetadataCase& metadata : cases) {
        SCOPED_TRACE(metadata.name);
        restartProgram();
        createProduto(metadata.definition);
        admin().execute("INSERT INTO produto (Codigo, CodigoBarra) VALUES (1, '0000000000000')");
        EXPECT_EQ(press(), metadata.outcome);
        const bool written = metadata.outcome == "Acabou";
        EXPECT_EQ(*admin().rows("SELECT CodigoBarra FROM produto")[0][0],
                  written ? "7000000000010" : "0000000000000");
    }
}

TEST_F(TableAnswersTest, WithoutTheColumnAnswerEveryOpenAsksAgain) {
    proxy.refuse("SHOW COLUMNS", 1142, "SHOW command denied");
    createProduto("Codigo BIGINT, Filial INT, CodigoBarra VARCHAR(13)");
    EXPECT_EQ(press(),
              "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: LargeInt");
    proxy.clearRules();
    admin().execute("ALTER TABLE produto MODIFY Codigo INT PRIMARY KEY");
    admin().execute("INSERT INTO produto VALUES (4, 1, '0000000000000')");
    EXPECT_EQ(press(), "Acabou");
    // The server saw the second column question, and this time also the index answer counts.
    EXPECT_EQ(
        log.programStatements(),
        (Statements{"SHOW INDEX FROM produto", "SELECT * FROM produto", "SHOW COLUMNS FROM produto",
                    "SHOW INDEX FROM produto", "SELECT * FROM produto", updateOf(4)}));
}

// Without the column answer the program cannot know what the column holds. An UPDATE that the
// server answers with a warning (a value it could not store as sent, on a server that is not
// strict) is not counted as written: the run stops there, naming the product and the server's
// words, and its batch is rolled back, so the product keeps the placeholder. The next press
// reads the table again and stops there again, until the column can hold the barcode.
TEST_F(TableAnswersTest, AnUpdateAnsweredWithAWarningStopsTheRun) {
    proxy.refuse("SHOW COLUMNS", 1142, "SHOW command denied");
    struct LenientServer {
        explicit LenientServer(AdminSession& root) : root(root) {
            root.execute("SET GLOBAL sql_mode = ''");
        }
        ~LenientServer() { root.execute("SET GLOBAL sql_mode = DEFAULT"); }
        AdminSession& root;
    } lenient(admin());
    const struct {
        const char* name;
        std::string type;
        std::string warning;
    } cases[] = {
        // The server would store the ENUM's empty error value.
        {"an ENUM without the barcode", "ENUM('0000000000000','7000000000010','7000000000034')",
         "Data truncated for column 'CodigoBarra' at row 1"},
        // The server would read the digits as a number, and that number's low bits as members.
        {"a SET without the barcode", "SET('0000000000000','7000000000010','7000000000034')",
         "Data truncated for column 'CodigoBarra' at row 1"},
    };
    const std::string warned =
        "Produto: Barcode 7000000000027 of product 2 was stored with a warning: ";
    for (const auto& column : cases) {
        SCOPED_TRACE(column.name);
        restartProgram();
        createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra " + column.type);
        admin().execute(
            "INSERT INTO produto VALUES (1, 1, '0000000000000'), (2, 1, '0000000000000'),"
            " (3, 1, '0000000000000')");
        log = GeneralLog();
        EXPECT_EQ(press(), warned + column.warning);
        const std::vector<Row> firstWritten = {
            {"7000000000010"}, {"0000000000000"}, {"0000000000000"}};
        EXPECT_EQ(admin().rows("SELECT CodigoBarra FROM produto ORDER BY Codigo"), firstWritten);
        EXPECT_EQ(press(), warned + column.warning);
        EXPECT_EQ(admin().rows("SELECT CodigoBarra FROM produto ORDER BY Codigo"), firstWritten);

        // Once the column can hold every barcode, the next press finishes the table.
        admin().execute("ALTER TABLE produto MODIFY CodigoBarra VARCHAR(13)");
        EXPECT_EQ(press(), "Acabou");
        const Statements read = {"SHOW INDEX FROM produto",
                                 "SELECT * FROM produto ORDER BY Codigo"};
        EXPECT_EQ(log.programStatements(),
                  (Statements{"SHOW INDEX FROM produto", "SELECT * FROM produto", updateOf(1),
                              updateOf(2), "SHOW WARNINGS", read[0], read[1], updateOf(2),
                              "SHOW WARNINGS", read[0], read[1], updateOf(2), updateOf(3)}));
        const std::vector<std::string> requests = log.programRequests();
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "ROLLBACK"), 2)
            << "each batch with the warned UPDATE is rolled back";
        EXPECT_EQ(committedUpdates(), (Statements{updateOf(1), updateOf(2), updateOf(3)}));
        EXPECT_EQ(admin().rows("SELECT CodigoBarra FROM produto ORDER BY Codigo"),
                  (std::vector<Row>{{"7000000000010"}, {"7000000000027"}, {"7000000000034"}}));
    }
}

TEST_F(TableAnswersTest, WithoutTheIndexAnswerAllFieldsIdentifyTheRowAndNoOrderIsKnown) {
    proxy.refuse("SHOW INDEX", 1142, "SHOW command denied");
    createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
    admin().execute("INSERT INTO produto VALUES (4, 1, '0000000000000')");
    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(
        log.programStatements(),
        (Statements{"SHOW COLUMNS FROM produto", "SELECT * FROM produto",
                    "UPDATE produto SET CodigoBarra= '7000000000041' WHERE Codigo=4 AND Filial=1 "
                    "AND CodigoBarra='0000000000000'"}));
    EXPECT_EQ(proxy.intercepted(), (Statements{"SHOW INDEX FROM produto"}));
}

}  // namespace
}  // namespace codbarras::testing
