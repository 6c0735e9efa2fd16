#include "db/Session.h"

#include <errmsg.h>

#include <string>
#include <system_error>
#include <vector>

#include "db/BusyIndicator.h"
#include "db/Connection.h"
#include "db/HostLookup.h"
#include "db/KeepAlive.h"
#include "db/LibraryWaits.h"
#include "db/ResultStream.h"
#include "db/ServerCall.h"
#include "osutils/DynamicLibrary.h"

namespace codbarras {

namespace {

// CLIENT_CONNECT_WITH_DB, and CLIENT_MULTI_STATEMENTS so that UPDATEs travel several to a
// request; not CLIENT_FOUND_ROWS, so the session reports changed rows, not matched rows, as
// affected.
constexpr unsigned long kClientFlags = 8 | 65536;
static_assert(kClientFlags == (CLIENT_CONNECT_WITH_DB | CLIENT_MULTI_STATEMENTS));

// The client library's text names the address it was given: the operator reads the host name
// they wrote instead.
std::string withHostName(std::string_view text, const std::string& address,
                         const std::string& host) {
    std::string named(text);
    const std::string quoted = "'" + address + "'";
    if (address != host) {
        if (const std::size_t at = named.find(quoted); at != std::string::npos) {
            named.replace(at, quoted.size(), "'" + host + "'");
        }
    }
    return named;
}

// Connector/C 3.4.0, the first to verify a server's own certificate by the login's password.
constexpr unsigned long kFirstVerifyingLibrary = 30400;
// mariadb_get_infov's MARIADB_TLS_VERIFY_STATUS (Connector/C 3.4.1 and later), which an older
// library's header lacks: what the verification found wrong, 0 for nothing.
constexpr int kTlsVerifyStatus = MARIADB_CONNECTION_BYTES_SENT + 2;

// Whether the server's version, as its greeting gives it ("11.8.9-MariaDB-0+deb13u1",
// "5.5.5-10.11.6-MariaDB"), is MariaDB 11.4 or later, which proves its certificate.
bool provesItsCertificate(std::string_view version) {
    if (version.find("MariaDB") == std::string_view::npos) {
        return false;
    }
    if (version.starts_with("5.5.5-")) {
        version.remove_prefix(6);
    }
    unsigned major = 0;
    unsigned minor = 0;
    std::size_t at = 0;
    for (; at < version.size() && version[at] >= '0' && version[at] <= '9'; ++at) {
        major = major * 10 + static_cast<unsigned>(version[at] - '0');
    }
    if (at < version.size() && version[at] == '.') {
        for (++at; at < version.size() && version[at] >= '0' && version[at] <= '9'; ++at) {
            minor = minor * 10 + static_cast<unsigned>(version[at] - '0');
        }
    }
    return major > 11 || (major == 11 && minor >= 4);
}

// Why a connect to `address` does not ask for the certificate's verification; empty when it
// does.
std::string verificationUnavailable(const ClientApi& api, const Connection& connection,
                                    const std::string& address) {
    if (api.clientVersion() < kFirstVerifyingLibrary) {
        const char* version = api.clientInfo();
        return "the client library " + std::string(version != nullptr ? version : "") +
               " cannot verify it (Connector/C 3.4 and later can, with MariaDB 11.4 and later)";
    }
    if (address.empty() || address == "localhost") {
        return "the session runs through this machine's local socket";
    }
    // The library checks no certificate there unless given an authority.
    if (address == "127.0.0.1" || address == "::1") {
        return "the client library verifies none on " + address;
    }
    if (connection.password().empty()) {
        return "the login has no password, which the verification needs";
    }
    return {};
}

// The library's TLS by its own name; empty when it does not tell.
std::string tlsLibraryOf(const ClientApi& api) {
    const char* name = nullptr;
    // MARIADB_TLS_LIBRARY asks nothing of a connection.
    if (api.getInfo != nullptr && api.getInfo(nullptr, MARIADB_TLS_LIBRARY, &name) == 0 &&
        name != nullptr) {
        return name;
    }
    return {};
}

}  // namespace

CertificateNotVerified::CertificateNotVerified(const std::string& libraryText)
    : DatabaseError("The server's certificate could not be verified (" + libraryText +
                        "), though the server offers a proof of it: something on the way may be "
                        "reading the session; no statement was sent",
                    CR_SSL_CONNECTION_ERROR) {}

Session::Session(Connection& connection) : connection_(connection) {
    connection_.link(*this);
}

Session::~Session() {
    close();
    connection_.unlink(*this);
}

void Session::open(const ClientApi& api) {
    BusyScope busy;
    const ServerClock::time_point deadline = ServerClock::now() + kConnectTimeout;
    const std::string& host = connection_.host();
    // The first handle comes before the lookup: making one readies the library's sockets.
    std::unique_ptr<MYSQL, Closer> mysql = newHandle(api, false);
    std::vector<std::string> addresses;
    try {
        addresses = addressesOf(host, connection_.port(), deadline, kConnectTimeout);
    } catch (ServerSilent& silent) {
        silent.setWaitedFor("the name service's answer for '" + host + "'");
        throw;
    }
    for (std::size_t i = 0;; ++i) {
        const std::string whyNot = verificationUnavailable(api, connection_, addresses[i]);
        const bool verify = whyNot.empty();
        if (i > 0 || verify) {
            mysql = newHandle(api, verify);
        }
        try {
            connectTo(api, mysql.get(), addresses[i], deadline);
            notVerifiedBecause_ = whyNot;
            break;
        } catch (const DatabaseError& error) {
            // The library found the certificate wanting (its status says what), or the
            // server offers no TLS, which a verifying library refuses.
            unsigned int found = 0;
            unsigned long capabilities = CLIENT_SSL;
            const bool unverified =
                verify && error.code() == CR_SSL_CONNECTION_ERROR && api.getInfo != nullptr &&
                ((api.getInfo(mysql.get(), static_cast<mariadb_value>(kTlsVerifyStatus), &found) ==
                      0 &&
                  found != 0) ||
                 (api.getInfo(mysql.get(), MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities) ==
                      0 &&
                  (capabilities & CLIENT_SSL) == 0));
            if (unverified) {
                // The refused session is closed before the next one opens.
                mysql.reset();
                mysql = connectUnverified(api, addresses[i], deadline, error);
                break;
            }
            // As the client library does with the addresses of a name it resolved: one that
            // refuses the connection gives way to the next, within the same bound. (The
            // library reports a failed TCP connect as CR_CONNECTION_ERROR or, in older
            // versions, CR_CONN_HOST_ERROR.)
            const bool notReached =
                error.code() == CR_CONNECTION_ERROR || error.code() == CR_CONN_HOST_ERROR;
            if (!notReached || i + 1 == addresses.size() || ServerClock::now() >= deadline) {
                throw;
            }
        }
    }
    keepAlive(static_cast<int>(api.socket(mysql.get())));
    api_ = &api;
    mysql_ = std::move(mysql);
}

std::unique_ptr<MYSQL, Session::Closer> Session::connectUnverified(const ClientApi& api,
                                                                   const std::string& address,
                                                                   ServerClock::time_point deadline,
                                                                   const DatabaseError& refused) {
    std::unique_ptr<MYSQL, Closer> mysql = newHandle(api, false);
    connectTo(api, mysql.get(), address, deadline);
    notVerifiedBecause_.clear();
    if (api.sslCipher(mysql.get()) == nullptr) {
        // The server offers no TLS: the session goes on in the clear, as it always has.
        return mysql;
    }
    // A server that could prove its certificate puts the proof in the login's OK packet,
    // which an unverifying library leaves as the session's info.
    const char* info = api.info(mysql.get());
    if (info != nullptr && info[0] == '\1') {
        // Closed with COM_QUIT only: not a statement has been sent.
        mysql.reset();
        throw CertificateNotVerified(refused.what());
    }
    const char* version = api.serverInfo(mysql.get());
    const std::string server = version != nullptr ? version : "";
    if (provesItsCertificate(server)) {
        notVerifiedBecause_ =
            "the server gave no proof of it for this login (its login plugin sends the password "
            "in clear, or something on the way took the proof out)";
    } else {
        notVerifiedBecause_ =
            "the server (" + server + ") gives no proof of it (MariaDB 11.4 and later do)";
    }
    return mysql;
}

std::unique_ptr<MYSQL, Session::Closer> Session::newHandle(const ClientApi& api, bool verify) {
    std::unique_ptr<MYSQL, Closer> mysql(api.init(nullptr), Closer{&api});
    if (!mysql) {
        throw DatabaseError("Out of memory", CR_OUT_OF_MEMORY);
    }
    // Options the server never sees: the non-blocking calls, on a stack roomy enough for the
    // waiter's own work (the window's events) in the library's own waits; a bound on the TCP
    // connect; the library's own waits routed to the waiter.
    const std::size_t libraryStackBytes = 1 << 20;
    const unsigned int connectSeconds = static_cast<unsigned int>(kConnectTimeout.count());
    if (api.options(mysql.get(), MYSQL_OPT_NONBLOCK, &libraryStackBytes) != 0 ||
        api.options(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connectSeconds) != 0 ||
        !routeLibraryWaits(api, mysql.get())) {
        throw DatabaseError("The client library refused its options", CR_UNKNOWN_ERROR);
    }
    // TLS whenever the server offers it, with no certificate files. Unverified, the library
    // goes on in the clear with a server that offers no TLS, and a handshake that fails ends
    // the connect with the library's error (never a retry in the clear). Verification is set
    // by name either way: Connector/C 3.4 has it on by default.
    const my_bool verifying = verify ? 1 : 0;
    if (api.sslSet(mysql.get(), nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
        api.options(mysql.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verifying) != 0) {
        throw DatabaseError("The client library refused its TLS options", CR_UNKNOWN_ERROR);
    }
    // A login plugin the server names is loaded from the program's own folder (Windows) or
    // the library's own (POSIX), never from beside quintrel.txt.
    static const std::optional<std::string> pluginFolder = clientPluginFolder();
    if (pluginFolder && api.options(mysql.get(), MYSQL_PLUGIN_DIR, pluginFolder->c_str()) != 0) {
        throw DatabaseError("The client library refused its options", CR_UNKNOWN_ERROR);
    }
    return mysql;
}

void Session::connectTo(const ClientApi& api, MYSQL* mysql, const std::string& address,
                        ServerClock::time_point deadline) const {
    const std::string& host = connection_.host();
    ConnectInProgress connecting(api, mysql, deadline);
    MYSQL* connected = nullptr;
    bool finished;
    try {
        // Empty settings go as empty strings, never as null pointers.
        const int status =
            api.realConnectStart(&connected, mysql, address.c_str(), connection_.login().c_str(),
                                 connection_.password().c_str(), connection_.database().c_str(),
                                 connection_.port(), nullptr, kClientFlags);
        connecting.raiseKeptStop();
        finished = driveToEnd(
            api, mysql, status,
            [&](unsigned ready) {
                const int next = api.realConnectCont(&connected, mysql, ready);
                connecting.raiseKeptStop();
                return next;
            },
            deadline);
    } catch (ServerSilent& silent) {
        cutSocket(api, mysql);
        silent.setWaitedFor("the connection to '" + host + "'");
        throw;
    } catch (...) {
        cutSocket(api, mysql);
        throw;
    }
    if (!finished || (connected == nullptr && connecting.deadlinePassed())) {
        cutSocket(api, mysql);
        throw DatabaseError("Can't connect to server on '" + host + "' (no answer within " +
                                std::to_string(kConnectTimeout.count()) + " s)",
                            CR_CONN_HOST_ERROR);
    }
    if (connected == nullptr) {
        throw DatabaseError(clientErrorText(withHostName(api.error(mysql), address, host)),
                            api.errorNumber(mysql));
    }
    // The library leaves a TLS session's socket blocking after the handshake, and its
    // non-blocking TLS reads then block in the read itself: a silent server would hold the
    // program there, past Cancelar and --timeout. A plain session's reads never block.
    if (api.sslCipher(mysql) != nullptr) {
        try {
            makeSocketNonBlocking(static_cast<int>(api.socket(mysql)));
        } catch (const std::system_error& error) {
            cutSocket(api, mysql);
            throw DatabaseError(std::string("The session's socket: ") + error.what(),
                                CR_UNKNOWN_ERROR);
        }
    }
}

SessionTls Session::tls() {
    SessionTls tls;
    if (!mysql_) {
        return tls;
    }
    tls.library = tlsLibraryOf(*api_);
    // A library built without TLS names it "Off" and ignores the request.
    tls.requested = tls.library != "Off";
    const char* version = nullptr;
    // mariadb_get_infov answers 0 when it knows the value; it knows none without TLS.
    if (api_->getInfo != nullptr &&
        api_->getInfo(mysql_.get(), MARIADB_CONNECTION_TLS_VERSION, &version) == 0 &&
        version != nullptr) {
        tls.version = version;
    }
    if (const char* cipher = api_->sslCipher(mysql_.get())) {
        tls.cipher = cipher;
    }
    if (tls.cipher.empty() && !tls.version.empty()) {
        // The library has TLS in force but cannot name its cipher (SChannel under Wine
        // answers with a suite it does not know): the server names it.
        execute("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
        ResultStream answer = readResult();
        while (const MYSQL_ROW row = answer.next()) {
            if (answer.columnCount() >= 2) {
                tls.cipher = valueAt(row, answer.lengths(), 1).value_or("");
            }
        }
    }
    if (!tls.encrypted()) {
        tls.version.clear();
    } else {
        tls.certificateVerified = notVerifiedBecause_.empty();
        tls.notVerifiedBecause = notVerifiedBecause_;
    }
    return tls;
}

std::string Session::awaited() const {
    return (openResult_ != nullptr ? "the rest of the answer to " : "the answer to ") + statement_;
}

// COM_QUIT is one small packet and gets no answer: closing does not wait on the server.
void Session::close() noexcept {
    if (!mysql_) {
        return;
    }
    BusyScope busy;
    if (openResult_ != nullptr) {
        // Freeing an answer not read to its end would read the rest first.
        if (!resultFinished_) {
            cutSocket(*api_, mysql_.get());
        }
        releaseResult(openResult_);
    }
    mysql_.reset();
}

void Session::abandon() noexcept {
    if (mysql_) {
        cutSocket(*api_, mysql_.get());
        connection_.setConnected(false);
    }
}

void Session::execute(std::string_view statement) {
    send(statement, statement);
}

void Session::send(std::string_view request, std::string_view awaited) {
    const std::string_view statement = request;
    if (!mysql_) {
        throw DatabaseError("Not connected to the server", CR_SERVER_GONE_ERROR, true);
    }
    if (openResult_ != nullptr || api_->moreResults(mysql_.get())) {
        throw DatabaseError("Commands out of sync; the last answer is still being read",
                            CR_COMMANDS_OUT_OF_SYNC);
    }
    BusyScope busy;
    int failed = 0;
    MYSQL* mysql = mysql_.get();
    statement_.assign(awaited);
    await(api_->realQueryStart(&failed, mysql, statement.data(), statement.size()),
          [&](unsigned ready) { return api_->realQueryCont(&failed, mysql, ready); });
    if (failed != 0) {
        raiseLastError();
    }
}

bool Session::nextResult() {
    if (!mysql_) {
        throw DatabaseError("Not connected to the server", CR_SERVER_GONE_ERROR, true);
    }
    MYSQL* mysql = mysql_.get();
    if (!api_->moreResults(mysql)) {
        return false;
    }
    BusyScope busy;
    int next = 0;
    await(api_->nextResultStart(&next, mysql),
          [&](unsigned ready) { return api_->nextResultCont(&next, mysql, ready); });
    if (next > 0) {
        raiseLastError();
    }
    return next == 0;
}

void Session::askEach(const std::vector<std::string>& questions,
                      const std::function<void(std::size_t)>& read,
                      const std::function<void(std::size_t, const DatabaseError&)>& refused) {
    // What the caller raises passes on; with answers still to come, they cannot be followed.
    const auto handOver = [this](const auto& hand) {
        try {
            hand();
        } catch (...) {
            if (isOpen() && api_->moreResults(mysql_.get())) {
                abandon();
            }
            throw;
        }
    };
    std::size_t at = 0;
    while (at < questions.size()) {
        std::string request;
        for (std::size_t i = at; i < questions.size(); ++i) {
            request.append(i > at ? ";" : "").append(questions[i]);
        }
        bool first = true;
        while (at < questions.size()) {
            try {
                if (first) {
                    send(request, questions[at]);
                } else if (statement_ = questions[at]; !nextResult()) {
                    abandon();
                    throw DatabaseError("The answers ended before question " +
                                            std::to_string(at + 1) + " of " +
                                            std::to_string(questions.size()),
                                        CR_MALFORMED_PACKET, true);
                }
            } catch (const DatabaseError& error) {
                if (error.sessionLost() || !isOpen()) {
                    throw;
                }
                // The server refused question `at` and ran none after it: the rest go again.
                handOver([&] { refused(at, error); });
                ++at;
                break;
            }
            first = false;
            statement_ = questions[at];  // a wait while its answer is read is for this one
            handOver([&] { read(at); });
            ++at;
        }
    }
}

ResultStream Session::readResult() {
    MYSQL_RES* result = api_->useResult(mysql_.get());
    if (result == nullptr) {
        if (api_->errorNumber(mysql_.get()) != 0) {
            raiseLastError();
        }
        throw DatabaseError("The statement returned no rows");
    }
    openResult_ = result;
    resultFinished_ = false;
    // From here the stream frees the result on every path, a failure below included.
    ResultStream answer(*this, result);
    if (!answer.describe()) {
        // The rows are read away, so the session stays usable for the next statement.
        answer.skipRest();
        throw DatabaseError("The server's answer describes no columns", CR_MALFORMED_PACKET);
    }
    return answer;
}

void Session::releaseResult(MYSQL_RES* result) noexcept {
    if (result != nullptr && result == openResult_) {
        api_->freeResult(result);
        openResult_ = nullptr;
    }
}

std::uint64_t Session::affectedRows() const {
    const my_ulonglong rows = api_->affectedRows(mysql_.get());
    if (rows == static_cast<my_ulonglong>(-1)) {
        throw DatabaseError("The server's answer to the UPDATE gave no count of changed rows");
    }
    return rows;
}

std::string Session::serverVersion() const {
    const char* version = mysql_ ? api_->serverInfo(mysql_.get()) : nullptr;
    return version != nullptr ? version : "";
}

unsigned int Session::warningCount() const {
    return api_->warningCount(mysql_.get());
}

bool Session::inTransaction() const {
    unsigned int status = 0;
    return mysql_ && api_->getInfo != nullptr &&
           api_->getInfo(mysql_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) == 0 &&
           (status & SERVER_STATUS_IN_TRANS) != 0;
}

void Session::appendQuoted(std::string& statement, std::string_view text) const {
    if (!mysql_) {
        throw DatabaseError("Not connected to the server", CR_SERVER_GONE_ERROR);
    }
    const std::size_t start = statement.size();
    statement.resize(start + 2 * text.size() + 2);  // the escaped text is at most twice as long
    statement[start] = '\'';
    const unsigned long length = api_->realEscapeString(mysql_.get(), statement.data() + start + 1,
                                                        text.data(), text.size());
    // The library answers (unsigned long)-1 when it cannot escape (MySQL's client does so in
    // the server's NO_BACKSLASH_ESCAPES mode): a statement built on it would lose its quotes.
    if (length > 2 * text.size()) {
        statement.resize(start);
        const char* reason = api_->error(mysql_.get());
        throw DatabaseError(reason != nullptr && *reason != '\0'
                                ? clientErrorText(reason)
                                : "The client library could not escape a text for the server",
                            api_->errorNumber(mysql_.get()));
    }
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
