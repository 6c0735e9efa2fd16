#include "fill/FillRun.h"

#include "barcode/Ean13.h"
#include "db/Connection.h"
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

}  // namespace

FillSummary fillBarcodes(Table& produto, const IntegerField& codigo, const IntegerField& filial,
                         StringField& codigoBarra, FillMode mode, FillObserver* observer) {
    FillSummary summary;
    produto.open();
    produto.first();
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
        std::string barcode;
        if (mode == FillMode::DryRun) {
            const std::string base = barcodeBase(code);
            barcode = base + ean13CheckDigit(base);
        } else {
            produto.edit();
            codigoBarra.setAsString(barcodeBase(code));
            const std::string base = codigoBarra.asString();
            codigoBarra.setAsString(base + ean13CheckDigit(base));
            barcode = codigoBarra.asString();
        }
        // Read before the move, which leaves the row; only a watcher needs the branch.
        const std::optional<std::int64_t> branch =
            observer != nullptr ? valueOf(filial) : std::nullopt;
        produto.next();  // writes the change, unless this is a dry run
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
