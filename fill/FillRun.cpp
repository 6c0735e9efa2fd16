#include "fill/FillRun.h"

#include "barcode/Ean13.h"
#include "db/Connection.h"
#include "db/Errors.h"
#include "db/Fields.h"
#include "db/ServerWait.h"
#include "db/Table.h"
#include "fill/SettingsFile.h"

namespace codbarras {

void connectWithSettingsFile(Connection& database) {
    SettingsFile file(settingsFilePath());
    int lineNumber = 0;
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

std::optional<std::int64_t> valueOf(const IntegerField& field) {
    return field.isNull() ? std::nullopt : std::optional<std::int64_t>(field.asInteger());
}

// A walk that only reads, for the count a progress display needs.
std::uint64_t countRowsToWrite(Table& produto, const IntegerField& codigo,
                               const StringField& codigoBarra) {
    std::uint64_t count = 0;
    for (produto.first(); !produto.eof(); produto.next()) {
        count += waitsForBarcode(codigoBarra) && codigo.asInteger() >= 0 ? 1 : 0;
    }
    produto.first();
    return count;
}

// Leaves the current row by `move`, which writes its pending change first; an UPDATE the server
// answered with warnings is reported with the product it was for.
template <typename Move>
void moveOn(Table& produto, const IntegerField& codigo, const StringField& codigoBarra, Move move) {
    if (!produto.modified()) {
        move();
        return;
    }
    const std::int64_t code = codigo.asInteger();
    const std::string barcode = codigoBarra.asString();
    try {
        move();
    } catch (const WriteWarning& warning) {
        throw DatabaseError(produto.componentName() + ": Barcode " + barcode + " of product " +
                            std::to_string(code) +
                            " was stored with a warning: " + warning.warnings());
    }
}

}  // namespace

FillSummary fillBarcodes(Table& produto, const IntegerField& codigo, const IntegerField& filial,
                         StringField& codigoBarra, FillMode mode, FillObserver* observer) {
    FillSummary summary;
    // Every press reads the table as it is now; an open table is kept only to write a change
    // that the server refused at the last press.
    if (!produto.modified()) {
        produto.close();
    }
    produto.open();
    moveOn(produto, codigo, codigoBarra, [&] { produto.first(); });
    if (observer != nullptr) {
        observer->rowsToWrite(countRowsToWrite(produto, codigo, codigoBarra));
    }
    ServerWaiter& waiter = serverWaiter();
    // Every row boundary is a place where the run may stop: nothing is pending there.
    for (; !produto.eof(); waiter.betweenRows()) {
        if (!waitsForBarcode(codigoBarra)) {
            produto.next();
            continue;
        }
        const std::int64_t code = codigo.asInteger();
        if (code < 0) {
            ++summary.negativeCodes;
            produto.next();
            continue;
        }
        const std::string base = barcodeBase(code);
        std::string barcode = base + ean13CheckDigit(base);
        // A barcode the column cannot hold is never sent: the server would store something
        // else (or nothing) in place of the placeholder.
        if (!codigoBarra.columnHolds(barcode)) {
            throw DatabaseError(produto.componentName() + ": Field '" + codigoBarra.fieldName() +
                                "' cannot hold barcode " + barcode + " of product " +
                                std::to_string(code));
        }
        if (mode == FillMode::Write) {
            produto.edit();
            codigoBarra.setAsString(barcodeBase(code));
            const std::string fieldBase = codigoBarra.asString();
            codigoBarra.setAsString(fieldBase + ean13CheckDigit(fieldBase));
            barcode = codigoBarra.asString();
        }
        // Read before the move, which leaves the row; only a watcher needs the branch.
        const std::optional<std::int64_t> branch =
            observer != nullptr ? valueOf(filial) : std::nullopt;
        // Writes the change, unless this is a dry run.
        moveOn(produto, codigo, codigoBarra, [&] { produto.next(); });
        ++summary.written;
        if (observer != nullptr) {
            observer->rowWritten(code, branch, barcode);
        }
    }
    return summary;
}

std::string negativeCodesNotice(const FillSummary& summary) {
    if (summary.negativeCodes == 0) {
        return "";
    }
    return "Produtos com código negativo sem código de barras: " +
           std::to_string(summary.negativeCodes);
}

std::string closingMessage(const FillSummary& summary) {
    const std::string notice = negativeCodesNotice(summary);
    return notice.empty() ? "Acabou" : "Acabou\n" + notice;
}

}  // namespace codbarras
