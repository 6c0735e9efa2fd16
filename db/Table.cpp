#include "db/Table.h"

#include <algorithm>

#include "db/BusyIndicator.h"
#include "db/Connection.h"
#include "db/Errors.h"
#include "db/Fields.h"
#include "db/ResultStream.h"
#include "db/ServerWait.h"
#include "db/Session.h"

namespace codbarras {

WriteWarning::WriteWarning(const std::string& message, std::string warnings)
    : DatabaseError(message), warnings_(std::move(warnings)) {}

SeveralRowsChanged::SeveralRowsChanged(std::uint64_t rows)
    : DatabaseError("The UPDATE changed " + std::to_string(rows) + " rows where its key names one"),
      rows_(rows) {}

namespace {

// The text of a value as the SET list compares it: NULL as empty, without trailing blanks.
std::string_view comparedText(std::optional<std::string_view> value) {
    return withoutTrailingBlanks(value.value_or(std::string_view()));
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
    BusyScope busy;
    lastUpdateUnanswered_ = false;
    if (active()) {
        // A pending change waits: it is written with the table's structure as it is now.
        try {
            description_.learn(session_, tableName_);
            rebindFields();
        } catch (const DatabaseError&) {
            close();
            throw;
        }
        chooseKeyFields();
        return;
    }
    rowsRead_ = 0;
    description_.learn(session_, tableName_);
    session_.execute(selectStatement());
    ResultStream answer = session_.readResult();
    std::vector<unsigned int> columns;
    try {
        columns = bindFields(answer);
    } catch (const DatabaseError&) {
        // The session stays usable for the next press: the rest of the answer is read away.
        answer.skipRest();
        throw;
    }
    chooseKeyFields();
    Snapshot snapshot = readSnapshot(answer, columns);

    snapshot_.emplace(std::move(snapshot));
    openedBefore_ = true;
    snapshot_->rewind();
}

Snapshot Table::readSnapshot(ResultStream& answer, const std::vector<unsigned int>& columns) {
    Snapshot snapshot(columns.size());
    std::vector<std::optional<std::string_view>> values(columns.size());
    ServerWaiter& waiter = serverWaiter();
    while (MYSQL_ROW row = answer.next()) {
        const unsigned long* lengths = answer.lengths();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            values[i] = valueAt(row, lengths, columns[i]);
        }
        snapshot.append(values);
        ++rowsRead_;
        waiter.betweenRows();
    }
    return snapshot;
}

void Table::close() noexcept {
    editing_ = false;
    edits_.clear();
    snapshot_.reset();
}

void Table::connectionClosed() noexcept {
    close();
    description_ = TableDescription();
}

std::string Table::selectStatement() const {
    std::string statement = "SELECT * FROM " + tableName_;
    if (!openedBefore_) {
        return statement;
    }
    const char* joint = " ORDER BY ";
    for (const std::string& column : description_.primaryKey()) {
        statement.append(joint).append(nameInStatement(column));
        joint = ",";
    }
    return statement;
}

std::vector<unsigned int> Table::bindFields(const ResultStream& answer) {
    std::vector<unsigned int> columns;
    for (std::size_t slot = 0; slot < fields_.size(); ++slot) {
        Field* field = fields_[slot];
        const auto column = answer.findColumn(field->fieldName());
        if (!column) {
            throw DatabaseError(componentName_ + ": Field '" + field->fieldName() + "' not found");
        }
        const std::string_view name = answer.columnName(*column);
        const auto type = description_.columnType(name);
        bindField(*field, slot, name,
                  type ? kindOfColumnType(*type) : kindOfResultColumn(answer.columnInfo(*column)));
        columns.push_back(*column);
    }
    return columns;
}

void Table::rebindFields() {
    if (!description_.columnsLearnt()) {
        return;  // nothing to check against: the binding of the last open stands
    }
    for (std::size_t slot = 0; slot < fields_.size(); ++slot) {
        Field* field = fields_[slot];
        const auto name = description_.columnName(field->fieldName());
        if (!name) {
            throw DatabaseError(componentName_ + ": Field '" + field->fieldName() + "' not found");
        }
        bindField(*field, slot, *name, kindOfColumnType(*description_.columnType(*name)));
    }
}

void Table::bindField(Field& field, std::size_t slot, std::string_view column, ColumnKind actual) {
    if (actual != field.kind()) {
        throw DatabaseError(componentName_ + ": Type mismatch for field '" + field.fieldName() +
                            "', expecting: " + std::string(kindName(field.kind())) +
                            " actual: " + std::string(kindName(actual)));
    }
    field.slot_ = slot;
    field.columnName_ = nameInStatement(column);
}

// The chosen index's columns, else all fields.
void Table::chooseKeyFields() {
    const auto fieldNamed = [this](std::string_view name) -> const Field* {
        for (const Field* field : fields_) {
            if (equalsIgnoringCase(field->fieldName(), name)) {
                return field;
            }
        }
        return nullptr;
    };
    const std::vector<std::string> key = description_.keyColumns(
        [&](const std::string& column) { return fieldNamed(column) != nullptr; });
    keyFields_.clear();
    for (const std::string& column : key) {
        keyFields_.push_back(fieldNamed(column));
    }
    keyFromIndex_ = !keyFields_.empty();
    if (!keyFromIndex_) {
        keyFields_.assign(fields_.begin(), fields_.end());
    }
}

std::vector<std::string> Table::keyColumnNames() const {
    std::vector<std::string> names;
    for (const Field* key : keyFields_) {
        names.emplace_back(description_.columnName(key->fieldName()).value_or(key->fieldName()));
    }
    return names;
}

void Table::first() {
    requireActive();
    leaveRow();
    snapshot_->rewind();
}

void Table::next() {
    requireActive();
    if (eof()) {
        return;
    }
    leaveRow();
    snapshot_->advance();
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
    bool changed;
    try {
        changed = buildUpdate();
        if (changed) {
            ++updatesSent_;
            // Stays set when the wait is given up: the server may still commit the UPDATE.
            lastUpdateUnanswered_ = true;
            try {
                session_.execute(statement_);
            } catch (const DatabaseError&) {
                lastUpdateUnanswered_ = false;
                throw;
            }
            lastUpdateUnanswered_ = false;
        }
    } catch (const DatabaseError& error) {
        // A lost session has closed the table by now; otherwise the row keeps its change.
        throw DatabaseError(componentName_ + ": " + error.what(), error.code(),
                            error.sessionLost());
    }
    if (changed) {
        std::uint64_t rows;
        try {
            rows = session_.affectedRows();
        } catch (const DatabaseError& error) {
            throw DatabaseError(componentName_ + ": " + error.what(), error.code());
        }
        if (rows == 0) {
            // The row is gone, its key changed, another session changed the value read, or it
            // already holds this very value: the snapshot no longer matches the server. Writing the
            // change again could never succeed, so it is dropped and the next open reads the table
            // afresh.
            close();
            throw DatabaseError("Error while posting updates");
        }
        if (rows > 1 && keyFromIndex_) {
            // Every row it changed holds the value made for its own source field, which the
            // WHERE names; but the key no longer identifies one row.
            close();
            throw SeveralRowsChanged(rows);
        }
        lastWriteRows_ = rows;
        if (session_.warningCount() > 0) {
            // The row changed, but perhaps not to the value sent (a text cut, an ENUM or SET
            // without it): not counted as written. The snapshot no longer matches the server.
            std::string warnings = serverWarnings();
            close();
            throw WriteWarning(
                componentName_ + ": The server answered the UPDATE with a warning: " + warnings,
                std::move(warnings));
        }
        for (const auto& [field, edited] : edits_) {
            snapshot_->rewrite(field->slot_, edited);
        }
    }
    editing_ = false;
    edits_.clear();
}

// The text of the last statement's warnings, as the server words them. Asked only after an
// UPDATE that got any; without an answer, their count.
std::string Table::serverWarnings() {
    const unsigned int count = session_.warningCount();
    std::string text;
    try {
        session_.execute("SHOW WARNINGS");
        ResultStream answer = session_.readResult();
        const auto message = answer.findColumn("Message");
        while (MYSQL_ROW row = answer.next()) {
            if (const auto value =
                    message ? valueAt(row, answer.lengths(), *message) : std::nullopt) {
                text.append(text.empty() ? "" : "; ").append(*value);
            }
        }
    } catch (const DatabaseError& error) {
        if (error.sessionLost()) {
            throw DatabaseError(componentName_ + ": " + error.what(), error.code(), true);
        }
        text.clear();
    }
    return text.empty() ? std::to_string(count) + (count == 1 ? " warning" : " warnings") : text;
}

// The UPDATE of the current row's change, in one buffer for every statement, so a long run
// allocates nothing per row. False when no value differs from the one read.
bool Table::buildUpdate() {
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
    if (statement.size() == setListStart) {
        return false;
    }
    // The key columns name the row; every changed column that is not one of them also names
    // the value it had when read, so a value another session stored since is never replaced.
    const char* joint = " WHERE ";
    const auto appendCondition = [&](const Field& field) {
        statement.append(joint).append(field.columnName_);
        joint = " AND ";
        if (const auto value = valueAsRead(field)) {
            statement += '=';
            field.appendLiteral(statement, *value, session_);
        } else {
            statement += " IS NULL";
        }
    };
    for (const Field* key : keyFields_) {
        appendCondition(*key);
    }
    if (sourceField_ != nullptr &&
        std::find(keyFields_.begin(), keyFields_.end(), sourceField_) == keyFields_.end()) {
        appendCondition(*sourceField_);
    }
    for (const auto& [field, edited] : edits_) {
        if (std::find(keyFields_.begin(), keyFields_.end(), field) == keyFields_.end() &&
            comparedText(edited) != comparedText(valueAsRead(*field))) {
            appendCondition(*field);
        }
    }
    return true;
}

void Table::takeAsWritten() {
    requireActive();
    if (editing_) {
        for (const auto& [field, edited] : edits_) {
            snapshot_->rewrite(field->slot_, edited);
        }
    }
    editing_ = false;
    edits_.clear();
}

bool Table::columnHolds(const Field& field, std::string_view value) const {
    return description_.columnHolds(field.fieldName(), value);
}

std::optional<std::string_view> Table::valueAsRead(const Field& field) const {
    return snapshot_ ? snapshot_->value(field.slot_) : std::nullopt;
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
