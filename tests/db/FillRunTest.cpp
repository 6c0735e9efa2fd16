#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/TableDescription.h"
#include "fill/Press.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/ServerTest.h"

namespace codbarras::testing {
namespace {

using Statements = std::vector<std::string>;
const std::string kOpen[] = {"SHOW COLUMNS FROM produto", "SHOW INDEX FROM produto"};

Statements opening(const std::string& select = "SELECT * FROM produto") {
    return {kOpen[0], kOpen[1], select};
}

Statements concat(Statements first, const Statements& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class FillRunTest : public ServerTest {
protected:
    void insert(const std::string& values) {
        admin().execute("INSERT INTO produto VALUES " + values);
    }

    // Statements the program sent that are not part of opening the table.
    Statements statementsAfterOpen() const {
        Statements all = log.programStatements();
        Statements rest;
        for (const std::string& statement : all) {
            if (statement != kOpen[0] && statement != kOpen[1] &&
                statement.rfind("SELECT * FROM produto", 0) != 0) {
                rest.push_back(statement);
            }
        }
        return rest;
    }
};

struct ShapeCase {
    const char* name;
    std::string definition;
    std::string update;  // the UPDATE for the row of code 123 in branch 1
};

TEST_F(FillRunTest, TheRowIsIdentifiedByTheKeyTheIndexesGive) {
    const std::string columns =
        "Codigo INT, Filial INT, CodigoBarra VARCHAR(13), Descricao VARCHAR(40)";
    const std::string notNull =
        "Codigo INT NOT NULL, Filial INT NOT NULL, CodigoBarra VARCHAR(13) NOT NULL, "
        "Descricao VARCHAR(40)";
    const std::string set = "UPDATE produto SET CodigoBarra= '7000000001239' WHERE ";
    // Key columns first, then the code when the key leaves it out, then the placeholder,
    // unless a key column names it already.
    const std::string guard = " AND CodigoBarra='0000000000000'";
    const std::string all = set + "Codigo=123 AND Filial=1 AND CodigoBarra='0000000000000'";
    const ShapeCase cases[] = {
        {"primary key Codigo", columns + ", PRIMARY KEY (Codigo)", set + "Codigo=123" + guard},
        {"primary key Codigo, Filial", columns + ", PRIMARY KEY (Codigo, Filial)",
         set + "Codigo=123 AND Filial=1" + guard},
        {"no index", columns, all},
        {"a counting unique index, in its own column order",
         notNull + ", UNIQUE KEY u (Filial, Codigo)", set + "Filial=1 AND Codigo=123" + guard},
        {"a unique index over nullable columns does not count",
         columns + ", UNIQUE KEY u (Filial, Codigo)", all},
        {"a unique index with one nullable column does not count",
         "Codigo INT NOT NULL, Filial INT NULL, CodigoBarra VARCHAR(13) NOT NULL, "
         "Descricao VARCHAR(40), UNIQUE KEY u (Filial, CodigoBarra)",
         all},
        {"a unique index with a column outside the fields",
         notNull + ", UNIQUE KEY u (Codigo, Descricao)", all},
        {"a plain index does not count", columns + ", KEY k (Codigo)", all},
        {"an identity primary key", "Id INT AUTO_INCREMENT PRIMARY KEY, " + columns, all},
        {"an identity primary key and a counting unique index",
         "Id INT AUTO_INCREMENT PRIMARY KEY, " + notNull + ", UNIQUE KEY u (Codigo, Filial)",
         set + "Codigo=123 AND Filial=1" + guard},
        {"the primary key wins over an earlier unique index",
         notNull + ", UNIQUE KEY a (Filial, Codigo), PRIMARY KEY (Codigo)",
         set + "Codigo=123" + guard},
        {"the first counting unique index wins",
         notNull + ", UNIQUE KEY first_key (CodigoBarra, Codigo), UNIQUE KEY second_key (Codigo)",
         set + "CodigoBarra='0000000000000' AND Codigo=123"},
        {"a key without the code names the code after it",
         notNull + ", UNIQUE KEY u (Filial, CodigoBarra)",
         set + "Filial=1 AND CodigoBarra='0000000000000' AND Codigo=123"},
        {"a key of the branch alone", notNull + ", UNIQUE KEY u (Filial)",
         set + "Filial=1 AND Codigo=123" + guard},
    };
    for (const ShapeCase& shape : cases) {
        SCOPED_TRACE(shape.name);
        restartProgram();
        GeneralLog caseLog;
        createProduto(shape.definition);
        admin().execute(
            std::string("INSERT INTO produto (Codigo, Filial, CodigoBarra, Descricao) VALUES ") +
            "(123, 1, '0000000000000', 'caneta')");
        EXPECT_EQ(press(), "Acabou");
        EXPECT_EQ(caseLog.programStatements(), concat(opening(), {shape.update}));
        EXPECT_EQ(produto(), (std::vector<Row>{{"123", "1", "7000000001239"}}));
    }
}

TEST_F(FillRunTest, ColumnNamesAreSpeltAsTheServerSpellsThem) {
    createProduto("CODIGO INT PRIMARY KEY, filial INT, codigobarra CHAR(13)");
    insert("(123, 1, '0000000000000')");
    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(
        log.programStatements(),
        concat(opening(), {"UPDATE produto SET codigobarra= '7000000001239' WHERE CODIGO=123 AND "
                           "codigobarra='0000000000000'"}));
}

TEST_F(FillRunTest, OnlyThePlaceholderIsReplaced) {
    createProduto("Id INT PRIMARY KEY, Codigo INT, Filial INT, CodigoBarra VARCHAR(20)");
    insert(
        "(1, 10, 1, '0000000000000'),"
        "(2, 11, 1, NULL),"
        "(3, 12, 1, ''),"
        "(4, 13, 1, '000000000000'),"    // twelve zeros
        "(5, 14, 1, '0000000000000X'),"  // longer than 13
        "(6, 15, 1, '0000000000000 '),"  // the placeholder, as the server compares it
        "(7, 16, 1, '7891234567895'),"   // a real barcode
        "(8, 17, 1, '0000000000000')");
    EXPECT_EQ(press(), "Acabou");
    const std::vector<Row> expected = {
        {"10", "7000000000102"}, {"11", std::nullopt},     {"12", ""},
        {"13", "000000000000"},  {"14", "0000000000000X"}, {"15", "7000000000157"},
        {"16", "7891234567895"}, {"17", "7000000000171"},
    };
    EXPECT_EQ(produto("Codigo, CodigoBarra", "Id"), expected);
    // Row 6's value needs the server's comparison: the press asks the server which stored
    // values are the placeholder and which rows hold a waiting product's barcode, then sends
    // one UPDATE for each waiting row, row 6's naming the value it holds.
    const Statements after = statementsAfterOpen();
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[0].rfind("SELECT MIN(CodigoBarra) FROM produto WHERE CodigoBarra=", 0), 0u)
        << after[0];
    EXPECT_EQ(after[1].rfind("SELECT Codigo,FIELD(CodigoBarra,", 0), 0u) << after[1];
    const std::string set = "UPDATE produto SET CodigoBarra= '";
    EXPECT_EQ(updates(), (Statements{set + "7000000000102' WHERE Codigo=10 AND Filial=1 AND "
                                           "CodigoBarra='0000000000000'",
                                     set + "7000000000157' WHERE Codigo=15 AND Filial=1 AND "
                                           "CodigoBarra='0000000000000 '",
                                     set + "7000000000171' WHERE Codigo=17 AND Filial=1 AND "
                                           "CodigoBarra='0000000000000'"}));
}

// Under PAD_CHAR_TO_FULL_LENGTH the server reads a CHAR column back with its padding, which a
// NO PAD collation then compares too. A CHAR column never stores trailing blanks: the padded
// placeholder still waits, and a padded barcode is still held, for the walk, the survey and a
// dry run (which --check makes) alike.
TEST_F(FillRunTest, ValuesTheServerPadsReadAsTheyCompare) {
    for (const char* collation : {"latin1_swedish_ci", "utf8mb4_nopad_bin"}) {
        SCOPED_TRACE(collation);
        restartProgram();
        createProduto(
            std::string("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra CHAR(20) COLLATE ") +
            collation);
        insert(
            "(1, 1, '0000000000000'), (2, 1, '0000000000000'), (3, 1, '7000000000058'),"
            " (5, 1, '0000000000000')");
        admin().execute(
            "SET GLOBAL sql_mode = CONCAT(@@global.sql_mode, ',PAD_CHAR_TO_FULL_LENGTH')");
        const std::string held =
            "Produto: Barcode 7000000000058 of product 5 is already held by product 3";
        const PressOutcome dryRun = runPress(program(), FillMode::DryRun);
        const std::string press1 = press();
        admin().execute("UPDATE produto SET CodigoBarra = '7891234567895' WHERE Codigo = 3");
        const std::string press2 = press();
        admin().execute("SET GLOBAL sql_mode = DEFAULT");

        EXPECT_EQ(dryRun.message, held);
        EXPECT_EQ(dryRun.summary.written, 2u);
        EXPECT_EQ(press1, held);
        EXPECT_EQ(press2, "Acabou");
        EXPECT_EQ(produto("Codigo, CodigoBarra", "Codigo"),
                  (std::vector<Row>{{"1", "7000000000010"},
                                    {"2", "7000000000027"},
                                    {"3", "7891234567895"},
                                    {"5", "7000000000058"}}));
    }
}

TEST_F(FillRunTest, BarcodesFollowTheCode) {
    createProduto(
        "Codigo INT UNSIGNED, Filial INT, CodigoBarra CHAR(13), PRIMARY KEY (Codigo, Filial)");
    insert(
        "(0, 1, '0000000000000'), (1, 1, '0000000000000'), (2147483647, 1, '0000000000000'),"
        "(2147483648, 1, '0000000000000'), (4294967295, 1, '0000000000000'),"
        "(55, 1, '0000000000000'), (55, 2, '0000000000000')");
    EXPECT_EQ(press(), "Acabou");
    const std::vector<Row> expected = {
        {"0", "1", "7000000000003"},          {"1", "1", "7000000000010"},
        {"55", "1", "7000000000553"},         {"55", "2", "7000000000553"},
        {"2147483647", "1", "7021474836479"}, {"2147483648", "1", "7021474836486"},
        {"4294967295", "1", "7042949672958"},
    };
    EXPECT_EQ(produto(), expected);
    for (const Row& row : produto()) {
        EXPECT_TRUE(isValidEan13(*row[2])) << *row[2];
    }
    const Statements after = statementsAfterOpen();
    EXPECT_NE(
        std::find(
            after.begin(), after.end(),
            "UPDATE produto SET CodigoBarra= '7042949672958' WHERE Codigo=4294967295 AND Filial=1 "
            "AND CodigoBarra='0000000000000'"),
        after.end());
}

TEST_F(FillRunTest, NegativeCodesKeepThePlaceholderAndAreCounted) {
    createProduto("Codigo INT, Filial INT, CodigoBarra VARCHAR(13), PRIMARY KEY (Codigo, Filial)");
    insert("(-5, 1, '0000000000000'), (-2147483648, 1, '0000000000000'), (7, 1, '0000000000000')");
    EXPECT_EQ(press(), "Acabou\nProdutos com código negativo sem código de barras: 2");
    const std::vector<Row> expected = {{"-2147483648", "1", "0000000000000"},
                                       {"-5", "1", "0000000000000"},
                                       {"7", "1", "7000000000072"}};
    EXPECT_EQ(produto(), expected);
    EXPECT_EQ(
        statementsAfterOpen(),
        (Statements{"UPDATE produto SET CodigoBarra= '7000000000072' WHERE Codigo=7 AND Filial=1 "
                    "AND CodigoBarra='0000000000000'"}));
}

// A product without a code is passed over like a negative code: product 0's barcode is not its
// own, and every product without a code would get it in one UPDATE.
TEST_F(FillRunTest, ProductsWithoutACodeKeepThePlaceholderAndAreCounted) {
    createProduto("Codigo INT NULL, Filial INT, CodigoBarra VARCHAR(13)");
    insert(
        "(NULL, 1, '0000000000000'), (NULL, 1, '0000000000000'), (0, 1, '0000000000000'),"
        "(-3, 1, '0000000000000')");
    EXPECT_EQ(press(),
              "Acabou\nProdutos com código negativo sem código de barras: 1\n"
              "Produtos com código nulo sem código de barras: 2");
    EXPECT_EQ(statementsAfterOpen(),
              (Statements{"UPDATE produto SET CodigoBarra= '7000000000003' WHERE Codigo=0 AND "
                          "Filial=1 AND CodigoBarra='0000000000000'"}));
    EXPECT_EQ(produto(), (std::vector<Row>{{std::nullopt, "1", "0000000000000"},
                                           {std::nullopt, "1", "0000000000000"},
                                           {"-3", "1", "0000000000000"},
                                           {"0", "1", "7000000000003"}}));
}

TEST_F(FillRunTest, AnEmptyTableOrNoPlaceholderSendsNoUpdate) {
    createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(log.programStatements(), opening());

    restartProgram();
    insert("(1, 1, '7000000000010')");
    EXPECT_EQ(press(), "Acabou");
    EXPECT_TRUE(statementsAfterOpen().empty());
}

// Every press reads the table as it is now, so products added since the last press get their
// barcode; a press with nothing waiting sends no UPDATE.
TEST_F(FillRunTest, EveryPressReadsTheTableAsItIsNow) {
    const std::string guard = " AND CodigoBarra='0000000000000'";
    const struct {
        const char* name;
        std::string definition;
        std::string reread;  // the SELECT of every later press
        std::string where;   // the WHERE clause's text after the code, for branch 1
    } cases[] = {
        {"primary key Codigo", "Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)",
         "SELECT * FROM produto ORDER BY Codigo", guard},
        {"no key", "Codigo INT, Filial INT, CodigoBarra VARCHAR(13)", "SELECT * FROM produto",
         " AND Filial=1" + guard},
    };
    const auto update = [](int code, const std::string& where) {
        return "UPDATE produto SET CodigoBarra= '" + barcodeOf(code) +
               "' WHERE Codigo=" + std::to_string(code) + where;
    };
    for (const auto& shape : cases) {
        SCOPED_TRACE(shape.name);
        restartProgram();
        createProduto(shape.definition);
        GeneralLog caseLog;
        insert("(1, 1, '0000000000000'), (2, 1, '7891234567895')");
        EXPECT_EQ(press(), "Acabou");

        // The shop's catalogue gains two products waiting for a barcode.
        insert("(3, 1, '0000000000000'), (4, 1, '0000000000000')");
        EXPECT_EQ(press(), "Acabou");
        // Nothing new: the table is read, and nothing written.
        EXPECT_EQ(press(), "Acabou");

        // Every press reads the table's structure too.
        EXPECT_EQ(caseLog.programStatements(),
                  concat(concat(opening(), {update(1, shape.where)}),
                         concat(concat(opening(shape.reread),
                                       {update(3, shape.where), update(4, shape.where)}),
                                opening(shape.reread))));
        EXPECT_EQ(produto(), (std::vector<Row>{{"1", "1", barcodeOf(1)},
                                               {"2", "1", "7891234567895"},
                                               {"3", "1", barcodeOf(3)},
                                               {"4", "1", barcodeOf(4)}}));
        EXPECT_EQ(caseLog.programConnects(), 1);
    }
}

// Besides the transactions that frame its UPDATEs (BatchCommitTest), a press sends only the
// table's own statements and its question about the server's terms: no session setting, no
// other statement, and nothing that outlives the session.
TEST_F(FillRunTest, NothingButTheTablesStatementsAndTheirTransactionsIsSent) {
    createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
    insert("(1, 1, '0000000000000'), (2, 1, '0000000000000')");
    EXPECT_EQ(press(), "Acabou");
    restartProgram();
    const auto entries = log.programEntries();
    ASSERT_FALSE(entries.empty());
    for (const LogEntry& entry : entries) {
        if (entry.command != "Query") {
            EXPECT_TRUE(entry.command == "Connect" || entry.command == "Quit") << entry.command;
            continue;
        }
        for (const std::string& statement : splitStatements(entry.argument)) {
            const bool allowed = statement.rfind("SHOW COLUMNS FROM produto", 0) == 0 ||
                                 statement.rfind("SHOW INDEX FROM produto", 0) == 0 ||
                                 statement.rfind("SELECT * FROM produto", 0) == 0 ||
                                 statement.rfind("SELECT @@max_allowed_packet,", 0) == 0 ||
                                 statement.rfind("UPDATE produto SET ", 0) == 0 ||
                                 statement == "START TRANSACTION" || statement == "COMMIT";
            EXPECT_TRUE(allowed) << statement;
        }
    }
    EXPECT_EQ(admin().scalar("SELECT @@global.autocommit"), "1");
    EXPECT_EQ(produto(), (std::vector<Row>{{"1", "1", barcodeOf(1)}, {"2", "1", barcodeOf(2)}}));
}

struct MismatchCase {
    const char* name;
    std::string definition;
    std::string message;
};

TEST_F(FillRunTest, FieldsThatDoNotFitTheTableStopTheOpen) {
    const MismatchCase cases[] = {
        {"BIGINT code", "Codigo BIGINT, Filial INT, CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: LargeInt"},
        {"DECIMAL code", "Codigo DECIMAL(10,0), Filial INT, CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: Float"},
        {"VARCHAR code", "Codigo VARCHAR(11), Filial INT, CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: String"},
        {"no Filial", "Codigo INT, CodigoBarra VARCHAR(13)", "Produto: Field 'Filial' not found"},
        {"no Codigo and no Filial", "CodigoBarra VARCHAR(13)", "Produto: Field 'Codigo' not found"},
        {"DOUBLE branch", "Codigo INT, Filial DOUBLE, CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Filial', expecting: Integer actual: Float"},
        {"INT barcode", "Codigo INT, Filial INT, CodigoBarra INT",
         "Produto: Type mismatch for field 'CodigoBarra', expecting: String actual: Integer"},
        {"TEXT barcode", "Codigo INT, Filial INT, CodigoBarra TEXT",
         "Produto: Type mismatch for field 'CodigoBarra', expecting: String actual: Memo"},
        {"VARBINARY barcode", "Codigo INT, Filial INT, CodigoBarra VARBINARY(13)",
         "Produto: Type mismatch for field 'CodigoBarra', expecting: String actual: Bytes"},
        {"BLOB barcode", "Codigo INT, Filial INT, CodigoBarra BLOB",
         "Produto: Type mismatch for field 'CodigoBarra', expecting: String actual: Blob"},
        {"BIT branch", "Codigo INT, Filial BIT(8), CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Filial', expecting: Integer actual: Bytes"},
        {"DATE code", "Codigo DATE, Filial INT, CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: Date"},
        {"TIME code", "Codigo TIME, Filial INT, CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: Time"},
        {"DATETIME branch", "Codigo INT, Filial DATETIME, CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Filial', expecting: Integer actual: DateTime"},
        {"TIMESTAMP branch", "Codigo INT, Filial TIMESTAMP NULL, CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Filial', expecting: Integer actual: DateTime"},
        {"BIGINT UNSIGNED code", "Codigo BIGINT UNSIGNED, Filial INT, CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: LargeInt"},
        {"FLOAT code", "Codigo FLOAT, Filial INT, CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: Float"},
        {"LONGTEXT barcode", "Codigo INT, Filial INT, CodigoBarra LONGTEXT",
         "Produto: Type mismatch for field 'CodigoBarra', expecting: String actual: Memo"},
        {"POINT code", "Codigo POINT, Filial INT, CodigoBarra VARCHAR(13)",
         "Produto: Type mismatch for field 'Codigo', expecting: Integer actual: Unknown"},
    };
    for (const MismatchCase& mismatch : cases) {
        SCOPED_TRACE(mismatch.name);
        restartProgram();
        createProduto(mismatch.definition);
        admin().execute("INSERT INTO produto (CodigoBarra) VALUES ('0000000000000')");
        GeneralLog caseLog;
        EXPECT_EQ(press(), mismatch.message);
        EXPECT_EQ(caseLog.programStatements(), opening());
        EXPECT_FALSE(program().produto.active());
        EXPECT_EQ(busy.depth, 0);
    }
}

TEST_F(FillRunTest, AcceptedColumnTypes) {
    const char* definitions[] = {
        "Codigo TINYINT, Filial SMALLINT, CodigoBarra CHAR(13)",
        "Codigo MEDIUMINT UNSIGNED, Filial YEAR, CodigoBarra ENUM('0000000000000','7000000000010')",
        "Codigo INT ZEROFILL, Filial INT, CodigoBarra SET('0000000000000','7000000000010')",
    };
    for (const char* definition : definitions) {
        SCOPED_TRACE(definition);
        restartProgram();
        createProduto(definition);
        admin().execute(
            "INSERT INTO produto (Codigo, Filial, CodigoBarra) VALUES (1, 2001, '0000000000000')");
        EXPECT_EQ(press(), "Acabou");
        EXPECT_EQ(*produto().front()[2], "7000000000010");
    }
}

// A server that is not strict stores what it can of a value its column cannot hold (an ENUM's
// empty error value, say) with a warning. Such a barcode is never sent: the run stops at its
// product, which keeps its placeholder, at every press until the column can hold it.
class ColumnBoundTest : public FillRunTest {
protected:
    ColumnBoundTest() { admin().execute("SET GLOBAL sql_mode = ''"); }
    ~ColumnBoundTest() override { admin().execute("SET GLOBAL sql_mode = DEFAULT"); }
};

TEST_F(ColumnBoundTest, ABarcodeTheColumnCannotHoldIsNeverSent) {
    const char* types[] = {
        "ENUM('0000000000000','7000000000010','7000000000034')",
        "SET('0000000000000','7000000000010','7000000000034')",
    };
    for (const char* type : types) {
        SCOPED_TRACE(type);
        restartProgram();
        createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra " + std::string(type));
        insert("(1, 1, '0000000000000'), (2, 1, '0000000000000'), (3, 1, '0000000000000')");
        GeneralLog caseLog;
        const std::string refusal =
            "Produto: Field 'CodigoBarra' cannot hold barcode 7000000000027 of product 2";
        EXPECT_EQ(press(), refusal);
        EXPECT_EQ(press(), refusal);
        EXPECT_EQ(caseLog.programStatements(),
                  concat(concat(opening(), {updateOf(1)}),
                         opening("SELECT * FROM produto ORDER BY Codigo")));
        EXPECT_EQ(produto(), (std::vector<Row>{{"1", "1", "7000000000010"},
                                               {"2", "1", "0000000000000"},
                                               {"3", "1", "0000000000000"}}));
        EXPECT_EQ(busy.depth, 0);
    }
}

TEST_F(FillRunTest, AMissingTableGivesTheServersOwnText) {
    // The open's questions go in one request; each refused one ends its request, and the rest
    // go again: SHOW COLUMNS, then SHOW INDEX, then the SELECT are refused in turn.
    const Statements refusedInTurn =
        concat(concat(opening(), {kOpen[1], "SELECT * FROM produto"}), {"SELECT * FROM produto"});
    EXPECT_EQ(press(), "Table '" + databaseName() + ".produto' doesn't exist");
    EXPECT_EQ(log.programStatements(), refusedInTurn);
    EXPECT_FALSE(program().produto.active());

    // The column answer was an error, so the next open asks again.
    createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
    insert("(1, 1, '0000000000000')");
    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(log.programStatements(), concat(concat(refusedInTurn, opening()), {updateOf(1)}));
}

TEST_F(FillRunTest, AChangedDatabaseReopensTheTableInPrimaryKeyOrder) {
    createProduto("Codigo INT, Filial INT, CodigoBarra VARCHAR(13), PRIMARY KEY (Codigo, Filial)");
    insert("(1, 1, '0000000000000')");
    EXPECT_EQ(press(), "Acabou");

    // The other database's table has another key: the statements follow the table reached.
    TestDatabase other(testDatabaseName("_2"));
    other.admin().execute(
        "CREATE TABLE produto (Id INT PRIMARY KEY, Codigo INT NOT NULL, Filial INT,"
        " CodigoBarra VARCHAR(13), UNIQUE KEY u (Codigo))");
    other.admin().execute("INSERT INTO produto VALUES (9, 2, 1, '0000000000000')");
    directory.writeSettingsFor(other.name());
    EXPECT_EQ(press(), "Acabou");

    const Statements expected = concat(
        concat(opening(),
               {"UPDATE produto SET CodigoBarra= '7000000000010' WHERE Codigo=1 AND Filial=1 AND "
                "CodigoBarra='0000000000000'"}),
        concat(opening("SELECT * FROM produto ORDER BY Id"), {updateOf(2)}));
    EXPECT_EQ(log.programStatements(), expected);
    EXPECT_EQ(log.programConnects(), 2);
    EXPECT_EQ(log.programQuits(1), 1);
}

// The primary key's columns stand in the ORDER BY of every later read: a name that bare writing
// would turn into something else is quoted, an ordinary one stays bare.
TEST_F(FillRunTest, KeyColumnNamesAreQuotedWhenBareWritingWouldChangeThem) {
    const struct {
        const char* column;  // as created
        std::string order;   // as the program's ORDER BY writes it
    } cases[] = {
        {"`Order`", "`Order`"},  // a reserved word of both servers
        {"`select`", "`select`"},
        {"`rank`", "`rank`"},        // reserved by MySQL only
        {"`123`", "`123`"},          // bare, a position in the column list
        {"`1`", "`1`"},              // bare, the first column
        {"`1e3`", "`1e3`"},          // bare, a number
        {"`0x1F`", "`0x1F`"},        // bare, a hexadecimal number
        {"`_latin1`", "`_latin1`"},  // bare, a character-set introducer
        {"`id do produto`", "`id do produto`"},
        {"`a``b`", "`a``b`"},
        {"Id", "Id"},
        {"id_2", "id_2"},
        {"$id", "$id"},
        {"Ordem", "Ordem"},
    };
    for (const auto& key : cases) {
        SCOPED_TRACE(key.column);
        restartProgram();
        createProduto(std::string(key.column) +
                      " INT PRIMARY KEY, Codigo INT, Filial INT, CodigoBarra VARCHAR(13)");
        GeneralLog caseLog;
        // Rows inserted in an order that is neither the key's nor the codes'.
        admin().execute("INSERT INTO produto VALUES (20, 1, 1, '0000000000000')");
        EXPECT_EQ(press(), "Acabou");
        admin().execute(
            "INSERT INTO produto VALUES (30, 2, 1, '0000000000000'), (10, 3, 1, '0000000000000')");
        EXPECT_EQ(press(), "Acabou");
        // The key is not among the fields, so all three identify a row.
        const auto update = [](int code) {
            return "UPDATE produto SET CodigoBarra= '" + barcodeOf(code) +
                   "' WHERE Codigo=" + std::to_string(code) +
                   " AND Filial=1 AND CodigoBarra='0000000000000'";
        };
        EXPECT_EQ(caseLog.programStatements(),
                  concat(concat(opening(), {update(1)}),
                         concat(opening("SELECT * FROM produto ORDER BY " + key.order),
                                {update(3), update(2)})))
            << "the second read comes in the key's order";
        EXPECT_EQ(
            produto("Codigo, CodigoBarra", "Codigo"),
            (std::vector<Row>{{"1", barcodeOf(1)}, {"2", barcodeOf(2)}, {"3", barcodeOf(3)}}));
    }
}

// Every word the server itself will not take as a bare column name is quoted: its keywords and
// its character-set introducers, each tried bare where the program writes a name.
TEST_F(FillRunTest, EveryWordTheServerWillNotTakeBareIsQuoted) {
    std::vector<std::string> words;
    for (const Row& row : admin().rows("SELECT WORD FROM information_schema.KEYWORDS UNION "
                                       "SELECT CONCAT('_', CHARACTER_SET_NAME) FROM "
                                       "information_schema.CHARACTER_SETS")) {
        const std::string word = row[0].value_or("");
        if (!word.empty() &&
            word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstu"
                                   "vwxyz0123456789_$") == std::string::npos) {
            words.push_back(word);
        }
    }
    ASSERT_GT(words.size(), 500u);
    int refused = 0;
    for (const std::string& word : words) {
        const std::string quoted = "`" + word + "`";
        const std::string bare = "SELECT COUNT(*) FROM (SELECT 0 AS " + quoted + ") AS t WHERE " +
                                 word + "=0 ORDER BY " + word;
        const bool taken = admin().tryExecute(bare) == 0 && admin().scalar(bare) == "1";
        if (!taken) {
            ++refused;
            EXPECT_EQ(nameInStatement(word), quoted);
        }
    }
    EXPECT_GT(refused, 200) << "the server refuses its reserved words";
    for (const char* ordinary : {"Codigo", "CODIGO", "codigobarra", "Filial", "Id", "id_produto",
                                 "$preco", "Descricao2", "date", "status", "name"}) {
        EXPECT_EQ(nameInStatement(ordinary), ordinary);
    }
}

TEST_F(FillRunTest, AReopenOfATableWithoutPrimaryKeyHasNoOrder) {
    createProduto("Codigo INT, Filial INT, CodigoBarra VARCHAR(13)");
    EXPECT_EQ(press(), "Acabou");
    TestDatabase other(testDatabaseName("_2"));
    other.admin().execute("CREATE TABLE produto (Codigo INT, Filial INT, CodigoBarra VARCHAR(13))");
    directory.writeSettingsFor(other.name());
    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(log.programStatements(), concat(opening(), opening()));
}

}  // namespace
}  // namespace codbarras::testing
