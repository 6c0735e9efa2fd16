#include "db/TableDescription.h"

#include <functional>

#include "db/Errors.h"
#include "db/ResultStream.h"
#include "db/Session.h"

namespace codbarras {

namespace {

// A row of an answer, whose values are looked up by their column's name.
using Answer = std::function<std::optional<std::string_view>(std::string_view column)>;

// Sends a question about the table and hands each row of its answer to `readRow`. Returns
// false when the server answered with an error; a lost session is raised.
bool askAboutTable(Session& session, const std::string& question,
                   const std::function<void(const Answer&)>& readRow) {
    try {
        session.execute(question);
        ResultStream answer = session.readResult();
        while (MYSQL_ROW row = answer.next()) {
            const unsigned long* lengths = answer.lengths();
            readRow([&](std::string_view name) -> std::optional<std::string_view> {
                const auto index = answer.findColumn(name);
                return index ? valueAt(row, lengths, *index) : std::nullopt;
            });
        }
        return true;
    } catch (const DatabaseError& error) {
        if (error.sessionLost()) {
            throw;
        }
        return false;
    }
}

}  // namespace

void TableDescription::learn(Session& session, const std::string& tableName) {
    *this = TableDescription();
    columnsLearnt_ =
        askAboutTable(session, "SHOW COLUMNS FROM " + tableName, [this](const Answer& row) {
            const auto name = row("Field");
            const auto type = row("Type");
            if (name && type) {
                columnTypes_.emplace_back(*name, *type);
            }
        });
    askAboutTable(session, "SHOW INDEX FROM " + tableName, [this](const Answer& row) {
        const auto keyName = row("Key_name");
        const auto columnName = row("Column_name");
        if (keyName && columnName) {
            indexColumns_.push_back({std::string(*keyName),
                                     row("Non_unique") == std::string_view("0"),
                                     std::string(*columnName)});
        }
    });
}

std::optional<std::string_view> TableDescription::columnType(std::string_view column) const {
    for (const auto& [name, type] : columnTypes_) {
        if (equalsIgnoringCase(name, column)) {
            return type;
        }
    }
    return std::nullopt;
}

std::vector<std::string> TableDescription::primaryKey() const {
    std::vector<std::string> columns;
    for (const IndexColumn& index : indexColumns_) {
        if (index.keyName == "PRIMARY") {
            columns.push_back(index.columnName);
        }
    }
    return columns;
}

}  // namespace codbarras
