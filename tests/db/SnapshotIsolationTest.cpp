#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "db/ServerWait.h"
#include "fill/Press.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/ServerTest.h"

namespace codbarras::testing {
namespace {

// Acts once, in the wait for an answer, when `when` holds; waits as the plain waiter does.
class ActingInTheWait final : public ServerWaiter {
public:
    ActingInTheWait(std::function<bool()> when, std::function<void()> act)
        : when_(std::move(when)), act_(std::move(act)) {
        setServerWaiter(this);
    }
    ~ActingInTheWait() override { setServerWaiter(nullptr); }
    unsigned waitWithoutThrowing(int socket, unsigned events, int timeoutMs,
                                 std::exception_ptr&) override {
        for (;;) {
            if (const unsigned ready = waitForSocket(socket, events, 50); ready != kTimeout) {
                return ready;
            }
            if (!acted_ && when_()) {
                acted_ = true;
                act_();
            }
            if (timeoutMs >= 0 && timeoutMs <= 50) {
                return kTimeout;
            }
        }
    }
    void betweenRows() override {}
    bool acted() const { return acted_; }

private:
    std::function<bool()> when_;
    std::function<void()> act_;
    bool acted_ = false;
};

// Another session changes a row of the press's batch, and commits, while the press's UPDATE of
// that row waits for its lock. Under snapshot isolation (MariaDB 11.8's default) a transaction
// that read the row before would be refused, "Record has changed since last read"; a batch
// reads nothing, so its UPDATE reads the row as it is now. Either way the press ends "Acabou",
// every row written once it is committed, and what the other session wrote stays.
using SnapshotIsolationTest = ServerTest;

TEST_F(SnapshotIsolationTest, ARowChangedSinceTheBatchBeganIsWrittenByTheBatchSentAgain) {
    createProduto(
        "Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13), Estoque INT NOT NULL "
        "DEFAULT 0");
    admin().execute(
        "INSERT INTO produto (Codigo, Filial, CodigoBarra) SELECT seq, 1, '0000000000000' FROM "
        "seq_1_to_20");
    const bool snapshotIsolation =
        admin().scalar(
            "SELECT COUNT(*) FROM information_schema.GLOBAL_VARIABLES WHERE "
            "VARIABLE_NAME = 'INNODB_SNAPSHOT_ISOLATION' AND VARIABLE_VALUE = 'ON'") == "1";
    AdminSession other(databaseName());
    other.execute("START TRANSACTION");
    other.execute("UPDATE produto SET Estoque = 5 WHERE Codigo = 1");
    PressOutcome outcome;
    {
        ActingInTheWait acting(
            [this] {
                return admin().scalar(
                           "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                           "USER = '" +
                           std::string(TestServer::kLogin) +
                           "' AND INFO LIKE '%WHERE Codigo=1 %'") == "1";
            },
            [&] { other.execute("COMMIT"); });
        outcome = runPress(program());
        EXPECT_TRUE(acting.acted());
    }
    EXPECT_EQ(outcome.ending, PressOutcome::Ending::Done) << outcome.message;
    EXPECT_EQ(outcome.summary.written, 20u);
    for (const Row& row : produto("Codigo, CodigoBarra, Estoque", "Codigo")) {
        EXPECT_EQ(row[1], barcodeOf(std::stoll(*row[0])));
        EXPECT_EQ(*row[2], *row[0] == "1" ? "5" : "0") << "another session's write is kept";
    }
    // Sent once; where a server refused it, its batch went again, and once more at most.
    const std::vector<std::string> sent = updates();
    const auto productOne = std::count_if(sent.begin(), sent.end(), [](const std::string& update) {
        return update.find("WHERE Codigo=1 ") != std::string::npos;
    });
    EXPECT_GE(productOne, 1);
    EXPECT_LE(productOne, 2);
    std::cout << "innodb_snapshot_isolation " << (snapshotIsolation ? "ON" : "off")
              << ": product 1's UPDATE sent " << productOne << " times\n";
}

}  // namespace
}  // namespace codbarras::testing
