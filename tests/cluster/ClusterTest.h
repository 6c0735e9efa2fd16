#pragma once

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "fill/FillRun.h"
#include "tests/support/TestCluster.h"
#include "tests/support/TestServer.h"
#include "tests/support/WorkingDirectory.h"

namespace codbarras::testing {

// A test against the three-node cluster: a fresh database named after the test, made through
// node 1 and so present on every node, with table produto of `rows` products awaiting their
// barcode (primary key Codigo), and a settings file in a current directory of the test's own.
//
class ClusterTest : public ::testing::Test {
protected:
    explicit ClusterTest(int rows);

    // Table pausa and a trigger on produto: a product listed in pausa makes the program's
    // UPDATE of it wait, inside the statement, for as long as a test holds that product
    // (holdProduct), so the moment of a fault is exact. The trigger's read is itself a read
    // that waits for the node to catch up (wsrep_sync_wait), so tests of writes racing across
    // nodes go without it.
    void addPause();

    // Points the settings file at node N.
    void pointAt(int node);
    // Presses "Ok" on another thread.
    static std::future<std::string> pressLater(DatabaseComponents& program);

    // Holds back the program's UPDATE of `code` on `node`, until releaseProduct().
    void holdProduct(int node, int code);
    // Returns once an UPDATE waits on the held product.
    void waitForTheHeldUpdate(int node);
    void releaseProduct() { holder_.reset(); }
    // Presses "Ok" in `window` through node 1 and returns once its UPDATE of `code` waits
    // inside node 1.
    std::future<std::string> pressUntilTheUpdateWaits(DatabaseComponents& window, int code);

    // A root session on node N in the test database; its reads see everything the cluster
    // committed before them, however far the node lags.
    AdminSession& node(int n) { return *nodes_.at(n - 1); }
    // Opens the sessions again after a node was restarted.
    void reconnect(int n);

    // Checks the nodes' tables (every node's unless named): each product holds its
    // placeholder or its one correct barcode, and every node holds the same. Returns the codes
    // still waiting.
    std::vector<int> expectEveryNodeAgrees(const std::vector<int>& nodes = {1, 2, 3});
    void expectEveryProductWritten();

    // The program's UPDATE statements of a general log, and how often it read the table.
    static std::vector<int> updatedCodes(const GeneralLog& log);
    // The codes of the program's UPDATEs that a COMMIT ended, as the node's general log shows.
    static std::vector<int> committedCodes(const GeneralLog& log);
    // The codes from `first` to the table's last, as a press writes what waits.
    std::vector<int> codesFrom(int first) const;
    static int tableReads(const GeneralLog& log);

    const int rows_;
    WorkingDirectory directory;
    std::unique_ptr<TestDatabase> database_;

private:
    std::array<std::unique_ptr<AdminSession>, TestCluster::kNodes> nodes_;
    std::unique_ptr<AdminSession> holder_;
};

}  // namespace codbarras::testing
