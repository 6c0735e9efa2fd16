#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/BusyIndicator.h"
#include "db/ServerWait.h"
#include "fill/FillRun.h"
#include "tests/support/TestServer.h"
#include "tests/support/WorkingDirectory.h"

namespace codbarras::testing {

// Counts what the database layer reports to the shell's wait cursor.
class CountingBusyIndicator : public BusyIndicator {
public:
    CountingBusyIndicator() { setBusyIndicator(this); }
    ~CountingBusyIndicator() override { setBusyIndicator(nullptr); }
    void busyBegin() override { ++begins, ++depth; }
    void busyEnd() noexcept override { --depth; }

    int begins = 0;
    int depth = 0;
};

// Waits as the plain waiter does; at the first row boundary where `when` holds, it runs
// `act` once, as another session of the shop would in the middle of a run.
class ActingWaiter final : public ServerWaiter {
public:
    ActingWaiter(std::function<bool()> when, std::function<void()> act)
        : when_(std::move(when)), act_(std::move(act)) {
        setServerWaiter(this);
    }
    ~ActingWaiter() override { setServerWaiter(nullptr); }
    unsigned waitWithoutThrowing(int socket, unsigned events, int timeoutMs,
                                 std::exception_ptr&) override {
        return waitForSocket(socket, events, timeoutMs);
    }
    void betweenRows() override {
        if (!acted_ && when_()) {
            acted_ = true;
            act_();
        }
    }

private:
    std::function<bool()> when_;
    std::function<void()> act_;
    bool acted_ = false;
};

// Stands in for the window's waiter: waits as the plain one does, and stops the work as the
// operator's Cancelar would, at the moment `stopNow` names. `waiting` tells a wait on the
// server from a row boundary. With `patienceMs`, a wait the server leaves unanswered that long
// also stops the work, as an operator who gives up on a silent server.
class CancellingWaiter final : public ServerWaiter {
public:
    explicit CancellingWaiter(std::function<bool(bool waiting)> stopNow, int patienceMs = -1)
        : stopNow_(std::move(stopNow)), patienceMs_(patienceMs) {
        setServerWaiter(this);
    }
    ~CancellingWaiter() override { setServerWaiter(nullptr); }

    unsigned waitWithoutThrowing(int socket, unsigned events, int timeoutMs,
                                 std::exception_ptr& stop) override {
        if (stopNow_(true)) {
            stop = std::make_exception_ptr(Cancelled());
            return kStopped;
        }
        if (patienceMs_ >= 0 && (timeoutMs < 0 || timeoutMs > patienceMs_)) {
            const unsigned ready = waitForSocket(socket, events, patienceMs_);
            if (ready == kTimeout) {
                ++givenUp;
                stop = std::make_exception_ptr(Cancelled());
                return kStopped;
            }
            return ready;
        }
        return waitForSocket(socket, events, timeoutMs);
    }
    void betweenRows() override {
        if (stopNow_(false)) {
            throw Cancelled();
        }
    }

    int givenUp = 0;

private:
    std::function<bool(bool)> stopNow_;
    int patienceMs_;
};

// Another session that holds back the program's UPDATEs of one product's rows until it lets
// go, as a till in the middle of a sale would: on a table that takes transactions it locks the
// rows; on one that takes none, a trigger on produto waits while it holds a lock.
class HeldUpdates {
public:
    HeldUpdates(AdminSession& admin, const std::string& database, int code, bool transactional);
    ~HeldUpdates();
    HeldUpdates(const HeldUpdates&) = delete;
    HeldUpdates& operator=(const HeldUpdates&) = delete;
    void letGo();

private:
    AdminSession& admin_;
    AdminSession till_;
    std::string lock_;
    bool transactional_;
    bool held_ = true;
};

// A test against the private server: a fresh database named after the test, a settings file
// for it in a fresh current directory, the program's database components as a window holds
// them, and the general log from the test's start.
class ServerTest : public ::testing::Test {
public:
    // A database name of the running test's own.
    static std::string testDatabaseName(const std::string& suffix = "");

protected:
    ServerTest();

    AdminSession& admin() { return database_->admin(); }
    const std::string& databaseName() const { return database_->name(); }

    // One press of "Ok": the closing text, or the message of the error that ended it.
    std::string press();
    // The components as a freshly started program holds them.
    void restartProgram() { program_.emplace(); }
    DatabaseComponents& program() { return *program_; }

    // The UPDATEs the program sent since the general log's mark, in order, each of a batch on
    // its own.
    std::vector<std::string> updates() const;
    // The UPDATEs sent after `update` in the same batch, in order: the server runs them after
    // it unless it refused `update`.
    std::vector<std::string> sentAfterInItsBatch(const std::string& update) const;
    // The UPDATEs of the transactions the program ended with COMMIT since the mark, in order:
    // what it rolled back, or left open when its session ended, is left out. The log holds what
    // was sent, not its answer: for a table that takes transactions, where no COMMIT is refused.
    std::vector<std::string> committedUpdates() const;

    // Waits until the server has ended every session of the program: one given up while a
    // statement waited ends only once the server gets past that statement.
    void waitForTheProgramsSessionsToEnd();

    // Table produto anew, with these columns and keys.
    void createProduto(const std::string& definition);
    // Table seen (Codigo, cipher, version), which a trigger on produto fills at every UPDATE
    // with the TLS the writing session agreed with the server, as the server saw it.
    void recordTheWritingSessionsTls();

    // The rows of produto as the server holds them now, ordered by the given columns.
    std::vector<Row> produto(const std::string& columns = "Codigo, Filial, CodigoBarra",
                             const std::string& order = "Codigo, Filial");

    std::unique_ptr<TestDatabase> database_;
    WorkingDirectory directory;
    GeneralLog log;
    CountingBusyIndicator busy;

private:
    std::optional<DatabaseComponents> program_;
};

}  // namespace codbarras::testing
