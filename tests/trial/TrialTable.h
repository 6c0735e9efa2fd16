#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/trial/Random.h"

namespace codbarras::testing {
class AdminSession;
}

namespace codbarras::trial {

using testing::AdminSession;

inline constexpr const char* kPlaceholder = "0000000000000";

// What identifies a row, as the table's indexes say.
enum class KeyShape {
    PrimaryCodigo,        // PRIMARY KEY (Codigo)
    PrimaryCodigoFilial,  // PRIMARY KEY (Codigo, Filial)
    UniqueNotNull,        // UNIQUE over NOT NULL Codigo (and Filial)
    UniqueOverNullable,   // UNIQUE (Codigo, Filial) with Filial nullable: identifies nothing
    UniqueWithoutCodigo,  // UNIQUE (Filial, CodigoBarra), both NOT NULL
    IdentityOnly,         // an AUTO_INCREMENT primary key the program does not read
    None,
};

struct CodeType {
    std::string sql;  // "SMALLINT UNSIGNED"
    std::int64_t low;
    std::int64_t high;
};

// A random `produto`. Besides the program's three columns every shape has `rid`, a row
// number of the trial's own that the program never reads: it names a row when the program's
// columns cannot (twins), so the oracle can follow each row.
struct TableShape {
    KeyShape key = KeyShape::None;
    bool compositeUnique = false;  // UniqueNotNull over (Codigo, Filial) rather than Codigo
    CodeType codigo;
    bool codigoNullable = false;
    std::string filialType;
    bool filialNullable = false;
    bool varchar = false;
    int width = 13;
    bool barcodeNullable = false;
    std::string collation;
    bool indexOnCodigo = false;
    // The program's sessions read CHAR values padded to the column's width.
    bool padCharMode = false;
    // InnoDB, or an engine without transactions: MyISAM, Aria.
    std::string engine = "InnoDB";

    bool transactional() const { return engine == "InnoDB"; }
    // Full-width digits (U+FF10 to U+FF19) equal the ASCII ones for the server: the unicode
    // collations.
    bool fullWidthDigitsEqual() const;

    std::string createStatement() const;
    // Trailing blanks count in comparisons (a NO PAD collation).
    bool noPad() const;
    bool signedCodes() const { return codigo.low < 0; }
};

struct Product {
    std::optional<std::int64_t> codigo;
    std::optional<std::int64_t> filial;
    std::optional<std::string> barcode;
};

// `text` with each full-width digit as its ASCII one.
std::string asciiDigits(const std::string& text);
// The characters of UTF-8 `text`.
std::size_t characters(const std::string& text);

// The table by `rid`.
using TableState = std::map<int, Product>;

struct TrialTable {
    TableShape shape;
    std::vector<std::optional<std::int64_t>> codes;  // the codes rows are drawn from
    TableState rows;                                 // as planned; the server may refuse some
};

TrialTable makeTable(Random& random);
// A product of the table's codes, as a till might add one.
Product makeProduct(Random& random, const TrialTable& table);
// A value for CodigoBarra that fits the column: the placeholder, a near one, a barcode another
// product will want, another barcode, NULL where the column allows it.
std::optional<std::string> makeBarcode(Random& random, const TrialTable& table,
                                       std::optional<std::int64_t> ownCode);

// Creates `produto` (dropping what an earlier case left) and inserts the rows one by one; a
// row a unique index refuses is left out. Returns the table as the server holds it.
TableState createProduto(AdminSession& admin, const TrialTable& table);
TableState readProduto(AdminSession& admin);

std::string sqlLiteral(const std::optional<std::string>& text);
std::string sqlLiteral(const std::optional<std::int64_t>& number);
// "(5, 1, '0000000000000')", the barcode with its blanks visible.
std::string describe(const Product& product);
std::string describe(const std::optional<std::string>& barcode);

}  // namespace codbarras::trial
