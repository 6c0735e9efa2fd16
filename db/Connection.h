#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codbarras {

class Session;
class Table;

// The connection settings and the open state. Opening it loads the client library and opens
// its session; a changed database or host closes it first, with its table and session.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& database() const { return database_; }
    const std::string& host() const { return host_; }
    const std::string& login() const { return login_; }
    // Only the session reads it; it is never shown or logged.
    const std::string& password() const { return password_; }
    unsigned int port() const { return 3306; }

    // A value that differs from the stored one closes an open connection before it is stored.
    void setDatabase(const std::string& database);
    void setHost(const std::string& host);
    // Stored only: used at the next opening.
    void setLogin(const std::string& login) { login_ = login; }
    void setPassword(const std::string& password) { password_ = password; }

    bool connected() const { return connected_; }
    // Successful openings since the program started: a press that finds the same count kept
    // the session it had.
    std::uint64_t opens() const { return opens_; }
    // Opening an open connection does nothing; closing closes its tables, then its sessions.
    void setConnected(bool connected);

private:
    friend class Session;
    friend class Table;
    void link(Session& session) { sessions_.push_back(&session); }
    void unlink(Session& session);
    void link(Table& table) { tables_.push_back(&table); }
    void unlink(Table& table);
    void open();
    void close() noexcept;

    std::string database_;
    std::string host_;
    std::string login_;
    std::string password_;
    bool connected_ = false;
    std::uint64_t opens_ = 0;
    std::vector<Session*> sessions_;
    std::vector<Table*> tables_;
};

}  // namespace codbarras
