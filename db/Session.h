#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/ClientLibrary.h"
#include "db/Errors.h"
#include "db/ServerCall.h"
#include "osutils/SocketWait.h"

namespace codbarras {

class Connection;
class ResultStream;

// What the session agreed with the server about encryption.
struct SessionTls {
    // Empty when the session is not encrypted.
    std::string cipher;
    // "TLSv1.3" and alike; empty when not encrypted or the library does not tell.
    std::string version;
    // The client library's TLS ("OpenSSL 3.0.19", "Schannel", "Off" when built without),
    // when it tells.
    std::string library;
    // Whether the session asked for TLS: always, unless the library has none.
    bool requested = false;
    // Whether the client library verified the server's certificate. Connector/C 3.4 does so
    // with MariaDB 11.4 and later without a certificate authority: the server proves, with
    // the login's password hash, that the certificate is the one it holds.
    bool certificateVerified = false;
    // Why the certificate was not verified, for --check; empty when it was.
    std::string notVerifiedBecause;
    bool encrypted() const { return !cipher.empty(); }
};

// The client library could not verify the server's certificate although the server offers a
// proof of it: something on the way may be reading the session. It ends the connect before any
// statement; the text keeps the library's reason.
class CertificateNotVerified : public DatabaseError {
public:
    explicit CertificateNotVerified(const std::string& libraryText);
};

// The one client session with the server. What frames the writes in transactions is the
// caller's (fill/BarcodeWrites.h); nothing here sends BEGIN, COMMIT or ROLLBACK of its own.
// Every wait on the server goes through the installed ServerWaiter; when the waiter cancels,
// the statement in flight is abandoned with the session (its outcome can no longer be known).
class Session {
public:
    // A server that has not completed the connection by then gives a connect error.
    static constexpr std::chrono::seconds kConnectTimeout{30};

    // Links the session to its connection, which opens and closes it.
    explicit Session(Connection& connection);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool isOpen() const { return mysql_ != nullptr; }
    // The encryption of the open session. The session asks for TLS whenever the server offers
    // it and goes on in the clear only with a server that offers none. The settings name no
    // certificate authority; the server's certificate is verified where the library and the
    // server can do it without one (see open()). When the
    // library tells a TLS version but no cipher (SChannel under Wine), the cipher is the one
    // the server names for the session: that asks the server (SHOW SESSION STATUS), and a
    // failure there raises as execute() does.
    SessionTls tls();

    // Runs one statement, or several joined by ";" in one request, and returns with the
    // first one's answer. A rejected statement raises the server's text; when the session was
    // lost, the connection is closed first, so the next press connects anew.
    void execute(std::string_view statement);
    // After execute() of several statements: reads the next one's answer; false when none is
    // left. The server runs them in order and none after one it refused, whose error is raised
    // here as execute() raises it.
    bool nextResult();
    // Runs questions in as few requests as the server allows: all in one, unless it refuses
    // one, after which it runs none of the rest, and those go again in a request of their own.
    // `read(i)` reads question i's answer (readResult()); `refused(i, error)` hears of its
    // refusal. A lost session raises; so does whatever `read` or `refused` raises, and with
    // answers still to come the session is then given up, as they can no longer be followed.
    void askEach(const std::vector<std::string>& questions,
                 const std::function<void(std::size_t)>& read,
                 const std::function<void(std::size_t, const DatabaseError&)>& refused);
    // Gives the session up at once, without a word to the server, when its answers can no
    // longer be followed: the connection closes, and the next press connects anew.
    void giveUp() noexcept { abandon(); }
    // The answer of the statement just run, read row by row as it arrives.
    ResultStream readResult();
    // Rows the last statement changed (not merely matched).
    std::uint64_t affectedRows() const;
    // Warnings and notes the last statement got.
    unsigned int warningCount() const;
    // True when the server said, with its last answer, that the session is inside a
    // transaction: a read opens one on a server whose sessions start with autocommit off.
    // False when the library cannot tell.
    bool inTransaction() const;
    // The server's version as it gave it when the session opened; empty when not open.
    std::string serverVersion() const;
    // Appends a text literal to a statement: quoted and escaped by the session, so the
    // server's NO_BACKSLASH_ESCAPES mode is respected. A text the library cannot escape is an
    // error of the session, raised before anything is sent.
    void appendQuoted(std::string& statement, std::string_view text) const;

private:
    friend class Connection;
    friend class ResultStream;
    // Connects with the connection's settings: port, no socket, CLIENT_CONNECT_WITH_DB. The
    // host's name is looked up first without holding the waiter (see HostLookup.h); the
    // whole connect, lookup included, is bounded by kConnectTimeout. A TCP session gets
    // keepalive (see KeepAlive.h).
    // With Connector/C 3.4 or later and a login with a password, the connect asks the library
    // to verify the server's certificate. When that fails, the session connects once more
    // without it and tells why: with a server that offers no TLS, or one that gives no proof
    // of its certificate (MariaDB before 11.4, a login plugin that sends the password in
    // clear), it goes on as before, encrypted where the server offers TLS; with a server
    // that gives a proof the library could not accept, it closes before any statement and
    // raises CertificateNotVerified.
    void open(const ClientApi& api);
    void close() noexcept;

    // Drives one non-blocking call of the client library to its end: `status` is what its
    // *_start returned, `resume` calls its *_cont with the events that occurred.
    template <typename Resume>
    void await(int status, Resume resume);
    // Gives up the session at once, without waiting for the server: the connection closes.
    void abandon() noexcept;
    // Sends a request as execute() does; a wait for its first answer is for `awaited`.
    void send(std::string_view request, std::string_view awaited);
    [[noreturn]] void raiseLastError();
    void releaseResult(MYSQL_RES* result) noexcept;

    struct Closer {
        const ClientApi* api;
        // The socket's waits are over before the library closes it (on Windows its tie to
        // the waits' event object is undone), also when the library closed it already on its
        // own (it then gives -1): a later socket may take its number.
        void operator()(MYSQL* mysql) const noexcept {
            releaseSocket(static_cast<int>(api->socket(mysql)));
            api->close(mysql);
        }
    };
    // A handle with the session's options.
    static std::unique_ptr<MYSQL, Closer> newHandle(const ClientApi& api, bool verify);
    // After a verified connect to `address` failed with `refused`: the same connect without
    // verification, kept only where no proof of the certificate was to be had.
    std::unique_ptr<MYSQL, Closer> connectUnverified(const ClientApi& api,
                                                     const std::string& address,
                                                     ServerClock::time_point deadline,
                                                     const DatabaseError& refused);
    // Connects `mysql` to one address of the host; a failure names the host as written.
    void connectTo(const ClientApi& api, MYSQL* mysql, const std::string& address,
                   ServerClock::time_point deadline) const;
    // What the wait in progress is for, in the words of a headless run's closing line.
    std::string awaited() const;

    Connection& connection_;
    const ClientApi* api_ = nullptr;
    std::unique_ptr<MYSQL, Closer> mysql_{nullptr, Closer{nullptr}};
    // The answer being read, if any: freed before the session closes.
    MYSQL_RES* openResult_ = nullptr;
    bool resultFinished_ = false;
    // The last statement sent, for awaited().
    std::string statement_;
    // Why the open session's certificate is not verified; empty when it is.
    std::string notVerifiedBecause_;
};

template <typename Resume>
void Session::await(int status, Resume resume) {
    try {
        driveToEnd(*api_, mysql_.get(), status, resume);
    } catch (ServerSilent& silent) {
        silent.setWaitedFor(awaited());
        abandon();
        throw;
    } catch (...) {
        // Cancelled, or the wait itself failed: the statement's outcome is unknown.
        abandon();
        throw;
    }
}

}  // namespace codbarras
