/*
 * Reads a server table into a Snapshot and builds the statements that change or search its rows.
 * open() asks for the table's description and its rows; readRows() then binds the fields to the
 * answer's columns, picks the fields that identify a row and fills the snapshot. first(), next()
 * and valueAsRead() work on that copy without asking the server. appendUpdate() only appends text
 * made from the current row, while valuesEqualTo() and rowsHolding() query the server themselves
 * and need the column names that binding set. A field's slot ties it to its position in each
 * snapshot row.
 */
#include "db/Table.h"

#include <algorithm>
#include <chrono>

#include "db/BusyIndicator.h"
#include "db/Connection.h"
#include "db/Errors.h"
#include "db/Fields.h"
#include "db/ResultStream.h"
#include "db/ServerWait.h"
#include "db/Session.h"

namespace codbarras {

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
    // The snapshot goes first: its values are found by slot, and removing a field shifts the
    // positions of those after it.
    close();
    std::erase(fields_, &field);
}

// Sends the questions about the table, the caller's riding question and, on the first open, the
// select as one batch. The old snapshot is dropped at the start and the new one set only at the
// end, so an error on the way leaves the table closed.
void Table::open(const RidingQuestion* alsoAsk) {
    BusyScope busy;
    close();
    rowsRead_ = 0;
    description_ = TableDescription();
    std::vector<std::string> questions = TableDescription::questions(tableName_);
    const std::size_t described = questions.size();
    if (alsoAsk != nullptr) {
        questions.push_back(alsoAsk->question);
    }
    // A later open sends the select on its own after the description has been read, because its
    // ORDER BY needs the primary key. The first open does without the order and saves that extra
    // request.
    const bool selectAlong = !openedBefore_;
    if (selectAlong) {
        questions.push_back(selectStatement());
    }
    std::optional<Snapshot> snapshot;
    const auto sent = std::chrono::steady_clock::now();
    firstAnswerWait_ = {};
    session_.askEach(
        questions,
        [&](std::size_t index) {
            // Zero means not measured yet, so only the first answer that is read sets the time,
            // counted from just before the batch was sent.
            if (firstAnswerWait_ == std::chrono::steady_clock::duration{}) {
                firstAnswerWait_ = std::chrono::steady_clock::now() - sent;
            }
            // The select is the last question, so the description is already in place when
            // readRows() needs the column types. With two questions about the table and a riding
            // one, the riding answer has index 2 and the rows index 3.
            if (selectAlong && index + 1 == questions.size()) {
                snapshot.emplace(readRows());
                return;
            }
            if (index >= described) {
                ResultStream answer = session_.readResult();
                alsoAsk->read(answer);
                return;
            }
            // An answer about the table that cannot be read counts as one refused.
            try {
                ResultStream answer = session_.readResult();
                if (index == 0) {
                    description_.readColumns(answer);
                } else {
                    description_.readIndexes(answer);
                }
            } catch (const DatabaseError& error) {
                if (error.sessionLost()) {
                    throw;
                }
                // Columns read only in part are dropped, so that binding falls back on the
                // result's own column information instead of a half-filled list. A failure in a
                // later answer keeps the columns already learnt.
                if (index == 0) {
                    description_ = TableDescription();
                }
            }
        },
        [&](std::size_t index, const DatabaseError& error) {
            // Refused questions about the table are passed over, as the table can be read without
            // their answers. A refused riding question or select ends the open.
            if (index >= described) {
                throw error;
            }
        });
    if (!snapshot) {
        session_.execute(selectStatement());
        snapshot.emplace(readRows());
    }
    snapshot_.emplace(std::move(*snapshot));
    // Set only after success: when a first open fails, the next try again sends the select along
    // with the other questions.
    openedBefore_ = true;
    snapshot_->rewind();
}

Snapshot Table::readRows() {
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
    const std::vector<unsigned int> others = chooseOtherColumns(answer, columns);
    return readSnapshot(answer, columns, others);
}

// Takes effect when rows are next read. The decider is kept by address and its slot indexes the
// row's values, so it has to be one of this table's fields and outlive those reads.
void Table::keepOtherColumns(const Field& decider,
                             std::function<bool(std::optional<std::string_view>)> mayWait) {
    otherDecider_ = &decider;
    mayWait_ = std::move(mayWait);
}

std::vector<unsigned int> Table::chooseOtherColumns(const ResultStream& answer,
                                                    const std::vector<unsigned int>& fieldColumns) {
    otherColumnNames_.clear();
    std::vector<unsigned int> others;
    // Without the column answer no type is known, and nothing is kept.
    if (otherDecider_ == nullptr || !description_.columnsLearnt()) {
        return others;
    }
    for (unsigned int column = 0; column < answer.columnCount(); ++column) {
        if (std::find(fieldColumns.begin(), fieldColumns.end(), column) != fieldColumns.end()) {
            continue;
        }
        // Only columns that no field is bound to, whose type is known and passes shownInALine(),
        // are kept. The names are stored in the order of the values, so entry i of
        // otherColumnNames_ belongs to entry i of otherValues().
        const std::string_view name = answer.columnName(column);
        if (const auto type = description_.columnType(name); type && shownInALine(*type)) {
            others.push_back(column);
            otherColumnNames_.emplace_back(name);
        }
    }
    return others;
}

Snapshot Table::readSnapshot(ResultStream& answer, const std::vector<unsigned int>& columns,
                             const std::vector<unsigned int>& others) {
    Snapshot snapshot(columns.size(), others.size());
    std::vector<std::optional<std::string_view>> values(columns.size());
    std::vector<std::optional<std::string_view>> otherValues(others.size());
    // The 0 is only a filler: without a decider `others` is empty, and the test in the loop then
    // uses neither this slot nor mayWait_.
    const std::size_t decider = otherDecider_ != nullptr ? otherDecider_->slot_ : 0;
    ServerWaiter& waiter = serverWaiter();
    while (MYSQL_ROW row = answer.next()) {
        const unsigned long* lengths = answer.lengths();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            values[i] = valueAt(row, lengths, columns[i]);
        }
        const bool keepOthers = !others.empty() && mayWait_(values[decider]);
        if (keepOthers) {
            for (std::size_t i = 0; i < others.size(); ++i) {
                otherValues[i] = valueAt(row, lengths, others[i]);
            }
        }
        // The values are views into the row the client library holds, good only until the next row
        // is fetched; append() copies them before that.
        snapshot.append(values, keepOthers ? &otherValues : nullptr);
        ++rowsRead_;
        waiter.betweenRows();
    }
    return snapshot;
}

void Table::close() noexcept {
    snapshot_.reset();
}

// The description goes along with the rows, but openedBefore_ stays, so the next open still reads
// in primary key order.
void Table::connectionClosed() noexcept {
    close();
    description_ = TableDescription();
}

std::string Table::selectStatement() const {
    std::string statement = "SELECT * FROM " + tableName_;
    if (!openedBefore_) {
        return statement;
    }
    // The joint changes after the first column, so a key of a and b gives " ORDER BY a,b". When no
    // primary key is known the loop adds nothing and the rows come in the server's order.
    const char* joint = " ORDER BY ";
    for (const std::string& column : description_.primaryKey()) {
        statement.append(joint).append(nameInStatement(column));
        joint = ",";
    }
    return statement;
}

// Entry i of the result is the answer's column for the field in slot i, the order in which
// readSnapshot() stores the values. An exception here leaves fields before the failing one already
// bound.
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
        // The type from the table's description is preferred; the kind derived from the result's
        // metadata serves when that answer was refused or could not be read.
        bindField(*field, slot, name,
                  type ? kindOfColumnType(*type) : kindOfResultColumn(answer.columnInfo(*column)));
        columns.push_back(*column);
    }
    return columns;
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
    // The callback lets the description ask which columns have a field here, since only the value
    // of such a column is at hand for a WHERE.
    const std::vector<std::string> key = description_.keyColumns(
        [&](const std::string& column) { return fieldNamed(column) != nullptr; });
    keyFields_.clear();
    for (const std::string& column : key) {
        keyFields_.push_back(fieldNamed(column));
    }
    keyFromIndex_ = !keyFields_.empty();
    // Without a usable index every field counts as key, so an update compares all the values that
    // were read.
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
    snapshot_->rewind();
}

void Table::next() {
    requireActive();
    // At the end this does nothing, so calling it again past the last row is harmless to the
    // cursor.
    if (!eof()) {
        snapshot_->advance();
    }
}

void Table::requireActive() const {
    if (!active()) {
        throw DatabaseError(componentName_ + ": Cannot perform this operation on a closed table");
    }
}

void Table::appendUpdate(std::string& statement, const Field& field, std::string_view value) const {
    requireActive();
    if (eof()) {
        throw DatabaseError(componentName_ + ": No current row to change");
    }
    // The statement may already hold text from the caller, such as earlier updates. When a literal
    // cannot be appended, only what this call added is cut off.
    const std::size_t start = statement.size();
    try {
        appendUpdateOfCurrentRow(statement, field, value);
    } catch (...) {
        statement.resize(start);
        throw;
    }
}

// The WHERE repeats the values as they were read, so the update changes nothing if another session
// has altered one of them since. For key id 7, source "A" and a target that was NULL, the outline
// is: SET target = new value WHERE id = 7 AND source = 'A' AND target IS NULL.
void Table::appendUpdateOfCurrentRow(std::string& statement, const Field& field,
                                     std::string_view value) const {
    statement.append("UPDATE ").append(tableName_).append(" SET ");
    statement.append(field.columnName_).append("= ");
    field.appendLiteral(statement, value, session_);
    const char* joint = " WHERE ";
    const auto appendCondition = [&](const Field& condition) {
        statement.append(joint).append(condition.columnName_);
        joint = " AND ";
        if (const auto read = valueAsRead(condition)) {
            statement += '=';
            condition.appendLiteral(statement, *read, session_);
        } else {
            // A comparison with "= NULL" is never true in SQL, so such a row would not be found.
            statement += " IS NULL";
        }
    };
    const auto inKey = [this](const Field* candidate) {
        return std::find(keyFields_.begin(), keyFields_.end(), candidate) != keyFields_.end();
    };
    for (const Field* key : keyFields_) {
        appendCondition(*key);
    }
    // The source field guards against a change of the value the new one goes with. It is left out
    // when the key already names it, or when it is the changed field, whose own condition follows
    // below.
    if (sourceField_ != nullptr && sourceField_ != &field && !inKey(sourceField_)) {
        appendCondition(*sourceField_);
    }
    if (!inKey(&field)) {
        appendCondition(field);
    }
}

// Gives each distinct spelling the column's collation treats as equal to `value`: under a
// case-insensitive one, asking for "abc" can return both "ABC" and "abc". The cast to BINARY keeps
// these in separate groups.
std::vector<std::string> Table::valuesEqualTo(const Field& field, std::string_view value) {
    BusyScope busy;
    const std::string& column = field.columnName_;
    // MIN() of values whose bytes are one: any of them, and ONLY_FULL_GROUP_BY allows it.
    std::string question =
        "SELECT MIN(" + column + ") FROM " + tableName_ + " WHERE " + column + "=";
    field.appendLiteral(question, value, session_);
    question += " GROUP BY CAST(" + column + " AS BINARY)";
    session_.execute(question);
    ResultStream answer = session_.readResult();
    std::vector<std::string> values;
    while (MYSQL_ROW row = answer.next()) {
        if (const auto found = valueAt(row, answer.lengths(), 0)) {
            values.emplace_back(asStored(field, *found));
        }
    }
    return values;
}

// Works through the values in batches, each as long as `mostBytes` allows. A Holder carries the
// row's `other` value and the index in `values` of the one matched. FIELD() gives the first match,
// so among equal values in a batch the earliest is reported.
std::vector<Table::Holder> Table::rowsHolding(const Field& field, const Field& other,
                                              const std::vector<std::string>& values,
                                              std::size_t mostBytes) {
    BusyScope busy;
    const std::string& column = field.columnName_;
    std::vector<Holder> holders;
    for (std::size_t first = 0; first < values.size();) {
        // FIELD() compares as the column does, and tells which value matched.
        std::string list;
        std::size_t end = first;
        while (end < values.size()) {
            std::string literal;
            field.appendLiteral(literal, values[end], session_);
            // The list appears twice in the statement, hence the factor 2. With mostBytes at 1000
            // and literals of 15 bytes, 25 values fit: the 25th gives 2 * (383 + 15) + 200 = 996,
            // the 26th would give 1028. The first value is taken whatever its size, otherwise the
            // outer loop would never move on.
            if (end > first && 2 * (list.size() + literal.size()) + 200 > mostBytes) {
                break;
            }
            list.append(end > first ? "," : "").append(literal);
            ++end;
        }
        session_.execute("SELECT " + other.columnName_ + ",FIELD(" + column + "," + list +
                         ") FROM " + tableName_ + " WHERE " + column + " IN (" + list + ")");
        ResultStream answer = session_.readResult();
        while (MYSQL_ROW row = answer.next()) {
            const auto index = valueAt(row, answer.lengths(), 1);
            const std::size_t position = index ? std::stoul(std::string(*index)) : 0;
            // FIELD() counts from 1 and gives 0 for no match. In a batch starting at index 25,
            // position 3 means values[27].
            if (position > 0 && first + position - 1 < end) {
                const auto value = valueAt(row, answer.lengths(), 0);
                holders.push_back(Holder{value ? std::optional<std::string>(*value) : std::nullopt,
                                         first + position - 1});
            }
        }
        first = end;
    }
    return holders;
}

std::string_view Table::asStored(const Field& field, std::string_view read) const {
    // The common value ends in no blank: the walk asks for every row, so no type is looked up.
    if (read.empty() || read.back() != ' ') {
        return read;
    }
    const auto type = description_.columnType(field.fieldName());
    // Only CHAR is trimmed, since the server can pad it to its full length on reading; in a
    // VARCHAR trailing blanks are part of the value. "char(13)" passes the test, "varchar(13)"
    // fails on its first four letters.
    const bool fixedLength = type && type->size() >= 4 &&
                             equalsIgnoringCase(type->substr(0, 4), "char") &&
                             (type->size() == 4 || (*type)[4] == '(' || (*type)[4] == ' ');
    while (fixedLength && !read.empty() && read.back() == ' ') {
        read.remove_suffix(1);
    }
    return read;
}

bool Table::columnHolds(const Field& field, std::string_view value) const {
    return description_.columnHolds(field.fieldName(), value);
}

std::vector<std::optional<std::string_view>> Table::otherValues() const {
    return snapshot_ ? snapshot_->others() : std::vector<std::optional<std::string_view>>();
}

// An empty result can mean NULL, a closed table or a position past the last row. appendUpdate()
// rules out the last two before it lets this become an IS NULL condition.
std::optional<std::string_view> Table::valueAsRead(const Field& field) const {
    return snapshot_ ? snapshot_->value(field.slot_) : std::nullopt;
}

}  // namespace codbarras
