/*
 * Replays the statements of a general log in order and sorts the UPDATEs by how their transaction
 * ended. A map from session to pending UPDATEs carries the state: START TRANSACTION opens an
 * entry, UPDATE adds to it, and COMMIT, ROLLBACK or Quit moves it to its list. What is still
 * pending after the last entry counts as left open.
 */
#include "tests/support/LoggedWrites.h"

#include <map>
#include <utility>

namespace codbarras::testing {

LoggedWrites loggedWrites(const GeneralLog& log) {
    return loggedWrites(log.programEntries());
}

LoggedWrites loggedWrites(const std::vector<LogEntry>& programEntries) {
    LoggedWrites writes;
    // Each session's open transaction and its UPDATEs so far.
    std::map<unsigned long, std::vector<std::string>> open;
    // Does nothing when the session has no open transaction, so callers need not check first. The
    // address of `to` tells a commit from the other endings; a commit without UPDATEs leaves
    // lastCommitted as it was.
    const auto end = [&](unsigned long thread, std::vector<std::string>& to) {
        if (const auto found = open.find(thread); found != open.end()) {
            to.insert(to.end(), found->second.begin(), found->second.end());
            if (&to == &writes.committed && !found->second.empty()) {
                writes.lastCommitted = found->second;
            }
            open.erase(found);
        }
    };
    for (const LogEntry& entry : programEntries) {
        if (entry.command == "Quit") {
            end(entry.thread, writes.leftOpen);
        }
        if (entry.command != "Query") {
            continue;
        }
        bool unframedHere = false;
        for (const std::string& statement : splitStatements(entry.argument)) {
            const bool inTransaction = open.count(entry.thread) != 0;
            if (statement == "START TRANSACTION" || statement == "BEGIN") {
                if (inTransaction) {
                    writes.misplaced.push_back(statement);
                }
                end(entry.thread, writes.committed);  // a new transaction commits the last
                // Creates the empty list whose mere presence marks the transaction as open, before
                // any UPDATE.
                open[entry.thread];
            } else if (statement == "COMMIT" || statement == "ROLLBACK") {
                if (!inTransaction) {
                    writes.misplaced.push_back(statement);
                }
                end(entry.thread, statement == "COMMIT" ? writes.committed : writes.rolledBack);
            } else if (statement.rfind("UPDATE ", 0) == 0) {
                if (inTransaction) {
                    open[entry.thread].push_back(statement);
                } else {
                    writes.committed.push_back(statement);
                    writes.unframed.push_back(statement);
                    // The first unframed UPDATE of a log entry starts lastCommitted afresh and
                    // later ones join it, so an entry with two leaves both there.
                    if (!std::exchange(unframedHere, true)) {
                        writes.lastCommitted.clear();
                    }
                    writes.lastCommitted.push_back(statement);
                }
            }
        }
    }
    for (auto& [thread, statements] : open) {
        writes.leftOpen.insert(writes.leftOpen.end(), statements.begin(), statements.end());
    }
    return writes;
}

}  // namespace codbarras::testing
