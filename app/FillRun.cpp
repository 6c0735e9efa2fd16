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

FillSummary fillBarcodes(Table& produto, const IntegerField& codigo, StringField& codigoBarra) {
    FillSummary summary;
    produto.open();
    produto.first();
    while (!produto.eof()) {
        if (codigoBarra.asString() == kPlaceholderBarcode) {
            const std::int64_t code = codigo.asInteger();
            if (code < 0) {
                ++summary.negativeCodes;
            } else {
                produto.edit();
                codigoBarra.setAsString(barcodeBase(code));
                const std::string base = codigoBarra.asString();
                codigoBarra.setAsString(base + DefineEAN13(base));
            }
        }
        const bool writes = produto.modified();
        produto.next();
        if (writes) {
            ++summary.written;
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
