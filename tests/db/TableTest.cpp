#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ServerTest.h"

namespace codbarras::testing {
namespace {

using namespace std::string_literals;

// The table layer used directly, for what a fill run never does: values of any bytes and
// lengths, written and then used to find their row again.
class TableTest : public ServerTest {
protected:
    void SetUp() override {
        // The barcode alone identifies a row, so each value written is matched again later.
        admin().execute(
            "CREATE TABLE produto (Codigo INT, Filial INT, CodigoBarra VARCHAR(13) COLLATE "
            "utf8mb4_bin,"
            " UNIQUE KEY barcode (CodigoBarra))");
        admin().execute("INSERT INTO produto VALUES (1, 1, '0000000000000'), (2, 1, 'vizinho')");
    }
    void TearDown() override { admin().execute("SET GLOBAL sql_mode = DEFAULT"); }

    // Writes `value` over the barcode of the first row, then reads it back through the table.
    std::string writeFirstBarcode(const std::string& value) {
        auto& produto = program().produto;
        produto.first();
        produto.edit();
        program().codigoBarra.setAsString(value);
        produto.next();
        produto.first();
        return program().codigoBarra.asString();
    }

    std::string storedFirstBarcode() {
        return *admin().rows("SELECT CodigoBarra FROM produto WHERE Codigo = 1")[0][0];
    }
    std::string storedSecondBarcode() {
        return *admin().rows("SELECT CodigoBarra FROM produto WHERE Codigo = 2")[0][0];
    }
};

TEST_F(TableTest, HostileValuesRoundTripUnderBothEscapingModes) {
    const std::string values[] = {
        "a'b",   "x\\y", "q\"r",      "new\nline", "cr\rret",  "nul\0byte"s,    "\x1a",
        "'; --", "\\'",  "'' OR 1=1", "ção",       "código é", "7000000000010",
    };
    for (const char* mode : {"DEFAULT", "'NO_BACKSLASH_ESCAPES'"}) {
        SCOPED_TRACE(mode);
        admin().execute("SET GLOBAL sql_mode = " + std::string(mode));
        admin().execute("UPDATE produto SET CodigoBarra = '0000000000000' WHERE Codigo = 1");
        restartProgram();
        connectWithSettingsFile(program().database);
        program().produto.open();
        std::string previous = "0000000000000";
        for (const std::string& value : values) {
            SCOPED_TRACE(value);
            // Written with the old value in the WHERE clause, read back as written.
            EXPECT_EQ(writeFirstBarcode(value), value);
            EXPECT_EQ(storedFirstBarcode(), value);
            EXPECT_EQ(storedSecondBarcode(), "vizinho");
            previous = value;
        }
    }
}

TEST_F(TableTest, AValueLongerThanTheFieldIsCut) {
    connectWithSettingsFile(program().database);
    program().produto.open();
    EXPECT_EQ(writeFirstBarcode("12345678901234567890"), "1234567890123");
    EXPECT_EQ(storedFirstBarcode(), "1234567890123");
}

TEST_F(TableTest, AnEditWithoutAChangeSendsNothing) {
    connectWithSettingsFile(program().database);
    auto& produto = program().produto;
    produto.open();
    GeneralLog afterOpen;
    produto.first();
    produto.edit();
    program().codigoBarra.setAsString("0000000000000  ");  // the same text once trailing blanks go
    EXPECT_TRUE(produto.modified());
    produto.next();
    EXPECT_FALSE(produto.editing());
    EXPECT_TRUE(afterOpen.programStatements().empty());
}

TEST_F(TableTest, ClosingDropsAPendingChange) {
    connectWithSettingsFile(program().database);
    auto& produto = program().produto;
    produto.open();
    produto.edit();
    program().codigoBarra.setAsString("never written");
    restartProgram();
    EXPECT_EQ(storedFirstBarcode(), "0000000000000");
    for (const std::string& statement : log.programStatements()) {
        EXPECT_EQ(statement.rfind("UPDATE", 0), std::string::npos) << statement;
    }
}

}  // namespace
}  // namespace codbarras::testing

namespace codbarras::testing {
namespace {

// Rows that do not hold the placeholder, whatever their bytes, are never touched; nor is
// any column but the barcode of the rows that do.
class HostileRowsTest : public ServerTest {
protected:
    void TearDown() override { admin().execute("SET GLOBAL sql_mode = DEFAULT"); }
};

TEST_F(HostileRowsTest, AFillRunChangesOnlyThePlaceholderBarcodes) {
    using namespace std::string_literals;
    const std::string hostile[] = {
        "0000000000000'",  "'0000000000000",  "0000000000000\\", "0000000000000\0"s,
        "0000000000000\n", "\\'; UPDATE x",   "'' OR ''='",      "código ção",
        "\x1a\r\n",        "0000000000000 X",
    };
    for (const char* mode : {"DEFAULT", "'NO_BACKSLASH_ESCAPES'"}) {
        SCOPED_TRACE(mode);
        admin().execute("SET GLOBAL sql_mode = " + std::string(mode));
        admin().execute("DROP TABLE IF EXISTS produto");
        admin().execute(
            "CREATE TABLE produto (Id INT AUTO_INCREMENT PRIMARY KEY, Codigo INT, Filial INT,"
            " CodigoBarra VARCHAR(20), Descricao VARBINARY(60))");
        int code = 1;
        for (const std::string& value : hostile) {
            admin().execute(
                "INSERT INTO produto (Codigo, Filial, CodigoBarra, Descricao) VALUES (" +
                std::to_string(code++) + ", 1, X'" + hex(value) + "', X'" + hex(value) + "')");
            admin().execute(
                "INSERT INTO produto (Codigo, Filial, CodigoBarra, Descricao) VALUES (" +
                std::to_string(code++) + ", 1, '0000000000000', X'" + hex(value) + "')");
        }
        const std::string untouched =
            "SELECT SHA2(GROUP_CONCAT(HEX(Codigo), HEX(Filial), HEX(CodigoBarra), HEX(Descricao) "
            "ORDER BY Id), 256)"
            " FROM produto WHERE CodigoBarra <> '0000000000000'";
        const std::string descriptions =
            "SELECT SHA2(GROUP_CONCAT(HEX(Descricao) ORDER BY Id), 256) FROM produto";
        const std::string before = admin().scalar(untouched);
        const std::string descriptionsBefore = admin().scalar(descriptions);

        restartProgram();
        EXPECT_EQ(press(), "Acabou");
        EXPECT_EQ(admin().scalar(descriptions), descriptionsBefore);
        EXPECT_EQ(
            admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
            "0");
        // The hostile rows are exactly as they were: the new barcodes went to the others.
        const std::string hostileNow =
            "SELECT SHA2(GROUP_CONCAT(HEX(Codigo), HEX(Filial), HEX(CodigoBarra), HEX(Descricao) "
            "ORDER BY Id), 256)"
            " FROM produto WHERE Codigo % 2 = 1";
        EXPECT_EQ(admin().scalar(hostileNow), before);
    }
}

}  // namespace
}  // namespace codbarras::testing
