#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Ean13Reference.h"
#include "tests/support/ServerTest.h"

namespace codbarras::testing {
namespace {

using namespace std::string_literals;

// Rows that do not hold the placeholder as the server compares it, whatever their bytes, are
// never touched; nor is any column but the barcode of the rows that do.
class HostileRowsTest : public ServerTest {
protected:
    void TearDown() override { admin().execute("SET GLOBAL sql_mode = DEFAULT"); }
};

TEST_F(HostileRowsTest, AFillRunChangesOnlyThePlaceholderBarcodes) {
    const std::string hostile[] = {
        "0000000000000'",  "'0000000000000",  "0000000000000\\", "0000000000000\0"s,
        "0000000000000\n", "\\'; UPDATE x",   "'' OR ''='",      "código ção",
        "\x1a\r\n",        "0000000000000 X",
    };
    for (const char* mode : {"DEFAULT", "'NO_BACKSLASH_ESCAPES'"}) {
        SCOPED_TRACE(mode);
        admin().execute("SET GLOBAL sql_mode = " + std::string(mode));
        createProduto(
            "Id INT AUTO_INCREMENT PRIMARY KEY, Codigo INT, Filial INT, CodigoBarra VARCHAR(20),"
            " Descricao VARBINARY(60)");
        int code = 1;
        for (const std::string& value : hostile) {
            admin().execute(
                "INSERT INTO produto (Codigo, Filial, CodigoBarra, Descricao) VALUES (" +
                std::to_string(code++) + ", 1, X'" + hex(value) + "', X'" + hex(value) + "')");
            admin().execute(
                "INSERT INTO produto (Codigo, Filial, CodigoBarra, Descricao) VALUES (" +
                std::to_string(code++) + ", 1, '0000000000000', X'" + hex(value) + "')");
        }
        // MariaDB 11.8's default collation (utf8mb4_uca1400_ai_ci) takes the placeholder
        // followed by NUL for the placeholder itself: such a row waits, as the server compares.
        std::vector<std::string> takenForThePlaceholder;
        for (const Row& row : admin().rows("SELECT Codigo FROM produto WHERE Codigo % 2 = 1 AND "
                                           "CodigoBarra = '0000000000000' ORDER BY Codigo")) {
            takenForThePlaceholder.push_back(*row[0]);
        }
        const std::string hostileNow =
            "SELECT SHA2(GROUP_CONCAT(HEX(Codigo), HEX(Filial), HEX(CodigoBarra), HEX(Descricao) "
            "ORDER BY Id), 256)"
            " FROM produto WHERE Codigo % 2 = 1 AND Codigo NOT IN (0" +
            [&] {
                std::string list;
                for (const std::string& code : takenForThePlaceholder) {
                    list += "," + code;
                }
                return list;
            }() +
            ")";
        const std::string descriptions =
            "SELECT SHA2(GROUP_CONCAT(HEX(Descricao) ORDER BY Id), 256) FROM produto";
        const std::string before = admin().scalar(hostileNow);
        const std::string descriptionsBefore = admin().scalar(descriptions);

        restartProgram();
        EXPECT_EQ(press(), "Acabou");
        EXPECT_EQ(admin().scalar(descriptions), descriptionsBefore);
        EXPECT_EQ(admin().scalar(
                      "SELECT COUNT(*) FROM produto WHERE BINARY CodigoBarra = '0000000000000'"),
                  "0");
        // The other hostile rows are exactly as they were; those the server takes for the
        // placeholder got their own barcode.
        for (const std::string& code : takenForThePlaceholder) {
            EXPECT_EQ(admin().scalar("SELECT CodigoBarra FROM produto WHERE Codigo = " + code),
                      barcodeOf(std::stoll(code)));
        }
        EXPECT_EQ(admin().scalar(hostileNow), before);
    }
}

}  // namespace
}  // namespace codbarras::testing
