#include "db/Table.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "db/BusyIndicator.h"
#include "db/Connection.h"
#include "db/Errors.h"
#include "db/Fields.h"
#include "db/Session.h"

namespace codbarras {

namespace {

// The text of a value as the SET list compares it: NULL as empty, without trailing blanks.
std::string_view comparedText(std::optional<std::string_view> value) {
    return withoutTrailingBlanks(value.value_or(std::string_view()));
}

// A column name as it may stand in a statement: as the server spells it, quoted only when it
// is not a plain name, so a strange name cannot change what the statement does.
std::string identifier(std::string_view name) {
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '$';
    });
    if (plain) {
        return std::string(name);
    }
    std::string quoted = "`";
    for (char c : name) {
        quoted += c;
        if (c == '`') {
            quoted += '`';
        }
    }
    return quoted + "`";
}

// A row of an answer, whose values are looked up by their column's name.
using Answer = std::function<std::optional<std::string_view>(std::string_view column)>;

// Sends a question about the table and hands each row of its answer to `readRow`. Returns
// false when the server answered with an error; a lost session is raised.
bool askAboutTable(Session& session, const std::string& question,
                   const std::function<void(const Answer&)>& readRow) {
    try {
        session.execute(question);
        Result answer = session.storeResult();
        while (MYSQL_ROW row = answer.fetchNext()) {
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

Table::Table(std::string componentName, std::string tableName, Connection& connection,
             Session& session)
    : componentName_(std::move(componentName)),
      tableName_(std::move(tableName)),
      connection_(connection),
      session_(session) {
    connection_.link(*this);
}

Table::~Table() {
    close();
    connection_.unlink(*this);
}

void Table::detach(Field& field) {
    close();
    std::erase(fields_, &field);
}

void Table::open() {
    if (active()) {
        return;
    }
    BusyScope busy;
    if (!description_.columnsLearnt) {
        learnDescription();
    }
    session_.execute(selectStatement());
    Result answer = session_.storeResult();
    bindFields(answer);
    chooseKeyFields();

    snapshot_ = std::move(answer);
    rewritten_.clear();
    openedBefore_ = true;
    settleOn(snapshot_.seek(0), 0);
}

void Table::close() noexcept {
    editing_ = false;
    edits_.clear();
    rewritten_.clear();
    row_ = nullptr;
    lengths_ = nullptr;
    snapshot_ = Result();
}

void Table::connectionClosed() noexcept {
    close();
    description_ = Description();
}

// Error answers are passed over: without the column answer the fields are checked against
// the SELECT's own columns, without the index answer the row is identified by all fields.
// Only a lost session ends the open here.
void Table::learnDescription() {
    description_ = Description();
    description_.columnsLearnt =
        askAboutTable(session_, "SHOW COLUMNS FROM " + tableName_, [this](const Answer& row) {
            const auto name = row("Field");
            const auto type = row("Type");
            if (name && type) {
                description_.columnTypes.emplace_back(*name, *type);
            }
        });
    askAboutTable(session_, "SHOW INDEX FROM " + tableName_, [this](const Answer& row) {
        const auto keyName = row("Key_name");
        const auto columnName = row("Column_name");
        if (keyName && columnName) {
            description_.indexColumns.push_back({std::string(*keyName),
                                                 row("Non_unique") == std::string_view("0"),
                                                 std::string(*columnName)});
        }
    });
}

std::string Table::selectStatement() const {
    std::string statement = "SELECT * FROM " + tableName_;
    if (!openedBefore_) {
        return statement;
    }
    std::string order;
    for (const IndexColumn& index : description_.indexColumns) {
        if (index.keyName == "PRIMARY") {
            order += (order.empty() ? " ORDER BY " : ",") + identifier(index.columnName);
        }
    }
    return statement + order;
}

void Table::bindFields(const Result& answer) {
    for (Field* field : fields_) {
        const auto column = answer.findColumn(field->fieldName());
        if (!column) {
            throw DatabaseError(componentName_ + ": Field '" + field->fieldName() + "' not found");
        }
        const std::string_view name = answer.columnName(*column);
        ColumnKind actual = kindOfResultColumn(answer.columnInfo(*column));
        for (const auto& [columnName, type] : description_.columnTypes) {
            if (equalsIgnoringCase(columnName, name)) {
                actual = kindOfColumnType(type);
                break;
            }
        }
        if (actual != field->kind()) {
            throw DatabaseError(componentName_ + ": Type mismatch for field '" +
                                field->fieldName() +
                                "', expecting: " + std::string(kindName(field->kind())) +
                                " actual: " + std::string(kindName(actual)));
        }
        field->column_ = *column;
        field->columnName_ = identifier(name);
    }
}

// The primary key if it counts, else the first counting unique index in the server's order,
// else all fields. An index counts when it is unique and all its columns are fields.
void Table::chooseKeyFields() {
    const auto fieldNamed = [this](std::string_view name) -> const Field* {
        for (const Field* field : fields_) {
            if (equalsIgnoringCase(field->fieldName(), name)) {
                return field;
            }
        }
        return nullptr;
    };

    std::vector<std::string> keyNames;
    for (const IndexColumn& index : description_.indexColumns) {
        if (std::find(keyNames.begin(), keyNames.end(), index.keyName) == keyNames.end()) {
            keyNames.push_back(index.keyName);
        }
    }

    std::optional<std::vector<const Field*>> chosen;
    for (const std::string& keyName : keyNames) {
        std::vector<const Field*> keyFields;
        bool counts = true;
        for (const IndexColumn& index : description_.indexColumns) {
            if (index.keyName == keyName) {
                const Field* field = fieldNamed(index.columnName);
                counts = counts && index.unique && field != nullptr;
                keyFields.push_back(field);
            }
        }
        if (!counts) {
            continue;
        }
        if (keyName == "PRIMARY") {
            chosen = std::move(keyFields);
            break;
        }
        if (!chosen) {
            chosen = std::move(keyFields);
        }
    }
    keyFields_ =
        chosen ? std::move(*chosen) : std::vector<const Field*>(fields_.begin(), fields_.end());
}

void Table::first() {
    requireActive();
    leaveRow();
    settleOn(snapshot_.seek(0), 0);
}

void Table::next() {
    requireActive();
    if (eof()) {
        return;
    }
    leaveRow();
    settleOn(snapshot_.fetchNext(), rowIndex_ + 1);
}

void Table::settleOn(MYSQL_ROW row, std::uint64_t index) {
    row_ = row;
    lengths_ = row_ ? snapshot_.lengths() : nullptr;
    rowIndex_ = index;
}

void Table::edit() {
    requireActive();
    if (eof()) {
        throw DatabaseError(componentName_ + ": No current row to edit");
    }
    if (!editing_) {
        editing_ = true;
        edits_.clear();
    }
}

void Table::requireActive() const {
    if (!active()) {
        throw DatabaseError(componentName_ + ": Cannot perform this operation on a closed table");
    }
}

// Writes a pending change; a row edited without a change simply stops being edited.
void Table::leaveRow() {
    if (modified()) {
        post();
    }
    editing_ = false;
    edits_.clear();
}

void Table::post() {
    // One buffer for every statement: a long run allocates nothing per row.
    std::string& statement = statement_;
    statement.assign("UPDATE ").append(tableName_).append(" SET ");
    const std::size_t setListStart = statement.size();
    for (const auto& [field, edited] : edits_) {
        if (comparedText(edited) == comparedText(valueAsRead(*field))) {
            continue;
        }
        if (statement.size() > setListStart) {
            statement += ", ";
        }
        statement.append(field->columnName_).append("= ");
        if (edited) {
            field->appendLiteral(statement, *edited, session_);
        } else {
            statement += "NULL";
        }
    }
    if (statement.size() > setListStart) {
        const char* joint = " WHERE ";
        for (const Field* key : keyFields_) {
            statement.append(joint).append(key->columnName_);
            joint = " AND ";
            if (const auto value = valueAsRead(*key)) {
                statement += '=';
                key->appendLiteral(statement, *value, session_);
            } else {
                statement += " IS NULL";
            }
        }
        try {
            session_.execute(statement);
        } catch (const DatabaseError& error) {
            // A lost session has closed the table by now; otherwise the row keeps its change.
            throw DatabaseError(componentName_ + ": " + error.what(), error.code(),
                                error.sessionLost());
        }
        if (session_.affectedRows() == 0) {
            // The row is gone, its key changed, or it already holds this very value: the
            // snapshot no longer matches the server. Writing the change again could never
            // succeed, so it is dropped and the next open reads the table afresh.
            close();
            throw DatabaseError("Error while posting updates");
        }
        for (const auto& [field, edited] : edits_) {
            keepWritten(*field, edited);
        }
    }
    editing_ = false;
    edits_.clear();
}

// The written value becomes the row's value as read. It goes into the snapshot's own buffer
// when it has the same length as the value there.
void Table::keepWritten(const Field& field, const std::optional<std::string>& value) {
    const auto key = std::make_pair(rowIndex_, field.column_);
    if (auto found = rewritten_.find(key); found != rewritten_.end()) {
        found->second = value;
        return;
    }
    char* stored = row_[field.column_];
    if (value && stored != nullptr && lengths_[field.column_] == value->size()) {
        std::memcpy(stored, value->data(), value->size());
        return;
    }
    rewritten_.emplace(key, value);
}

std::optional<std::string_view> Table::valueAsRead(const Field& field) const {
    if (row_ == nullptr) {
        return std::nullopt;
    }
    if (!rewritten_.empty()) {
        if (auto found = rewritten_.find({rowIndex_, field.column_}); found != rewritten_.end()) {
            return found->second ? std::optional<std::string_view>(*found->second) : std::nullopt;
        }
    }
    return valueAt(row_, lengths_, field.column_);
}

std::optional<std::string_view> Table::currentValue(const Field& field) const {
    if (editing_) {
        for (const auto& [edited, value] : edits_) {
            if (edited == &field) {
                return value ? std::optional<std::string_view>(*value) : std::nullopt;
            }
        }
    }
    return valueAsRead(field);
}

void Table::setValue(const Field& field, std::optional<std::string> value) {
    if (!editing_) {
        throw DatabaseError(componentName_ + ": Not in edit mode");
    }
    for (auto& [edited, pending] : edits_) {
        if (edited == &field) {
            pending = std::move(value);
            return;
        }
    }
    edits_.emplace_back(&field, std::move(value));
}

}  // namespace codbarras
