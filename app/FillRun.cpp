/*
 * Connects from the settings file, then walks the table and gives a barcode to the rows that hold
 * the placeholder and a code of zero or more. The fields read the table's current row, so each
 * next() changes what they return. A barcode is barcodeBase followed by the result of DefineEAN13.
 * The caller connects first; fillBarcodes then opens the table and returns the counts that
 * closingMessage puts into words.
 */
#include "FillRun.h"

#include "Connection.h"
#include "DefineEAN13.h"
#include "Fields.h"
#include "SettingsFile.h"
#include "Table.h"

namespace codbarras {

void connectWithSettingsFile(Connection& database) {
    SettingsFile file(settingsFilePath());
    int lineNumber = 0;
    // Position alone tells the values apart, and the first empty one ends the reading; the
    // connection is then tried with what was set.
    for (std::string value = file.readLine(); !value.empty(); value = file.readLine()) {
        switch (++lineNumber) {
            case 1:
                database.setDatabase(value);
                break;
            case 2:
                database.setHost(value);
                break;
            case 3:
                database.setLogin(value);
                break;
            case 4:
                database.setPassword(value);
                break;
            default:
                break;  // read and ignored
        }
    }
    database.setConnected(true);
    file.close();
}

// Pads a short code to 11 digits behind a 7: 42 gives 700000000042, the 12 digits that precede an
// EAN-13 check digit. The caller keeps negative codes out, as their minus sign would land among
// the digits.
std::string barcodeBase(std::int64_t code) {
    std::string digits = std::to_string(code);
    if (digits.size() < 11) {
        digits.insert(0, 11 - digits.size(), '0');
    }
    return "7" + digits;
}

namespace {

bool waitsForBarcode(const StringField& codigoBarra) {
    return codigoBarra.asString() == kPlaceholderBarcode;
}

// Keeps a NULL apart from a real 0.
std::optional<std::int64_t> valueOf(const IntegerField& field) {
    return field.isNull() ? std::nullopt : std::optional<std::int64_t>(field.asInteger());
}

// A walk that only reads, for the count a progress display needs.
std::uint64_t countRowsToWrite(Table& produto, const IntegerField& codigo,
                               const StringField& codigoBarra) {
    std::uint64_t count = 0;
    for (produto.first(); !produto.eof(); produto.next()) {
        // The same two tests as in fillBarcodes, so the total agrees with the rows it goes on to
        // write.
        count += waitsForBarcode(codigoBarra) && codigo.asInteger() >= 0 ? 1 : 0;
    }
    produto.first();
    return count;
}

}  // namespace

FillSummary fillBarcodes(Table& produto, const IntegerField& codigo, const IntegerField& filial,
                         StringField& codigoBarra, FillMode mode, FillObserver* observer) {
    FillSummary summary;
    produto.open();
    produto.first();
    // Without an observer the extra walk is spared.
    if (observer != nullptr) {
        observer->rowsToWrite(countRowsToWrite(produto, codigo, codigoBarra));
    }
    while (!produto.eof()) {
        std::string barcode;
        if (waitsForBarcode(codigoBarra)) {
            const std::int64_t code = codigo.asInteger();
            if (code < 0) {
                ++summary.negativeCodes;
            } else if (mode == FillMode::DryRun) {
                // Built in a local string, so the row is never put into edit mode.
                const std::string base = barcodeBase(code);
                barcode = base + DefineEAN13(base);
            } else {
                produto.edit();
                codigoBarra.setAsString(barcodeBase(code));
                // Read back from the field, so the check digit is computed on the text the field
                // really holds.
                const std::string base = codigoBarra.asString();
                codigoBarra.setAsString(base + DefineEAN13(base));
                barcode = codigoBarra.asString();
            }
        }
        // Still empty when the row has another barcode or a negative code.
        if (barcode.empty()) {
            produto.next();
            continue;
        }
        // Taken before next(), after which the fields show the following row.
        const std::int64_t code = codigo.asInteger();
        const std::optional<std::int64_t> branch = valueOf(filial);
        produto.next();  // writes the change, unless this is a dry run
        // If next() throws, the row is neither counted nor reported.
        ++summary.written;
        if (observer != nullptr) {
            observer->rowWritten(code, branch, barcode);
        }
    }
    return summary;
}

std::string closingMessage(const FillSummary& summary) {
    std::string message = "Acabou";
    if (summary.negativeCodes > 0) {
        message += "\nProdutos com código negativo sem código de barras: " +
                   std::to_string(summary.negativeCodes);
    }
    return message;
}

}  // namespace codbarras
