#include "tests/trial/Oracle.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

#include "tests/support/Ean13Reference.h"

namespace codbarras::trial {

namespace {

std::string withoutTrailingBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

std::string rowName(int rid, const Product& product) {
    return "rid " + std::to_string(rid) + " " + describe(product);
}

std::string upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

std::string endingName(const PressOutcome& outcome) {
    switch (outcome.ending) {
        case PressOutcome::Ending::Done:
            return "Done";
        case PressOutcome::Ending::Interrupted:
            return "Interrupted";
        case PressOutcome::Ending::Failed:
            return "Failed";
    }
    return "?";
}

bool Oracle::waits(const std::optional<std::string>& barcode) const {
    return sameBarcode(barcode, kPlaceholder);
}

// Under a NO PAD collation the server takes "0000000000000 " for another text than the
// placeholder, while a program that reads values without their trailing blanks (as the server
// compares them elsewhere) takes it for the placeholder. Giving such a row its own barcode, by
// an UPDATE that names the value as read, is allowed; leaving it is too ("Acabou" asks only
// for what the server takes for the placeholder).
bool Oracle::mayBeWritten(const std::optional<std::string>& barcode) const {
    return waits(barcode) || (barcode && withoutTrailingBlanks(*barcode) == kPlaceholder);
}

bool Oracle::sameBarcode(const std::optional<std::string>& a, const std::string& b) const {
    if (!a) {
        return false;
    }
    // PAD SPACE collations (all but the NO PAD ones) compare without trailing blanks; the
    // trial's values are digits, blanks and an upper-case X, so case never matters; unicode
    // collations take a full-width digit for its ASCII one.
    const std::string left = shape_.fullWidthDigitsEqual() ? asciiDigits(*a) : *a;
    const std::string right = shape_.fullWidthDigitsEqual() ? asciiDigits(b) : b;
    return shape_.noPad() ? left == right
                          : withoutTrailingBlanks(left) == withoutTrailingBlanks(right);
}

std::vector<std::string> Oracle::check(const PressRecord& record) {
    std::vector<std::string> faults;
    starts_.push_back(record.before);
    for (const auto& [rid, product] : record.after) {
        if (waits(product.barcode) != (record.serverWaiting.count(rid) != 0)) {
            faults.push_back(
                "the trial's own comparison with the placeholder differs from the "
                "server's for " +
                rowName(rid, product));
        }
    }
    followRows(record, faults);
    if (!record.killed) {
        checkCount(record, faults);
        checkDone(record, faults);
    }
    checkSharedBarcodes(record, faults);
    checkStatements(record, faults);
    checkTwinStop(record, faults);
    checkRecord(record, faults);
    return faults;
}

// Follows each row from the press's start through the other sessions' writes (each saw what
// the row held before it wrote) to the end. A change in between that no other session made is
// the program's, and the program may only give a waiting row the barcode of its own code.
void Oracle::followRows(const PressRecord& record, std::vector<std::string>& faults) {
    rowsWritten_ = 0;
    writtenInPress_.clear();
    std::set<int> rids;
    for (const auto& [rid, product] : record.before) {
        rids.insert(rid);
    }
    for (const auto& [rid, product] : record.after) {
        rids.insert(rid);
    }
    for (const int rid : rids) {
        const auto after = record.after.find(rid);
        if (after == record.after.end()) {
            faults.push_back("rid " + std::to_string(rid) + " is gone");
            continue;
        }
        const Product& row = after->second;
        const auto before = record.before.find(rid);
        std::optional<std::string> held;
        bool present = before != record.before.end();
        if (present) {
            held = before->second.barcode;
        }
        const auto gap = [&](const std::optional<std::string>& to) {
            if (!present || held == to) {
                return;
            }
            if (mayBeWritten(held) && row.codigo && *row.codigo >= 0 &&
                to == testing::barcodeOf(*row.codigo)) {
                ++rowsWritten_;
                writtenInPress_.insert(rid);
                written_[rid] = {*to, record.press};
            } else {
                faults.push_back(rowName(rid, row) + " went from " + describe(held) + " to " +
                                 describe(to) +
                                 " and no other session wrote it: the program may only give a "
                                 "waiting row its own barcode");
            }
        };
        for (const OtherWrite& write : record.during) {
            if (write.rid != rid) {
                continue;
            }
            if (!write.inserted) {
                gap(write.was);
            }
            held = write.now.barcode;
            present = true;
        }
        gap(row.barcode);
    }
}

// The rows written equal the count the press gave, or lie within its "maybe N more" when it was
// given up while UPDATEs waited.
void Oracle::checkCount(const PressRecord& record, std::vector<std::string>& faults) const {
    const PressOutcome& outcome = record.outcome;
    const std::uint64_t said = outcome.summary.written;
    const auto range = [&](std::uint64_t high) {
        return rowsWritten_ >= said && rowsWritten_ <= high;
    };
    bool holds = false;
    std::string allowed;
    switch (outcome.ending) {
        case PressOutcome::Ending::Done:
            holds = rowsWritten_ == said;
            allowed = std::to_string(said);
            break;
        case PressOutcome::Ending::Interrupted: {
            // An UPDATE left unanswered may also have written twins that other sessions made
            // wait after the press read the table: no press can count those.
            const auto unforeseen = static_cast<std::uint64_t>(
                std::count_if(writtenInPress_.begin(), writtenInPress_.end(), [&](int rid) {
                    return std::any_of(record.during.begin(), record.during.end(),
                                       [&](const OtherWrite& write) { return write.rid == rid; });
                }));
            holds = range(said + outcome.maybeMore + unforeseen);
            allowed = std::to_string(said) + " to " +
                      std::to_string(said + outcome.maybeMore + unforeseen) + " (maybe " +
                      std::to_string(outcome.maybeMore) + " more" +
                      (unforeseen > 0 ? ", " + std::to_string(unforeseen) +
                                            " made to wait by other sessions during the press"
                                      : std::string()) +
                      ")";
            break;
        }
        case PressOutcome::Ending::Failed:
            // A session killed at a moment of its own, or an UPDATE stored with a warning
            // (never counted), may leave rows written beyond the count.
            // A value stored with a warning is rolled back with its batch where the engine takes
            // transactions, and final where it takes none.
            if (record.killRaced || (!shape_.transactional() &&
                                     outcome.message.find("with a warning") != std::string::npos)) {
                holds = rowsWritten_ >= said;
                allowed = "at least " + std::to_string(said);
            } else {
                holds = rowsWritten_ == said;
                allowed = std::to_string(said);
            }
            break;
    }
    // "Maybe N more" stands for UPDATEs of this press left unanswered.
    const bool sentAnUpdate = std::any_of(
        record.statements.begin(), record.statements.end(),
        [](const std::string& entry) { return entry.find("UPDATE") != std::string::npos; });
    if (outcome.maybeMore > 0 && !sentAnUpdate) {
        faults.push_back("the press said maybe " + std::to_string(outcome.maybeMore) +
                         " more, but sent no UPDATE");
    }
    if (!holds) {
        faults.push_back("the press counted " + std::to_string(said) + " written (" +
                         endingName(outcome) + "), but wrote " + std::to_string(rowsWritten_) +
                         " rows; allowed: " + allowed);
    }
}

// A barcode the program wrote is held by a product of another code that held it already when
// that press began: the press could have seen it.
void Oracle::checkSharedBarcodes(const PressRecord& record, std::vector<std::string>& faults) {
    for (const auto& [rid, write] : written_) {
        const auto& [barcode, press] = write;
        const auto now = record.after.find(rid);
        if (now == record.after.end() || now->second.barcode != barcode) {
            continue;
        }
        const Product& row = now->second;
        for (const auto& [other, product] : record.after) {
            if (other == rid || product.codigo == row.codigo ||
                !sameBarcode(product.barcode, barcode)) {
                continue;
            }
            const TableState& start = starts_[static_cast<std::size_t>(press)];
            const auto then = start.find(other);
            if (then == start.end() || !sameBarcode(then->second.barcode, barcode) ||
                !sharedReported_.insert({rid, other}).second) {
                continue;
            }
            faults.push_back("the program wrote " + barcode + " to " + rowName(rid, row) +
                             " in press " + std::to_string(press + 1) + ", and " +
                             rowName(other, product) + " held it when that press began");
        }
    }
}

// "Acabou" leaves no row of a code >= 0 waiting, but those another session made wait during
// the press.
void Oracle::checkDone(const PressRecord& record, std::vector<std::string>& faults) const {
    if (record.outcome.ending != PressOutcome::Ending::Done) {
        return;
    }
    for (const int rid : record.serverWaiting) {
        const Product& row = record.after.at(rid);
        if (!row.codigo || *row.codigo < 0) {
            continue;
        }
        const bool madeToWait = std::any_of(
            record.during.begin(), record.during.end(),
            [&](const OtherWrite& write) { return write.rid == rid && waits(write.now.barcode); });
        if (!madeToWait) {
            faults.push_back("\"Acabou\" while " + rowName(rid, row) + " waits");
        }
    }
}

// Where the engine takes transactions, every UPDATE runs inside one the program opened, each
// COMMIT and ROLLBACK ends one, and no other transaction statement is sent; where it takes none,
// no transaction statement at all but the ROLLBACK that ends the reads under autocommit off. Every
// UPDATE is guarded by a value the server takes for the placeholder and gives the code it names
// that code's barcode, and no request is longer than the server's max_allowed_packet.
void Oracle::checkStatements(const PressRecord& record, std::vector<std::string>& faults) const {
    static const std::regex guard(R"(CodigoBarra='([^']*)'(?: |$))");
    static const std::regex setValue(R"(^UPDATE .* SET CodigoBarra= '([^']*)' WHERE )");
    static const std::regex namedCode(R"((?:WHERE | AND )Codigo=(-?[0-9]+)(?: |$))");
    const testing::LoggedWrites& writes = record.writes;
    for (const std::string& statement : writes.misplaced) {
        if (!(record.autocommitOff && statement == "ROLLBACK")) {
            faults.push_back("a transaction statement out of place: " + statement);
        }
    }
    if (shape_.transactional()) {
        for (const std::string& statement : writes.unframed) {
            faults.push_back("an UPDATE outside a transaction on " + shape_.engine + ": " +
                             statement);
        }
    }
    for (const std::string& request : record.requests) {
        if (record.mostPacketBytes > 0 && request.size() + 1 > record.mostPacketBytes) {
            faults.push_back("a request of " + std::to_string(request.size()) +
                             " bytes, over max_allowed_packet (" +
                             std::to_string(record.mostPacketBytes) + ")");
        }
        for (const std::string& statement : splitStatements(request)) {
            const std::string upper = upperCase(statement);
            const bool frame =
                upper == "START TRANSACTION" || upper == "COMMIT" || upper == "ROLLBACK";
            // Under autocommit off the reads open a transaction on any engine, which a lone
            // ROLLBACK ends.
            const bool endsTheReads = record.autocommitOff && upper == "ROLLBACK";
            if (frame && !shape_.transactional() && !endsTheReads) {
                faults.push_back("the program sent " + statement + " on " + shape_.engine);
            }
            for (const char* word : {"BEGIN", "SET AUTOCOMMIT", "XA ", "SAVEPOINT", "COMMIT ",
                                     "ROLLBACK ", "START TRANSACTION "}) {
                if (upper.rfind(word, 0) == 0) {
                    faults.push_back("the program sent " + statement);
                }
            }
            if (upper.rfind("UPDATE", 0) != 0) {
                continue;
            }
            const std::size_t where = statement.find(" WHERE ");
            const std::string condition = where == std::string::npos ? "" : statement.substr(where);
            std::smatch guarded;
            std::smatch value;
            std::smatch code;
            if (!std::regex_search(condition, guarded, guard) || !mayBeWritten(guarded[1].str())) {
                faults.push_back("an UPDATE without the placeholder in its WHERE: " + statement);
            } else if (!std::regex_search(statement, value, setValue) ||
                       !std::regex_search(condition, code, namedCode) ||
                       std::stoll(code[1].str()) < 0 ||
                       value[1].str() != testing::barcodeOf(std::stoll(code[1].str()))) {
                faults.push_back("an UPDATE that does not give its code that code's barcode: " +
                                 statement);
            }
        }
    }
}

// The record of the press names each row the program wrote: "gravado" for a row whose batch's
// COMMIT was answered (without transactions: its UPDATE), "talvez" for one whose COMMIT went
// unanswered, each with its own barcode. Every row recorded gravado is written; a row written
// and not recorded gravado was recorded talvez, or another session made it wait during the
// press. A press killed part-way leaves unrecorded at most the rows of the last batch the
// server committed.
void Oracle::checkRecord(const PressRecord& record, std::vector<std::string>& faults) const {
    if (!record.recordProblem.empty()) {
        faults.push_back("the record: " + record.recordProblem);
        return;
    }
    const auto keyOf = [](const Product& product) {
        return sqlLiteral(product.codigo) + "," +
               (product.filial ? std::to_string(*product.filial) : std::string());
    };
    std::multiset<std::string> gravado;
    std::multiset<std::string> talvez;
    for (const RecordEntry& line : record.recorded) {
        const std::string key = line.codigo + "," + line.filial;
        if (line.barcode != testing::barcodeOf(std::stoll(line.codigo))) {
            faults.push_back("the record gives product " + key + " barcode " + line.barcode);
        }
        (line.status == "gravado" ? gravado : talvez).insert(key);
    }
    std::multiset<std::string> written;
    std::multiset<std::string> madeToWait;
    for (const int rid : writtenInPress_) {
        const bool touched = std::any_of(record.during.begin(), record.during.end(),
                                         [&](const OtherWrite& write) { return write.rid == rid; });
        (touched ? madeToWait : written).insert(keyOf(record.after.at(rid)));
    }
    std::multiset<std::string> allWritten = written;
    allWritten.insert(madeToWait.begin(), madeToWait.end());
    const auto missing = [](const std::multiset<std::string>& from,
                            const std::multiset<std::string>& in) {
        std::multiset<std::string> left;
        std::set_difference(from.begin(), from.end(), in.begin(), in.end(),
                            std::inserter(left, left.end()));
        return left;
    };
    const auto names = [](const std::multiset<std::string>& keys) {
        std::string text;
        for (const std::string& key : keys) {
            text += (text.empty() ? "" : " ") + std::string("(") + key + ")";
        }
        return text;
    };
    if (const auto notWritten = missing(gravado, allWritten); !notWritten.empty()) {
        faults.push_back("the record says gravado of rows the table does not hold written: " +
                         names(notWritten));
    }
    std::multiset<std::string> allowed = gravado;
    allowed.insert(talvez.begin(), talvez.end());
    if (record.killed) {
        // The last batch the server committed may have lost its answer with the program. An
        // UPDATE names its product's code, and its branch where the key takes one; a group
        // UPDATE writes every twin of its product.
        static const std::regex named(
            R"(WHERE Codigo=(-?[0-9]+)(?: AND Filial(=-?[0-9]+| IS NULL))?)");
        for (const std::string& update : record.writes.lastCommitted) {
            std::smatch found;
            if (!std::regex_search(update, found, named)) {
                continue;
            }
            const std::string branch = !found[2].matched              ? ""
                                       : found[2].str() == " IS NULL" ? "="
                                                                      : found[2].str();
            for (const std::string& key : written) {
                const std::size_t comma = key.find(',');
                if (key.substr(0, comma) == found[1].str() &&
                    (branch.empty() || "=" + key.substr(comma + 1) == branch)) {
                    allowed.insert(key);
                }
            }
        }
    }
    if (const auto unrecorded = missing(written, allowed); !unrecorded.empty()) {
        faults.push_back("rows the program wrote that the record does not name (" +
                         (record.killed ? std::string("killed") : endingName(record.outcome)) +
                         "): " + names(unrecorded));
    }
    if (record.killed) {
        return;
    }
    if (gravado.size() != record.outcome.summary.written) {
        faults.push_back("the record says gravado of " + std::to_string(gravado.size()) +
                         " rows, the press counted " +
                         std::to_string(record.outcome.summary.written));
    }
    if (record.outcome.ending != PressOutcome::Ending::Failed &&
        talvez.size() != record.outcome.maybeMore) {
        faults.push_back("the record says talvez of " + std::to_string(talvez.size()) +
                         " rows, the press said maybe " + std::to_string(record.outcome.maybeMore) +
                         " more");
    }
}

}  // namespace codbarras::trial

namespace codbarras::trial {

// The stop on identical rows without a key is for an UPDATE that changed a row the walk could
// not count as its twin: one whose barcode only the server's comparison takes for the
// placeholder (trailing blanks), or one another session made wait during the press. When every
// row of that product the press wrote held the placeholder exactly from its start, the stop is
// wrong: they were all the twins it counted.
void Oracle::checkTwinStop(const PressRecord& record, std::vector<std::string>& faults) const {
    static const std::regex stop(
        R"(The UPDATE for product (-?[0-9]+) changed [0-9]+ rows, more than its identical rows)");
    std::smatch found;
    if (!std::regex_search(record.outcome.message, found, stop)) {
        return;
    }
    const std::int64_t code = std::stoll(found[1].str());
    // The rows that UPDATE may have changed: those the press wrote, and, where its batch was
    // rolled back, those of that product that hold the placeholder again.
    std::vector<int> changed(writtenInPress_.begin(), writtenInPress_.end());
    for (const auto& [rid, product] : record.after) {
        if (product.codigo == code && product.barcode == kPlaceholder &&
            std::find(changed.begin(), changed.end(), rid) == changed.end()) {
            changed.push_back(rid);
        }
    }
    int rows = 0;
    for (const int rid : changed) {
        if (record.after.at(rid).codigo != code) {
            continue;
        }
        ++rows;
        const auto before = record.before.find(rid);
        const bool touched = std::any_of(record.during.begin(), record.during.end(),
                                         [&](const OtherWrite& write) { return write.rid == rid; });
        if (before == record.before.end() || touched || before->second.barcode != kPlaceholder) {
            return;
        }
    }
    faults.push_back("the press stopped with \"" + found[0].str() + "\", but each of the " +
                     std::to_string(rows) + " rows of product " + std::to_string(code) +
                     " it may have changed held the placeholder exactly, untouched by other "
                     "sessions");
}

}  // namespace codbarras::trial
