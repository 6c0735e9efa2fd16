#include "fill/FillRun.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <unordered_map>

#include "barcode/ProductBarcode.h"
#include "db/Connection.h"
#include "db/Errors.h"
#include "db/Fields.h"
#include "db/ResultStream.h"
#include "db/ServerWait.h"
#include "db/Session.h"
#include "db/Table.h"
#include "db/WriteTerms.h"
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

// What a row is to the fill, decided here alone.
struct RowState {
    enum class Kind {
        Done,          // it holds something other than the placeholder
        NoCode,        // waiting, without a code: passed over
        NegativeCode,  // waiting, with a code no barcode can be made of: passed over
        Waits,         // waiting for the barcode of `code`
    };
    Kind kind = Kind::Done;
    std::int64_t code = 0;
};

// The row's barcode as the table stores it.
std::string_view storedBarcode(const DatabaseComponents& components) {
    return components.produto.asStored(components.codigoBarra, components.codigoBarra.asString());
}

RowState stateOf(const DatabaseComponents& components, const Placeholder& placeholder) {
    if (!placeholder.heldBy(storedBarcode(components))) {
        return {};
    }
    const std::optional<std::int64_t> code = valueOf(components.codigo);
    if (!code) {
        return {RowState::Kind::NoCode};
    }
    return *code < 0 ? RowState{RowState::Kind::NegativeCode}
                     : RowState{RowState::Kind::Waits, *code};
}

// What the walk must know of the whole table before its first write.
struct Survey {
    Placeholder placeholder;
    std::uint64_t toWrite = 0;
    // For each code whose barcode a row of another code already holds, that row's code. Only
    // such codes are kept, so memory follows them, not the table.
    std::unordered_map<std::int64_t, std::optional<std::int64_t>> heldElsewhere;
    WaitingTwins twins;
};

std::optional<std::int64_t> codeFromText(const std::optional<std::string>& text) {
    std::int64_t code = 0;
    if (!text ||
        std::from_chars(text->data(), text->data() + text->size(), code).ec != std::errc()) {
        return std::nullopt;
    }
    return code;
}

// Walks the snapshot and writes nothing; the table stands at its first row after. Values whose
// comparison only the server can make send it two questions, and only then: which of them are
// the placeholder, and which rows hold the barcode of a waiting product (`mostBytes` bounds
// each question). Without a key, a second walk counts the rows that may be identical twins.
Survey survey(DatabaseComponents& components, std::size_t mostBytes) {
    Table& produto = components.produto;
    Survey found;
    ServerWaiter& waiter = serverWaiter();
    bool serverCompares = false;
    for (produto.first(); !serverCompares && !produto.eof(); produto.next(), waiter.betweenRows()) {
        serverCompares = comparedByTheServer(storedBarcode(components));
    }
    if (serverCompares) {
        found.placeholder =
            Placeholder(produto.valuesEqualTo(components.codigoBarra, kPlaceholderBarcode));
    }
    std::vector<std::int64_t> waitingCodes;  // only for the server's question
    const bool twinsPossible = !produto.keyFromIndex();
    for (produto.first(); !produto.eof(); produto.next(), waiter.betweenRows()) {
        const RowState row = stateOf(components, found.placeholder);
        if (row.kind == RowState::Kind::Waits) {
            ++found.toWrite;
            if (twinsPossible) {
                found.twins.add(row.code, valueOf(components.filial));
            }
            if (serverCompares) {
                waitingCodes.push_back(row.code);
            }
        } else if (row.kind == RowState::Kind::Done) {
            const std::optional<std::int64_t> code = valueOf(components.codigo);
            if (const auto owner = codeOfBarcode(storedBarcode(components));
                owner && owner != code) {
                found.heldElsewhere.try_emplace(*owner, code);
            }
        }
    }
    if (!waitingCodes.empty()) {
        std::sort(waitingCodes.begin(), waitingCodes.end());
        waitingCodes.erase(std::unique(waitingCodes.begin(), waitingCodes.end()),
                           waitingCodes.end());
        std::vector<std::string> barcodes;
        barcodes.reserve(waitingCodes.size());
        for (const std::int64_t code : waitingCodes) {
            barcodes.push_back(barcodeOf(code));
        }
        for (const Table::Holder& holder :
             produto.rowsHolding(components.codigoBarra, components.codigo, barcodes, mostBytes)) {
            const std::int64_t owner = waitingCodes[holder.value];
            if (const auto code = codeFromText(holder.other); code != owner) {
                found.heldElsewhere.try_emplace(owner, code);
            }
        }
    }
    if (found.twins.sealDigests()) {
        for (produto.first(); !produto.eof(); produto.next(), waiter.betweenRows()) {
            if (const RowState row = stateOf(components, found.placeholder);
                row.kind == RowState::Kind::Waits) {
                found.twins.count(row.code, valueOf(components.filial));
            }
        }
    }
    found.twins.seal();
    produto.first();
    return found;
}

// With autocommit off, the reads open a transaction that no batch may end (nothing is
// written, a stop comes first, the table takes no transactions). Left open, its snapshot would
// blind the next press on the kept session to what other sessions changed since, and its lock
// on the table's structure would hold back the shop's ALTER TABLE while the window sits idle.
// It is rolled back as the press ends, whichever way: every batch was committed or rolled back
// already, so only reads are left in it. A session given up ends it anyway.
class ReadTransactionEnd {
public:
    explicit ReadTransactionEnd(Session& session) : session_(session) {}
    ReadTransactionEnd(const ReadTransactionEnd&) = delete;
    ReadTransactionEnd& operator=(const ReadTransactionEnd&) = delete;
    ~ReadTransactionEnd() {
        try {
            if (session_.isOpen() && session_.inTransaction() &&
                serverWaiter().answersMayStillCome()) {
                const ServerWaiter::AwaitingAnswers awaiting(serverWaiter());
                session_.execute("ROLLBACK");
            }
        } catch (...) {
            // A stop or a lost session: the server ends the transaction with the session.
        }
    }

private:
    Session& session_;
};

// The current row's other values, copied: its write outlives the row.
OtherValues otherValuesOf(const Table& produto) {
    OtherValues others;
    for (const auto& value : produto.otherValues()) {
        others.push_back(value ? std::optional<std::string>(*value) : std::nullopt);
    }
    return others;
}

// Every row boundary is a place where the run may stop: no UPDATE waits there, and those
// added to the batch but not yet sent are never sent. Without `writes`, a dry run: each row
// that would be written is counted and told to the observer.
void walk(DatabaseComponents& components, Survey& found, FillObserver* observer,
          FillSummary& summary, BarcodeWrites* writes) {
    Table& produto = components.produto;
    const StringField& codigoBarra = components.codigoBarra;
    ServerWaiter& waiter = serverWaiter();
    // A stop decided before a write: what the batch holds goes first.
    const auto stopBefore = [&](const DatabaseError& error) {
        if (writes != nullptr) {
            writes->stopBefore(error);
        }
        throw error;
    };
    for (; !produto.eof(); produto.next(), waiter.betweenRows()) {
        const RowState row = stateOf(components, found.placeholder);
        if (row.kind != RowState::Kind::Waits) {
            summary.negativeCodes += row.kind == RowState::Kind::NegativeCode ? 1 : 0;
            summary.missingCodes += row.kind == RowState::Kind::NoCode ? 1 : 0;
            continue;
        }
        const std::int64_t code = row.code;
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
            stopBefore(DatabaseError(produto.componentName() + ": Field '" +
                                     codigoBarra.fieldName() + "' cannot hold barcode " + barcode +
                                     " of product " + std::to_string(code)));
        }
        // Nor one another product holds: the till could no longer tell the two apart.
        if (const auto holder = found.heldElsewhere.find(code);
            holder != found.heldElsewhere.end()) {
            stopBefore(DatabaseError(produto.componentName() + ": Barcode " + barcode +
                                     " of product " + std::to_string(code) +
                                     " is already held by " + productName(holder->second)));
        }
        const std::uint64_t rows = found.twins.groupSize(code, branch);
        OtherValues others = observer != nullptr ? otherValuesOf(produto) : OtherValues();
        if (writes == nullptr) {
            summary.written += rows;
            for (std::uint64_t i = 0; observer != nullptr && i < rows; ++i) {
                observer->rowWritten(code, branch, barcode, others);
            }
            continue;
        }
        writes->add(codigoBarra, code, branch, barcode, rows, std::move(others));
    }
}

}  // namespace

void fillBarcodes(DatabaseComponents& components, FillMode mode, FillObserver* observer,
                  FillSummary& summary) {
    Table& produto = components.produto;
    produto.setSourceField(components.codigo);
    // A row that may wait keeps its other columns for the observer: the placeholder's bytes,
    // or a value only the server can compare with it.
    produto.keepOtherColumns(components.codigoBarra, [](std::optional<std::string_view> stored) {
        return stored && (*stored == kPlaceholderBarcode || comparedByTheServer(*stored));
    });
    const ReadTransactionEnd readTransactionEnd(components.session);
    WriteTerms terms;
    const RidingQuestion askTerms{writeTermsQuestion(components.session, produto.tableName()),
                                  [&](ResultStream& answer) { terms = readWriteTerms(answer); }};
    produto.open(&askTerms);
    // Not the terms' own answer: the server's look into information_schema may take long.
    terms.roundTrip = produto.firstAnswerWait();
    if (observer != nullptr) {
        observer->otherColumns(produto.otherColumnNames());
    }
    Survey found = survey(components, terms.mostPacketBytes);
    if (observer != nullptr) {
        observer->rowsToWrite(found.toWrite);
    }
    if (mode == FillMode::DryRun) {
        walk(components, found, observer, summary, nullptr);
    } else {
        BarcodeWrites writes(produto, components.session, observer, summary, terms);
        try {
            walk(components, found, observer, summary, &writes);
        } catch (const Cancelled&) {
            writes.stopped();
            throw;
        }
        writes.finish();
    }
}

void BothObservers::otherColumns(const std::vector<std::string>& names) {
    for (FillObserver* observer : {first_, second_}) {
        if (observer != nullptr) {
            observer->otherColumns(names);
        }
    }
}

void BothObservers::rowsToWrite(std::uint64_t count) {
    for (FillObserver* observer : {first_, second_}) {
        if (observer != nullptr) {
            observer->rowsToWrite(count);
        }
    }
}

void BothObservers::rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                               const std::string& barcode, const OtherValues& others) {
    for (FillObserver* observer : {first_, second_}) {
        if (observer != nullptr) {
            observer->rowWritten(codigo, filial, barcode, others);
        }
    }
}

void BothObservers::rowMaybeWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                                    const std::string& barcode, const OtherValues& others) {
    for (FillObserver* observer : {first_, second_}) {
        if (observer != nullptr) {
            observer->rowMaybeWritten(codigo, filial, barcode, others);
        }
    }
}

void BothObservers::rowsSettled() {
    for (FillObserver* observer : {first_, second_}) {
        if (observer != nullptr) {
            observer->rowsSettled();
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
