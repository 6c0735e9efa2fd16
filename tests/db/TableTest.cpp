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
            "utf8mb4_bin NOT NULL, UNIQUE KEY barcode (CodigoBarra))");
        admin().execute("INSERT INTO produto VALUES (1, 1, '0000000000000'), (2, 1, 'vizinho')");
    }
    void TearDown() override { admin().execute("SET GLOBAL sql_mode = DEFAULT"); }

    // Stands the table on the row of code 1, as the table reads now.
    void readRowOne() {
        auto& produto = program().produto;
        produto.open();
        while (!produto.eof() && program().codigo.asInteger() != 1) {
            produto.next();
        }
        ASSERT_FALSE(produto.eof());
    }

    // Writes `value` over the barcode of the row of code 1 by the UPDATE the table builds, then
    // reads it back through the table.
    std::string writeFirstBarcode(const std::string& value) {
        readRowOne();
        std::string statement;
        program().produto.appendUpdate(statement, program().codigoBarra, value);
        program().session.execute(statement);
        EXPECT_EQ(program().session.affectedRows(), 1u);
        readRowOne();
        return std::string(program().codigoBarra.asString());
    }

    // The value that the WHERE clause of the statement sent after the first `sent` names, as
    // the server reads that literal under the given sql_mode.
    std::string whereValueOfUpdateAfter(std::size_t sent, const std::string& mode) {
        const std::vector<std::string> statements = log.programStatements();
        const std::string where = " WHERE CodigoBarra=";
        const std::size_t at =
            statements.size() <= sent ? std::string::npos : statements[sent].find(where);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no UPDATE by the barcode";
            return "";
        }
        admin().execute("SET SESSION sql_mode = " + mode);
        const Row read = admin().rows("SELECT " + statements[sent].substr(at + where.size()))[0];
        admin().execute("SET SESSION sql_mode = DEFAULT");
        return read[0].value_or("NULL");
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
        connectWithSettingsFile(program().connection);
        std::string previous = "0000000000000";
        for (const std::string& value : values) {
            SCOPED_TRACE(value);
            // Written with the old value in the WHERE clause, read back as written.
            const std::size_t sent = log.programStatements().size() + 3;  // after the read
            EXPECT_EQ(writeFirstBarcode(value), value);
            EXPECT_EQ(hex(whereValueOfUpdateAfter(sent, mode)), hex(previous));
            EXPECT_EQ(storedFirstBarcode(), value);
            EXPECT_EQ(storedSecondBarcode(), "vizinho");
            previous = value;
        }
    }
}

// The session sends UPDATEs several to a request, so a value that ended its literal early
// would end the statement and start another. Values that try, in the key column that names
// each row, arrive as data under both escaping modes: each statement changes its one row, and
// nothing else runs.
TEST_F(TableTest, ValuesThatTryToEndTheirStatementArriveAsDataInABatch) {
    const std::string hostile[] = {"'; DROP TABLE x; --", "\\'; DROP TABLE x; #", "a\\"};
    const std::string replacements[] = {"'; DELETE FROM produto; --", "b", "x' OR '1'='1"};
    admin().execute("CREATE TABLE x (a INT)");
    for (const char* mode : {"DEFAULT", "'NO_BACKSLASH_ESCAPES'"}) {
        SCOPED_TRACE(mode);
        admin().execute("SET GLOBAL sql_mode = " + std::string(mode));
        createProduto(
            "Codigo INT, Filial INT, CodigoBarra VARCHAR(40) COLLATE utf8mb4_bin NOT NULL,"
            " UNIQUE KEY barcode (CodigoBarra)");
        for (int i = 0; i < 3; ++i) {
            admin().execute("INSERT INTO produto VALUES (" + std::to_string(i + 1) +
                            ", 1, UNHEX('" + hex(hostile[i]) + "'))");
        }
        restartProgram();
        connectWithSettingsFile(program().connection);
        auto& produto = program().produto;
        produto.open();
        std::string batch;
        for (; !produto.eof(); produto.next()) {
            const std::size_t row = static_cast<std::size_t>(program().codigo.asInteger() - 1);
            if (!batch.empty()) {
                batch += ';';
            }
            produto.appendUpdate(batch, program().codigoBarra, replacements[row]);
        }
        const std::size_t requestsBefore = log.programRequests().size();
        program().session.execute(batch);
        int statements = 1;
        EXPECT_EQ(program().session.affectedRows(), 1u);
        while (program().session.nextResult()) {
            EXPECT_EQ(program().session.affectedRows(), 1u);
            ++statements;
        }
        EXPECT_EQ(statements, 3);
        EXPECT_EQ(log.programRequests().size(), requestsBefore + 1) << "one request";
        EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM x"), "0") << "table x is still there";
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(hex(*admin().rows("SELECT CodigoBarra FROM produto WHERE Codigo = " +
                                        std::to_string(i + 1))[0][0]),
                      hex(replacements[i]));
        }
    }
}

// What a column can hold, as the server describes its type.
TEST_F(TableTest, TheColumnTypeBoundsWhatAFieldCanHold) {
    const struct {
        const char* type;
        std::string value;
        bool holds;
    } cases[] = {
        {"VARCHAR(13)", "7000000000010", true},
        {"VARCHAR(13)", "70000000000100", false},
        {"VARCHAR(20)", "70000000000100", true},
        {"CHAR(13)", "7000000000010", true},
        {"CHAR(13)", "70000000000100", false},
        {"ENUM('0000000000000','7000000000010')", "7000000000010", true},
        {"ENUM('0000000000000','7000000000010')", "7000000000027", false},
        {"ENUM('0000000000000','7000000000010')", "", false},
        {"ENUM('0000000000000','a''b','c,d','e\\\\f')", "a'b", true},
        {"ENUM('0000000000000','a''b','c,d','e\\\\f')", "c,d", true},
        {"ENUM('0000000000000','a''b','c,d','e\\\\f')", "e\\f", true},
        {"ENUM('0000000000000','a''b','c,d','e\\\\f')", "c", false},
        {"ENUM('0000000000000','ABC')", "abc", false},  // stored as 'ABC'
        {"SET('0000000000000','7000000000010')", "7000000000010", true},
        {"SET('0000000000000','7000000000010')", "7000000000027", false},
    };
    for (const auto& bound : cases) {
        SCOPED_TRACE(std::string(bound.type) + " " + bound.value);
        createProduto("Codigo INT, Filial INT, CodigoBarra " + std::string(bound.type));
        restartProgram();
        connectWithSettingsFile(program().connection);
        program().produto.open();
        EXPECT_EQ(program().codigoBarra.columnHolds(bound.value), bound.holds);
    }
}

}  // namespace
}  // namespace codbarras::testing
