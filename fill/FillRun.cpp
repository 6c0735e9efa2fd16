#include "fill/FillRun.h"

#include <unordered_map>

#include "barcode/ProductBarcode.h"
#include "db/Connection.h"
#include "db/Errors.h"
#include "db/Fields.h"
#include "db/ServerWait.h"
#include "db/Table.h"
#include "fill/BarcodeWrites.h"
#include "fill/SettingsFile.h"
#include "fill/WaitingTwins.h"

namespace codbarras {

void readSettingsValues(SettingsFile& file,
                        const std::function<void(int line, const std::string& value)>& take) {
    int lineNumber = 0;
    for (std::string value = file.readLine(); !value.empty(); value = file.readLine()) {
        take(++lineNumber, value);
    }
}

void applySetting(Connection& database, int line, const std::string& value) {
    switch (line) {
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

void connectWithSettingsFile(Connection& database) {
    SettingsFile file(settingsFilePath());
    readSettingsValues(
        file, [&](int line, const std::string& value) { applySetting(database, line, value); });
    database.setConnected(true);
    file.close();
}

namespace {

std::optional<std::int64_t> valueOf(const IntegerField& field) {
    return field.isNull() ? std::nullopt : std::optional<std::int64_t>(field.asInteger());
}

std::string productName(std::optional<std::int64_t> code) {
    return code ? "product " + std::to_string(*code) : "a product without a code";
}

// What the walk must know of the whole table before its first write.
struct Survey {
    std::uint64_t toWrite = 0;
    // For each code whose barcode a row of another code already holds, that row's code. Only
    // such codes are kept, so memory follows them, not the table.
    std::unordered_map<std::int64_t, std::optional<std::int64_t>> heldElsewhere;
    WaitingTwins twins;
};

// The rows that wait and have a code a barcode can be made of.
std::optional<std::int64_t> waitingCode(const DatabaseComponents& components) {
    if (!isPlaceholder(components.codigoBarra.asString())) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> code = valueOf(components.codigo);
    return code && *code >= 0 ? code : std::nullopt;
}

// Walks the snapshot and writes nothing; the table stands at its first row after. Without a
// key, a second walk counts the rows that may be identical twins.
Survey survey(DatabaseComponents& components) {
    Table& produto = components.produto;
    Survey found;
    const bool twinsPossible = !produto.keyFromIndex();
    ServerWaiter& waiter = serverWaiter();
    for (produto.first(); !produto.eof(); produto.next(), waiter.betweenRows()) {
        const std::optional<std::int64_t> code = valueOf(components.codigo);
        const std::string_view stored = components.codigoBarra.asString();
        if (isPlaceholder(stored)) {
            if (code && *code >= 0) {
                ++found.toWrite;
                if (twinsPossible) {
                    found.twins.add(*code, valueOf(components.filial));
                }
            }
        } else if (const auto owner = codeOfBarcode(stored); owner && owner != code) {
            found.heldElsewhere.try_emplace(*owner, code);
        }
    }
    if (found.twins.sealDigests()) {
        for (produto.first(); !produto.eof(); produto.next(), waiter.betweenRows()) {
            if (const auto code = waitingCode(components)) {
                found.twins.count(*code, valueOf(components.filial),
                                  components.codigoBarra.asString());
            }
        }
    }
    found.twins.seal();
    produto.first();
    return found;
}

}  // namespace

void fillBarcodes(DatabaseComponents& components, FillMode mode, FillObserver* observer,
                  FillSummary& summary) {
    Table& produto = components.produto;
    const IntegerField& codigo = components.codigo;
    const StringField& codigoBarra = components.codigoBarra;
    produto.setSourceField(codigo);
    produto.open();
    Survey found = survey(components);
    if (observer != nullptr) {
        observer->rowsToWrite(found.toWrite);
    }
    BarcodeWrites writes(produto, components.session, observer, summary);
    ServerWaiter& waiter = serverWaiter();
    // Every row boundary is a place where the run may stop: no UPDATE waits there, and those
    // added to the batch but not yet sent are never sent.
    for (; !produto.eof(); produto.next(), waiter.betweenRows()) {
        if (!isPlaceholder(codigoBarra.asString())) {
            continue;
        }
        const std::optional<std::int64_t> maybeCode = valueOf(codigo);
        if (!maybeCode || *maybeCode < 0) {
            ++(maybeCode ? summary.negativeCodes : summary.missingCodes);
            continue;
        }
        const std::int64_t code = *maybeCode;
        // Only a watcher or a group of twins needs the branch: the common walk does not read it.
        const std::optional<std::int64_t> branch =
            observer != nullptr || !found.twins.empty() ? valueOf(components.filial) : std::nullopt;
        if (!found.twins.firstOfGroup(code, branch)) {
            continue;  // the UPDATE of its identical twin wrote it, and counted it
        }
        const std::string barcode = barcodeOf(code);
        // A barcode the column cannot hold is never sent: the server would store something
        // else (or nothing) in place of the placeholder.
        if (!codigoBarra.columnHolds(barcode)) {
            throw DatabaseError(produto.componentName() + ": Field '" + codigoBarra.fieldName() +
                                "' cannot hold barcode " + barcode + " of product " +
                                std::to_string(code));
        }
        // Nor one another product holds: the till could no longer tell the two apart.
        if (const auto holder = found.heldElsewhere.find(code);
            holder != found.heldElsewhere.end()) {
            throw DatabaseError(produto.componentName() + ": Barcode " + barcode + " of product " +
                                std::to_string(code) + " is already held by " +
                                productName(holder->second));
        }
        const std::uint64_t rows = found.twins.groupSize(code, branch);
        if (mode == FillMode::DryRun) {
            summary.written += rows;
            for (std::uint64_t i = 0; observer != nullptr && i < rows; ++i) {
                observer->rowWritten(code, branch, barcode);
            }
            continue;
        }
        writes.add(codigoBarra, code, branch, barcode, rows,
                   found.twins.storedValues(code, branch));
        if (writes.full()) {
            writes.send();
        }
    }
    writes.send();
}

void BothObservers::rowsToWrite(std::uint64_t count) {
    for (FillObserver* observer : {first_, second_}) {
        if (observer != nullptr) {
            observer->rowsToWrite(count);
        }
    }
}

void BothObservers::rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                               const std::string& barcode) {
    for (FillObserver* observer : {first_, second_}) {
        if (observer != nullptr) {
            observer->rowWritten(codigo, filial, barcode);
        }
    }
}

void BothObservers::rowMaybeWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                                    const std::string& barcode) {
    for (FillObserver* observer : {first_, second_}) {
        if (observer != nullptr) {
            observer->rowMaybeWritten(codigo, filial, barcode);
        }
    }
}

void BothObservers::answersRead() {
    for (FillObserver* observer : {first_, second_}) {
        if (observer != nullptr) {
            observer->answersRead();
        }
    }
}

std::string passedOverNotice(const FillSummary& summary) {
    std::string notice;
    const auto line = [&](std::uint64_t count, const char* what) {
        if (count > 0) {
            notice.append(notice.empty() ? "" : "\n")
                .append("Produtos com código ")
                .append(what)
                .append(" sem código de barras: ")
                .append(std::to_string(count));
        }
    };
    line(summary.negativeCodes, "negativo");
    line(summary.missingCodes, "nulo");
    return notice;
}

std::string closingMessage(const FillSummary& summary) {
    const std::string notice = passedOverNotice(summary);
    return notice.empty() ? "Acabou" : "Acabou\n" + notice;
}

std::string headlessClosingMessage(const FillSummary& summary) {
    const std::string notice = passedOverNotice(summary);
    return "Acabou\nCódigos de barras gravados: " + std::to_string(summary.written) +
           (notice.empty() ? "" : "\n" + notice);
}

}  // namespace codbarras
