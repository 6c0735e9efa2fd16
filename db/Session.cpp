#include "db/Session.h"

#include "db/BusyIndicator.h"
#include "db/Connection.h"
#include "db/Errors.h"

namespace codbarras {

namespace {
// The client flag CLIENT_CONNECT_WITH_DB and nothing else: the session then reports changed
// rows, not matched rows, as affected.
constexpr unsigned long kClientFlags = 8;
static_assert(kClientFlags == CLIENT_CONNECT_WITH_DB);
}  // namespace

Session::Session(Connection& connection) : connection_(connection) {
    connection_.link(*this);
}

Session::~Session() {
    close();
    connection_.unlink(*this);
}

void Session::open(const ClientApi& api) {
    BusyScope busy;
    std::unique_ptr<MYSQL, Closer> mysql(api.init(nullptr), Closer{&api});
    if (!mysql) {
        throw DatabaseError("Out of memory");
    }
    // Empty settings go as empty strings, never as null pointers; no option is set, so the
    // library's defaults apply.
    const MYSQL* connected =
        api.realConnect(mysql.get(), connection_.host().c_str(), connection_.login().c_str(),
                        connection_.password().c_str(), connection_.database().c_str(),
                        connection_.port(), nullptr, kClientFlags);
    if (connected == nullptr) {
        throw DatabaseError(clientErrorText(api.error(mysql.get())), api.errorNumber(mysql.get()));
    }
    api_ = &api;
    mysql_ = std::move(mysql);
}

void Session::close() noexcept {
    if (mysql_) {
        BusyScope busy;
        mysql_.reset();
    }
}

void Session::execute(std::string_view statement) {
    if (!mysql_) {
        throw DatabaseError("Not connected to the server");
    }
    BusyScope busy;
    if (api_->realQuery(mysql_.get(), statement.data(), statement.size()) != 0) {
        raiseLastError();
    }
}

Result Session::storeResult() {
    BusyScope busy;
    MYSQL_RES* result = api_->storeResult(mysql_.get());
    if (result == nullptr) {
        if (api_->errorNumber(mysql_.get()) != 0) {
            raiseLastError();
        }
        throw DatabaseError("The statement returned no rows");
    }
    return Result(*api_, result);
}

std::uint64_t Session::affectedRows() const {
    return api_->affectedRows(mysql_.get());
}

void Session::appendQuoted(std::string& statement, std::string_view text) const {
    const std::size_t start = statement.size();
    statement.resize(start + 2 * text.size() + 2);  // the escaped text is at most twice as long
    statement[start] = '\'';
    const unsigned long length = api_->realEscapeString(mysql_.get(), statement.data() + start + 1,
                                                        text.data(), text.size());
    statement.resize(start + 1 + length);
    statement += '\'';
}

void Session::raiseLastError() {
    const unsigned int code = api_->errorNumber(mysql_.get());
    const std::string text = clientErrorText(api_->error(mysql_.get()));
    const char* version = api_->serverInfo(mysql_.get());
    const ServerFamily server =
        version != nullptr && std::string_view(version).find("MariaDB") != std::string_view::npos
            ? ServerFamily::MariaDB
            : ServerFamily::MySQL;
    DatabaseError error(text, code, endsSession(code, text, server));
    if (error.sessionLost()) {
        // The snapshot can no longer be written through this session, and after a lost
        // UPDATE its outcome is unknown: the next press must connect and read the table anew.
        connection_.setConnected(false);
    }
    throw error;
}

}  // namespace codbarras
