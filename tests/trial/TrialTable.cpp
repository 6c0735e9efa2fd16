/*
 * Random tables are planned here, created on the server and read back. makeTable settles the shape
 * first, then a small pool of codes, then the rows, because codes depend on the column type and
 * products draw from the pool. createProduto writes the plan and returns what the server kept,
 * which can hold fewer rows than planned. The choices come from the caller's Random, so the order
 * of draws is part of what a seed means.
 */
#include "tests/trial/TrialTable.h"

#include <stdexcept>

#include "tests/support/Ean13Reference.h"
#include "tests/support/TestServer.h"

namespace codbarras::trial {

namespace {

// One of `items`, each as likely as its weight.
template <typename T>
T weighted(Random& random, const std::vector<std::pair<int, T>>& items) {
    // Weights need not add up to 100, but at least one must be positive, since below() divides by
    // the total. With the collations' total of 79, a roll of 45 loses 20 and 20, and the remaining
    // 5 is under 15, so it picks utf8mb4_bin.
    int total = 0;
    for (const auto& item : items) {
        total += item.first;
    }
    auto roll = static_cast<int>(random.below(static_cast<std::uint64_t>(total)));
    for (const auto& [weight, value] : items) {
        if (roll < weight) {
            return value;
        }
        roll -= weight;
    }
    return items.back().second;
}

const std::vector<CodeType> kCodeTypes = {
    {"TINYINT", -128, 127},           {"TINYINT UNSIGNED", 0, 255},
    {"SMALLINT", -32768, 32767},      {"SMALLINT UNSIGNED", 0, 65535},
    {"MEDIUMINT", -8388608, 8388607}, {"INT", -2147483648, 2147483647},
    {"INT UNSIGNED", 0, 4294967295},  {"YEAR", 1901, 2155},  // and 0, which YEAR also holds
};

bool isYear(const CodeType& type) {
    return type.sql == "YEAR";
}

// Most codes are small so that branches and codes can coincide, and the rest probe zero, negatives
// and the edges of the column's type.
std::optional<std::int64_t> makeCode(Random& random, const TableShape& shape) {
    if (shape.codigoNullable && random.percent(12)) {
        return std::nullopt;
    }
    const CodeType& type = shape.codigo;
    if (isYear(type)) {
        // Gives 0 in 15 of 100 cases, 1901 to 1930 in 68 and 2155 in 17, all values a YEAR column
        // can hold.
        return random.percent(15) ? 0 : random.percent(80) ? random.between(1901, 1930) : 2155;
    }
    const int roll = static_cast<int>(random.below(100));
    if (roll < 55) {
        return random.between(1, 40);
    }
    if (roll < 65) {
        return 0;
    }
    // For unsigned types these rolls fall through to the next test, so values at the top of the
    // range become more frequent.
    if (roll < 78 && shape.signedCodes()) {
        return random.between(-40, -1);
    }
    if (roll < 90) {
        // For TINYINT this is 126 or 127.
        return type.high - random.between(0, 1);
    }
    // The floor of -1000 keeps wide types from going far below zero; TINYINT still starts at its
    // own -128.
    return random.between(std::max<std::int64_t>(type.low, -1000), type.high);
}

std::optional<std::int64_t> makeBranch(Random& random, const TrialTable& table,
                                       std::optional<std::int64_t> code) {
    const TableShape& shape = table.shape;
    if (shape.filialNullable && random.percent(15)) {
        return std::nullopt;
    }
    const int roll = static_cast<int>(random.below(100));
    // A NULL code falls through, so its rolls below 45 try another product's code instead.
    if (roll < 45 && code) {
        return code;  // the branch equal to the code
    }
    if (roll < 60) {
        if (const auto other = random.pick(table.codes)) {
            return other;  // another product's code: (17, 3) beside (3, 17)
        }
    }
    // A key over the branch and the barcode takes one waiting row a branch.
    return random.between(1, shape.key == KeyShape::UniqueWithoutCodigo ? 12 : 3);
}

// Relies on a collation's name starting with its character set: "latin1_swedish_ci" gives
// "latin1".
std::string charsetOf(const std::string& collation) {
    return collation.substr(0, collation.find('_'));
}

// YEAR's zero arrives as "0000" and becomes 0, so it compares equal to the planned code.
std::optional<std::int64_t> integerOrNull(const std::optional<std::string>& text) {
    return text ? std::optional<std::int64_t>(std::stoll(*text)) : std::nullopt;
}

}  // namespace

// Among the collations makeTable draws, this holds for utf8mb4_unicode_ci alone.
bool TableShape::fullWidthDigitsEqual() const {
    return collation.find("_unicode_") != std::string::npos;
}

// Replaces full-width digits and copies other bytes unchanged. EF BC 93 becomes '3', as 0x93 -
// 0x90 is 3.
std::string asciiDigits(const std::string& text) {
    std::string ascii;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // U+FF10 to U+FF19: EF BC 90 to EF BC 99.
        if (text.compare(i, 2, "\xEF\xBC") == 0 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 2]) >= 0x90 &&
            static_cast<unsigned char>(text[i + 2]) <= 0x99) {
            ascii += static_cast<char>('0' + (static_cast<unsigned char>(text[i + 2]) - 0x90));
            // Two here and one from the loop step over the three-byte character.
            i += 2;
        } else {
            ascii += text[i];
        }
    }
    return ascii;
}

// Counts the bytes that do not continue a UTF-8 character. Column widths are in characters:
// thirteen full-width digits take 39 bytes, yet fit CHAR(13).
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// Under the other collations drawn here, trailing blanks do not count in comparisons, so a padded
// barcode equals the plain one.
bool TableShape::noPad() const {
    return collation.find("_nopad_") != std::string::npos;
}

std::string TableShape::createStatement() const {
    const auto nullability = [](bool nullable) { return nullable ? " NULL" : " NOT NULL"; };
    std::string sql = "CREATE TABLE produto (rid INT NOT NULL";
    // AUTO_INCREMENT needs an index on its column, which the primary key on rid supplies below.
    sql += key == KeyShape::IdentityOnly ? " AUTO_INCREMENT" : "";
    sql += ", Codigo " + codigo.sql + nullability(codigoNullable);
    sql += ", Filial " + filialType + nullability(filialNullable);
    sql += ", CodigoBarra " + std::string(varchar ? "VARCHAR(" : "CHAR(") + std::to_string(width) +
           ") CHARACTER SET " + charsetOf(collation) + " COLLATE " + collation +
           nullability(barcodeNullable);
    switch (key) {
        case KeyShape::PrimaryCodigo:
            sql += ", PRIMARY KEY (Codigo)";
            break;
        case KeyShape::PrimaryCodigoFilial:
            sql += ", PRIMARY KEY (Codigo, Filial)";
            break;
        case KeyShape::UniqueNotNull:
            sql +=
                compositeUnique ? ", UNIQUE KEY uk (Codigo, Filial)" : ", UNIQUE KEY uk (Codigo)";
            break;
        case KeyShape::UniqueOverNullable:
            // A unique index lets NULLs repeat, so several rows (3, NULL) can coexist under this
            // key.
            sql += ", UNIQUE KEY uk (Codigo, Filial)";
            break;
        case KeyShape::UniqueWithoutCodigo:
            sql += ", UNIQUE KEY uk (Filial, CodigoBarra)";
            break;
        case KeyShape::IdentityOnly:
            sql += ", PRIMARY KEY (rid)";
            break;
        case KeyShape::None:
            break;
    }
    // A plain index, so it speeds lookups by rid without adding a uniqueness rule to the chosen
    // key shape.
    if (key != KeyShape::IdentityOnly) {
        sql += ", KEY rid_index (rid)";
    }
    if (indexOnCodigo) {
        sql += ", KEY k_codigo (Codigo)";
    }
    return sql + ") ENGINE=" + engine;
}

TrialTable makeTable(Random& random) {
    TrialTable table;
    TableShape& shape = table.shape;
    shape.key = weighted<KeyShape>(random, {{25, KeyShape::None},
                                            {10, KeyShape::PrimaryCodigo},
                                            {12, KeyShape::PrimaryCodigoFilial},
                                            {8, KeyShape::UniqueNotNull},
                                            {15, KeyShape::UniqueOverNullable},
                                            {10, KeyShape::UniqueWithoutCodigo},
                                            {15, KeyShape::IdentityOnly}});
    // Drawn for any key, though it matters for UniqueNotNull alone.
    shape.compositeUnique = random.percent(50);
    shape.codigo = random.pick(kCodeTypes);
    const bool codigoKeyed = shape.key == KeyShape::PrimaryCodigo ||
                             shape.key == KeyShape::PrimaryCodigoFilial ||
                             shape.key == KeyShape::UniqueNotNull;
    // Primary key columns cannot be NULL, and UniqueNotNull promises the same for its own.
    shape.codigoNullable = !codigoKeyed && random.percent(35);
    // YEAR would turn a branch of 3 into 2003. SMALLINT keeps it and still holds 2155, so a branch
    // can equal any YEAR code.
    shape.filialType = isYear(shape.codigo) ? "SMALLINT" : shape.codigo.sql;
    // Filial follows its place in the key: NOT NULL where the key must exclude NULLs, nullable
    // where the shape is about NULLs in a key, and otherwise left to chance. UniqueNotNull leaves
    // it to chance only when the key is on Codigo alone.
    switch (shape.key) {
        case KeyShape::PrimaryCodigoFilial:
        case KeyShape::UniqueWithoutCodigo:
            shape.filialNullable = false;
            break;
        case KeyShape::UniqueNotNull:
            shape.filialNullable = !shape.compositeUnique && random.percent(30);
            break;
        case KeyShape::UniqueOverNullable:
            shape.filialNullable = true;
            break;
        default:
            shape.filialNullable = random.percent(30);
    }
    shape.varchar = random.percent(50);
    // 13 just fits a barcode; 14 and 20 leave room for trailing blanks or an extra character.
    shape.width = random.pick(std::vector<int>{13, 14, 20});
    // CodigoBarra belongs to that key, so it stays NOT NULL there.
    shape.barcodeNullable = shape.key != KeyShape::UniqueWithoutCodigo && random.percent(20);
    shape.collation = weighted<std::string>(random, {{20, "utf8mb4_general_ci"},
                                                     {20, "latin1_swedish_ci"},
                                                     {15, "utf8mb4_bin"},
                                                     {10, "latin1_bin"},
                                                     {10, "utf8mb4_unicode_ci"},
                                                     {4, "utf8mb4_nopad_bin"}});
    shape.indexOnCodigo = shape.key != KeyShape::PrimaryCodigo && random.percent(30);
    shape.padCharMode = random.percent(15);
    shape.engine = weighted<std::string>(random, {{70, "InnoDB"}, {15, "MyISAM"}, {15, "Aria"}});

    // Few codes make twins and rows sharing a code; a key on Codigo alone takes one row a code.
    const auto rowCount = static_cast<int>(random.between(4, 12));
    const bool oneRowACode = shape.key == KeyShape::PrimaryCodigo ||
                             (shape.key == KeyShape::UniqueNotNull && !shape.compositeUnique);
    // With one row a code, 12 rows get 14 codes to draw from; otherwise 2 to 6 codes are shared.
    // The pool itself may hold the same code twice.
    const auto codeCount = oneRowACode ? rowCount + 2 : random.between(2, 6);
    for (std::int64_t i = 0; i < codeCount; ++i) {
        table.codes.push_back(makeCode(random, shape));
    }
    // Twins are frequent where the key can accept identical rows, for UniqueOverNullable when a
    // key column is NULL. Elsewhere the server refuses exact copies, so they stay rare.
    const int twinChance = shape.key == KeyShape::None || shape.key == KeyShape::IdentityOnly ||
                                   shape.key == KeyShape::UniqueOverNullable
                               ? 25
                               : 5;
    for (int rid = 1; rid <= rowCount; ++rid) {
        // The first row has nothing to copy. Later ones can pick from 1 to rid - 1 because the
        // loop fills the numbers without gaps.
        if (rid > 1 && random.percent(twinChance)) {
            // A twin: the same code, branch and barcode as an earlier row; now and then with a
            // barcode of its own (a near-placeholder, say).
            table.rows[rid] = table.rows[static_cast<int>(random.between(1, rid - 1))];
            if (random.percent(25)) {
                table.rows[rid].barcode = makeBarcode(random, table, table.rows[rid].codigo);
            }
        } else {
            table.rows[rid] = makeProduct(random, table);
        }
    }
    return table;
}

// The code comes first because the branch and the barcode may be derived from it. `table.codes`
// must not be empty.
Product makeProduct(Random& random, const TrialTable& table) {
    Product product;
    product.codigo = random.pick(table.codes);
    product.filial = makeBranch(random, table, product.codigo);
    product.barcode = makeBarcode(random, table, product.codigo);
    return product;
}

std::optional<std::string> makeBarcode(Random& random, const TrialTable& table,
                                       std::optional<std::int64_t> ownCode) {
    const TableShape& shape = table.shape;
    const std::string placeholder = kPlaceholder;
    // Draws again until a value suits the table. The loop ends because the plain placeholder, at
    // 45 in 100, fits each of the widths drawn.
    for (;;) {
        std::optional<std::string> value;
        const int roll = static_cast<int>(random.below(100));
        if (roll < 45) {
            value = placeholder;
        } else if (roll < 55) {
            // At width 13 these are too long and are drawn again; at width 14 only a single blank
            // fits.
            value = placeholder + std::string(static_cast<std::size_t>(random.between(1, 3)), ' ');
        } else if (roll < 59) {
            value = placeholder.substr(1);  // twelve zeros
        } else if (roll < 63) {
            value = placeholder + (random.percent(50) ? "0" : "X");
        } else if (roll < 78) {
            // A barcode another product will want, now and then with a trailing blank.
            const auto code = random.pick(table.codes);
            // NULL and negative codes have no barcode to borrow.
            if (!code || *code < 0) {
                continue;
            }
            value = testing::barcodeOf(*code) + (random.percent(25) ? " " : "");
        } else if (roll < 84) {
            if (!ownCode || *ownCode < 0) {
                continue;
            }
            value = testing::barcodeOf(*ownCode);
        } else if (roll < 88) {
            // Three digits and ten more make 13, with the last one random instead of computed as a
            // check digit.
            value = "789" + std::to_string(random.between(1000000000, 9999999999));
        } else if (roll < 92) {
            if (!shape.fullWidthDigitsEqual()) {
                continue;
            }
            // Full-width digits the server takes for ASCII ones: the placeholder, or a barcode
            // another product will want, with one or more of its digits full-width.
            const auto code = random.pick(table.codes);
            std::string ascii =
                random.percent(50) || !code || *code < 0 ? placeholder : testing::barcodeOf(*code);
            std::string wide;
            const bool all = random.percent(20);
            const auto one = static_cast<std::size_t>(random.below(ascii.size()));
            for (std::size_t i = 0; i < ascii.size(); ++i) {
                // Either the whole text is widened or just the digit at `one`.
                if (all || i == one) {
                    wide += "\xEF\xBC";
                    // The inverse of asciiDigits: '7' becomes EF BC 97.
                    wide += static_cast<char>(0x90 + (ascii[i] - '0'));
                } else {
                    wide += ascii[i];
                }
            }
            value = wide;
        } else if (roll < 97) {
            // Where NULL is allowed, `value` stays unset and is returned as NULL.
            if (!shape.barcodeNullable) {
                continue;
            }
        } else {
            value = "";
        }
        // Measured in characters, since full-width digits would look too long in bytes.
        if (!value || characters(*value) <= static_cast<std::size_t>(shape.width)) {
            return value;
        }
    }
}

// Replaces any existing produto, so the earlier contents are lost.
TableState createProduto(AdminSession& admin, const TrialTable& table) {
    admin.execute("DROP TABLE IF EXISTS produto");
    admin.execute(table.shape.createStatement());
    for (const auto& [rid, product] : table.rows) {
        const std::string insert =
            "INSERT INTO produto (rid, Codigo, Filial, CodigoBarra) VALUES (" +
            std::to_string(rid) + ", " + sqlLiteral(product.codigo) + ", " +
            sqlLiteral(product.filial) + ", " + sqlLiteral(product.barcode) + ")";
        const unsigned int error = admin.tryExecute(insert);
        if (error != 0 && error != 1062) {  // a unique index refusing a row leaves it out
            // Any other refusal means that the plan and the table disagree, so the case ends
            // instead of running with a row missing.
            throw std::runtime_error("the trial's row was refused (error " + std::to_string(error) +
                                     "): " + insert);
        }
    }
    // Read back instead of copied from the plan: refused rows are absent, and a CHAR column may
    // return a barcode without its trailing blanks.
    return readProduto(admin);
}

TableState readProduto(AdminSession& admin) {
    TableState state;
    for (const testing::Row& row :
         admin.rows("SELECT rid, Codigo, Filial, CodigoBarra FROM produto ORDER BY rid")) {
        // rid is NOT NULL, so it is read unguarded; the other columns may be NULL and stay
        // optional.
        state[std::stoi(*row[0])] = {integerOrNull(row[1]), integerOrNull(row[2]), row[3]};
    }
    return state;
}

// NULL goes unquoted, which keeps it apart from text. A value containing a quote would break the
// statement, so new kinds of barcode must avoid one.
std::string sqlLiteral(const std::optional<std::string>& text) {
    // The trial's values are digits, blanks and letters: nothing to escape.
    return text ? "'" + *text + "'" : "NULL";
}

std::string sqlLiteral(const std::optional<std::int64_t>& number) {
    return number ? std::to_string(*number) : "NULL";
}

std::string describe(const std::optional<std::string>& barcode) {
    return sqlLiteral(barcode);
}

// Uses the same literals as the INSERT: code 17 without branch or barcode reads "(17, NULL,
// NULL)".
std::string describe(const Product& product) {
    return "(" + sqlLiteral(product.codigo) + ", " + sqlLiteral(product.filial) + ", " +
           describe(product.barcode) + ")";
}

}  // namespace codbarras::trial
