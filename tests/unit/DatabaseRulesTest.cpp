/*
 * Checks two text rules as input and output tables: how a database error is cut down for showing,
 * and how a product code becomes the twelve digits that precede a check digit.
 */
#include <gtest/gtest.h>

#include <string>

#include "barcode/ProductBarcode.h"
#include "db/Errors.h"
#include "fill/FillRun.h"

namespace codbarras {
namespace {

// Trimming comes before the cut: a line feed and 300 letters still give 255 letters, not 254. A
// byte that is not UTF-8 stays as it is.
TEST(ClientErrorText, TrimsBlanksAndControlCharactersAndKeeps255Characters) {
    const std::string longText(300, 'e');
    const std::pair<std::string, std::string> cases[] = {
        {"Access denied for user 'x'@'y' (using password: YES)",
         "Access denied for user 'x'@'y' (using password: YES)"},
        {"  \t\r\nUnknown database 'x'\n\x01 ", "Unknown database 'x'"},
        {" ", ""},
        {longText, longText.substr(0, 255)},
        {"\n" + longText, longText.substr(0, 255)},
        {"Texto com acentuação\xe7", "Texto com acentuação\xe7"},
    };
    for (const auto& [raw, shown] : cases) {
        EXPECT_EQ(clientErrorText(raw), shown) << raw;
    }
}

TEST(BarcodeBase, IsSevenAndTheCodeInElevenDigits) {
    // Code 123 is padded to 00000000123 and put after the 7. The last row is the largest code that
    // fits eleven digits.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "700000000000"},           {1, "700000000001"},          {123, "700000000123"},
        {2147483647, "702147483647"},  {4294967295, "704294967295"},  // an unsigned INT column
        {99999999999, "799999999999"},
    };
    for (const auto& [code, base] : cases) {
        EXPECT_EQ(barcodeBase(code), base) << code;
    }
}

}  // namespace
}  // namespace codbarras
