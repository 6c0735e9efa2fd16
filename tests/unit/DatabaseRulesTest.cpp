#include <gtest/gtest.h>

#include <string>

#include "db/ColumnKind.h"
#include "db/Errors.h"
#include "fill/FillRun.h"

namespace codbarras {
namespace {

TEST(ColumnKind, FollowsTheTypeTextOfShowColumns) {
    const std::pair<const char*, ColumnKind> cases[] = {
        {"int(11)", ColumnKind::Integer},
        {"int(10) unsigned", ColumnKind::Integer},
        {"int(11) unsigned zerofill", ColumnKind::Integer},
        {"INT", ColumnKind::Integer},
        {"tinyint(4)", ColumnKind::Integer},
        {"smallint(6)", ColumnKind::Integer},
        {"mediumint(9)", ColumnKind::Integer},
        {"year(4)", ColumnKind::Integer},
        {"year", ColumnKind::Integer},
        {"bigint(20)", ColumnKind::LargeInt},
        {"bigint(20) unsigned", ColumnKind::LargeInt},
        {"decimal(10,2)", ColumnKind::Float},
        {"double", ColumnKind::Float},
        {"float", ColumnKind::Float},
        {"char(13)", ColumnKind::String},
        {"varchar(13)", ColumnKind::String},
        {"enum('0000000000000','x')", ColumnKind::String},
        {"set('a','b')", ColumnKind::String},
        {"text", ColumnKind::Memo},
        {"longtext", ColumnKind::Memo},
        {"blob", ColumnKind::Blob},
        {"varbinary(13)", ColumnKind::Bytes},
        {"binary(13)", ColumnKind::Bytes},
        {"bit(1)", ColumnKind::Bytes},
        {"date", ColumnKind::Date},
        {"time", ColumnKind::Time},
        {"datetime", ColumnKind::DateTime},
        {"timestamp", ColumnKind::DateTime},
        {"geometry", ColumnKind::Unknown},
        {"", ColumnKind::Unknown},
    };
    for (const auto& [type, kind] : cases) {
        EXPECT_EQ(kindName(kindOfColumnType(type)), kindName(kind)) << type;
    }
}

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
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "700000000000"},           {1, "700000000001"},          {123, "700000000123"},
        {2147483647, "702147483647"},  {4294967295, "704294967295"},  // an unsigned INT column
        {99999999999, "799999999999"},
    };
    for (const auto& [code, base] : cases) {
        EXPECT_EQ(barcodeBase(code), base) << code;
    }
}

TEST(ClosingMessage, CountsTheProductsPassedOverOnlyWhenThereAreAny) {
    EXPECT_EQ(closingMessage({}), "Acabou");
    EXPECT_EQ(closingMessage({.written = 10, .negativeCodes = 0}), "Acabou");
    EXPECT_EQ(closingMessage({.written = 10, .negativeCodes = 2}),
              "Acabou\nProdutos com código negativo sem código de barras: 2");
}

}  // namespace
}  // namespace codbarras
