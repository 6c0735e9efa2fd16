/*
 * Keeps the open state of a database connection and passes its changes on to the linked sessions
 * and tables, which it points to but does not own. Opening takes the sessions in link order;
 * closing tells the tables first, then the sessions. A changed database or host closes through the
 * same path, as does destruction.
 */
#include "db/Connection.h"

#include <algorithm>

#include "db/BusyIndicator.h"
#include "db/ClientLibrary.h"
#include "db/Session.h"
#include "db/Table.h"

namespace codbarras {

Connection::~Connection() {
    close();
}

void Connection::setDatabase(const std::string& database) {
    if (database != database_) {
        close();
        database_ = database;
    }
}

void Connection::setHost(const std::string& host) {
    if (host != host_) {
        close();
        host_ = host;
    }
}

void Connection::setConnected(bool connected) {
    if (connected == connected_) {
        return;
    }
    if (connected) {
        open();
    } else {
        close();
    }
}

void Connection::open() {
    BusyScope busy;
    const ClientApi& api = loadClientLibrary();
    // Set before the sessions open, because close() returns at once while this is false and could
    // not undo a partial opening.
    connected_ = true;
    try {
        for (Session* session : sessions_) {
            session->open(api);
        }
    } catch (...) {
        close();
        throw;
    }
    // Reached only when every session has opened, so a failed attempt leaves the count alone.
    ++opens_;
}

void Connection::close() noexcept {
    if (!connected_) {
        return;
    }
    BusyScope busy;
    for (Table* table : tables_) {
        table->connectionClosed();
    }
    for (Session* session : sessions_) {
        session->close();
    }
    connected_ = false;
}

void Connection::unlink(Session& session) {
    std::erase(sessions_, &session);
}

void Connection::unlink(Table& table) {
    std::erase(tables_, &table);
}

}  // namespace codbarras
