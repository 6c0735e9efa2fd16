#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fill/Press.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/ServerTest.h"

namespace codbarras::testing {
namespace {

const std::string kPlaceholder = "0000000000000";
// U+FF10 FULLWIDTH DIGIT ZERO and U+FF17 FULLWIDTH DIGIT SEVEN, in UTF-8: a unicode collation
// takes each for its ASCII digit.
const std::string kWideZero = "\xEF\xBC\x90";
const std::string kWideSeven = "\xEF\xBC\x97";

// Whether a value is the placeholder, which rows are twins, and whether another product holds a
// barcode are the server's to say, under the column's collation: a comparison of bytes takes
// a value the server finds equal for another one.
class ServerComparisonTest : public ServerTest {
protected:
    // The unicode collations this server has, of the ones shops meet.
    std::vector<std::string> unicodeCollations() {
        std::vector<std::string> found;
        for (const char* name :
             {"utf8mb4_unicode_ci", "utf8mb4_unicode_520_ci", "utf8mb4_uca1400_ai_ci"}) {
            if (admin().scalar("SELECT COUNT(*) FROM information_schema.COLLATIONS WHERE "
                               "COLLATION_NAME = '" +
                               std::string(name) + "'") == "1") {
                found.emplace_back(name);
            }
        }
        return found;
    }
};

TEST_F(ServerComparisonTest, ThePlaceholderTwinsAndHeldBarcodesAreAsTheServerComparesThem) {
    const struct {
        const char* name;
        const char* key;  // the key columns, before the three fields
        std::string rows;
        std::string press;
        std::vector<Row> after;  // ordered by code, branch and id
    } cases[] = {
        // The row holding a full-width placeholder is a twin of its neighbour for the server:
        // one UPDATE writes both, and both are counted.
        {"a full-width placeholder beside its twin, a surrogate key",
         "Id INT AUTO_INCREMENT PRIMARY KEY,",
         "(5, 1, '" + kPlaceholder + "'), (5, 1, '" + kWideZero + "000000000000'), (6, 1, '" +
             kPlaceholder + "')",
         "Acabou",
         {{"5", "1", barcodeOf(5)}, {"5", "1", barcodeOf(5)}, {"6", "1", barcodeOf(6)}}},
        {"a full-width placeholder alone, a key on the code",
         "",
         "(5, 1, '" + kWideZero + "000000000000'), (6, 1, '" + kPlaceholder + "')",
         "Acabou",
         {{"5", "1", barcodeOf(5)}, {"6", "1", barcodeOf(6)}}},
        // Product 99 holds product 5's barcode with a full-width first digit: for the server
        // it is that barcode, so product 5 is not written, and product 4 before it is.
        {"a barcode held with a full-width digit",
         "Id INT AUTO_INCREMENT PRIMARY KEY,",
         "(4, 1, '" + kPlaceholder + "'), (5, 1, '" + kPlaceholder + "'), (99, 1, '" + kWideSeven +
             "000000000058')",
         "Produto: Barcode 7000000000058 of product 5 is already held by product 99",
         {{"4", "1", barcodeOf(4)},
          {"5", "1", kPlaceholder},
          {"99", "1", kWideSeven + "000000000058"}}},
    };
    const std::vector<std::string> collations = unicodeCollations();
    ASSERT_FALSE(collations.empty());
    for (const std::string& collation : collations) {
        for (const auto& shape : cases) {
            SCOPED_TRACE(collation + ": " + shape.name);
            restartProgram();
            const std::string key = *shape.key ? shape.key : "";
            createProduto(key + " Codigo INT" + (*shape.key ? "" : " PRIMARY KEY") +
                          ", Filial INT, CodigoBarra VARCHAR(20) CHARACTER SET utf8mb4 COLLATE " +
                          collation);
            admin().execute("INSERT INTO produto (Codigo, Filial, CodigoBarra) VALUES " +
                            shape.rows);
            EXPECT_EQ(press(), shape.press);
            EXPECT_EQ(produto("Codigo, Filial, CodigoBarra", "Codigo, Filial, CodigoBarra"),
                      shape.after);
            // No barcode is held twice, as the server compares.
            EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM (SELECT CodigoBarra FROM produto "
                                     "WHERE CodigoBarra <> '" +
                                     kPlaceholder +
                                     "' GROUP BY CodigoBarra HAVING COUNT(DISTINCT Codigo) > 1) "
                                     "shared"),
                      "0");
        }
    }
}

}  // namespace
}  // namespace codbarras::testing
