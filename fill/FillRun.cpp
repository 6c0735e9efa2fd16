#include "fill/FillRun.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "barcode/Ean13.h"
#include "db/Connection.h"
#include "db/Errors.h"
#include "db/Fields.h"
#include "db/ServerWait.h"
#include "db/Table.h"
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

std::string barcodeBase(std::int64_t code) {
    std::string digits = std::to_string(code);
    if (digits.size() < 11) {
        digits.insert(0, 11 - digits.size(), '0');
    }
    return "7" + digits;
}

namespace {

std::string barcodeOf(std::int64_t code) {
    const std::string base = barcodeBase(code);
    return base + ean13CheckDigit(base);
}

// The code a barcode was made from, when it is one the program makes: "7", the code as
// eleven digits and the check digit. Trailing blanks do not count, as the server's comparison
// of texts ignores them.
std::optional<std::int64_t> codeOfBarcode(std::string_view text) {
    text = withoutTrailingBlanks(text);
    if (text.size() != 13 || text.front() != '7') {
        return std::nullopt;
    }
    std::int64_t code = 0;
    const char* digits = text.data() + 1;
    const auto [stop, error] = std::from_chars(digits, digits + 11, code);
    if (error != std::errc() || stop != digits + 11 || code < 0 || barcodeOf(code) != text) {
        return std::nullopt;
    }
    return code;
}

bool waitsForBarcode(const StringField& codigoBarra) {
    return codigoBarra.asString() == kPlaceholderBarcode;
}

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

// One walk over the snapshot, which writes nothing; the table stands at its first row after.
Survey survey(DatabaseComponents& components) {
    Table& produto = components.produto;
    Survey found;
    const bool twinsPossible = !produto.keyFromIndex();
    ServerWaiter& waiter = serverWaiter();
    for (produto.first(); !produto.eof(); produto.next(), waiter.betweenRows()) {
        const std::optional<std::int64_t> code = valueOf(components.codigo);
        if (waitsForBarcode(components.codigoBarra)) {
            if (code && *code >= 0) {
                ++found.toWrite;
                if (twinsPossible) {
                    found.twins.add(*code, valueOf(components.filial));
                }
            }
            continue;
        }
        if (const auto owner = codeOfBarcode(components.codigoBarra.asString());
            owner && owner != code) {
            found.heldElsewhere.try_emplace(*owner, code);
        }
    }
    found.twins.seal();
    produto.first();
    return found;
}

// Every row such an UPDATE changed holds the barcode of its own code, which its WHERE names.
DatabaseError severalRows(const Table& produto, std::int64_t code, std::uint64_t rows,
                          const std::string& why) {
    return DatabaseError(produto.componentName() + ": The UPDATE for product " +
                         std::to_string(code) + " changed " + std::to_string(rows) + " rows, " +
                         why);
}

// Leaves the current row by `move`, which writes its pending change first; an UPDATE the
// server answered with warnings, or that changed rows its key does not name, is reported with
// the product it was for.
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
    } catch (const SeveralRowsChanged& several) {
        throw severalRows(produto, code, several.rows(),
                          "where its key names one: the table changed during the run");
    }
}

// A change the server refused at the last press, written first with the table's structure as
// it is now; when that no longer fits, the change is dropped and the press says so.
void writeCarriedChange(DatabaseComponents& components, FillObserver* observer,
                        FillSummary& summary) {
    Table& produto = components.produto;
    const std::int64_t code = components.codigo.asInteger();
    const std::optional<std::int64_t> branch = valueOf(components.filial);
    const std::string barcode = components.codigoBarra.asString();
    const std::string change = "barcode " + barcode + " of product " + std::to_string(code) +
                               ", waiting since the last press";
    try {
        produto.open();
    } catch (const DatabaseError& error) {
        if (produto.active()) {
            throw;  // the session was lost: the change goes with the table
        }
        throw DatabaseError(std::string(error.what()) + "; " + change + ", is dropped",
                            error.code());
    }
    if (!components.codigoBarra.columnHolds(barcode)) {
        produto.close();
        throw DatabaseError(produto.componentName() + ": Field '" +
                            components.codigoBarra.fieldName() + "' cannot hold " + change +
                            "; it is dropped");
    }
    moveOn(produto, components.codigo, components.codigoBarra, [&] { produto.first(); });
    ++summary.written;
    if (observer != nullptr) {
        observer->rowWritten(code, branch, barcode);
    }
}

}  // namespace

void fillBarcodes(DatabaseComponents& components, FillMode mode, FillObserver* observer,
                  FillSummary& summary) {
    Table& produto = components.produto;
    const IntegerField& codigo = components.codigo;
    StringField& codigoBarra = components.codigoBarra;
    produto.setSourceField(codigo);
    // Every press reads the table as it is now; an open table is kept only to write a change
    // that the server refused at the last press. A dry run writes nothing, not even that.
    const bool carried = mode == FillMode::Write && produto.modified();
    if (carried) {
        writeCarriedChange(components, observer, summary);
    } else {
        produto.close();
        produto.open();
    }
    Survey found = survey(components);
    if (observer != nullptr) {
        observer->rowsToWrite(found.toWrite + (carried ? 1 : 0));
    }
    ServerWaiter& waiter = serverWaiter();
    // Every row boundary is a place where the run may stop: nothing is pending there.
    for (; !produto.eof(); waiter.betweenRows()) {
        if (!waitsForBarcode(codigoBarra)) {
            produto.next();
            continue;
        }
        const std::optional<std::int64_t> maybeCode = valueOf(codigo);
        if (!maybeCode || *maybeCode < 0) {
            ++(maybeCode ? summary.negativeCodes : summary.missingCodes);
            produto.next();
            continue;
        }
        const std::int64_t code = *maybeCode;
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
        // Only a watcher or a group of twins needs the branch: the common walk does not read it.
        const std::optional<std::int64_t> branch =
            observer != nullptr || !found.twins.empty() ? valueOf(components.filial) : std::nullopt;
        if (mode == FillMode::Write) {
            produto.edit();
            codigoBarra.setAsString(barcodeBase(code));
            const std::string fieldBase = codigoBarra.asString();
            codigoBarra.setAsString(fieldBase + ean13CheckDigit(fieldBase));
            if (found.twins.reach(code, branch)) {
                // The UPDATE of an identical row without a key wrote this one too.
                produto.takeAsWritten();
                produto.next();
            } else {
                moveOn(produto, codigo, codigoBarra, [&] { produto.next(); });
                if (!found.twins.wroteTogether(code, branch, produto.lastWriteRows())) {
                    produto.close();
                    throw severalRows(produto, code, produto.lastWriteRows(),
                                      "more than its identical rows still waiting");
                }
            }
        } else {
            produto.next();
        }
        ++summary.written;
        if (observer != nullptr) {
            observer->rowWritten(code, branch, barcode);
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

}  // namespace codbarras
