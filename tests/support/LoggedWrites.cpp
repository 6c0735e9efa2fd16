#include "tests/support/LoggedWrites.h"

#include <map>

namespace codbarras::testing {

LoggedWrites loggedWrites(const GeneralLog& log) {
    LoggedWrites writes;
    // Each session's open transaction and its UPDATEs so far.
    std::map<unsigned long, std::vector<std::string>> open;
    const auto end = [&](unsigned long thread, std::vector<std::string>& to) {
        if (const auto found = open.find(thread); found != open.end()) {
            to.insert(to.end(), found->second.begin(), found->second.end());
            open.erase(found);
        }
    };
    for (const LogEntry& entry : log.programEntries()) {
        if (entry.command == "Quit") {
            end(entry.thread, writes.leftOpen);
        }
        if (entry.command != "Query") {
            continue;
        }
        for (const std::string& statement : splitStatements(entry.argument)) {
            if (statement == "START TRANSACTION" || statement == "BEGIN") {
                end(entry.thread, writes.committed);  // a new transaction commits the last
                open[entry.thread];
            } else if (statement == "COMMIT") {
                end(entry.thread, writes.committed);
            } else if (statement == "ROLLBACK") {
                end(entry.thread, writes.rolledBack);
            } else if (statement.rfind("UPDATE ", 0) == 0) {
                if (const auto found = open.find(entry.thread); found != open.end()) {
                    found->second.push_back(statement);
                } else {
                    writes.committed.push_back(statement);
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
