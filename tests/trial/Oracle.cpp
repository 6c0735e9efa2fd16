#include "tests/trial/Oracle.h"

#include <algorithm>
#include <cctype>
#include <regex>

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
    // trial's values are digits, blanks and an upper-case X, so case never matters.
    return shape_.noPad() ? *a == b : withoutTrailingBlanks(*a) == withoutTrailingBlanks(b);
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
    checkCount(record, faults);
    checkSharedBarcodes(record, faults);
    checkDone(record, faults);
    checkStatements(record, faults);
    checkTwinStop(record, faults);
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
            if (record.killRaced || outcome.message.find("with a warning") != std::string::npos) {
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

// No transaction statement, and every UPDATE guarded by the placeholder (for twins whose
// placeholders differ in trailing blanks, by a list of those alone) and giving the code it names
// that code's barcode.
void Oracle::checkStatements(const PressRecord& record, std::vector<std::string>& faults) const {
    static const std::regex guard(
        R"(CodigoBarra(='0000000000000 *'| IN \('0000000000000 *'(,'0000000000000 *')+\)))");
    static const std::regex setValue(R"(^UPDATE .* SET CodigoBarra= '([^']*)' WHERE )");
    static const std::regex namedCode(R"((?:WHERE | AND )Codigo=(-?[0-9]+)(?: |$))");
    for (const std::string& entry : record.statements) {
        for (const std::string& statement : splitStatements(entry)) {
            const std::string upper = upperCase(statement);
            for (const char* word : {"BEGIN", "COMMIT", "ROLLBACK", "START TRANSACTION",
                                     "SET AUTOCOMMIT", "XA ", "SAVEPOINT"}) {
                if (upper.rfind(word, 0) == 0) {
                    faults.push_back("the program sent " + statement);
                }
            }
            if (upper.rfind("UPDATE", 0) != 0) {
                continue;
            }
            const std::size_t where = statement.find(" WHERE ");
            const std::string condition = where == std::string::npos ? "" : statement.substr(where);
            std::smatch value;
            std::smatch code;
            if (!std::regex_search(condition, guard)) {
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
    int rows = 0;
    for (const int rid : writtenInPress_) {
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
                     " it wrote held the placeholder exactly, untouched by other sessions");
}

}  // namespace codbarras::trial
