#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/cluster/ClusterTest.h"
#include "tests/support/Press.h"

namespace codbarras::testing {
namespace {

using Codes = std::vector<int>;

constexpr int kHeldProduct = 4;  // products 1 to 3 are written before the fault

// Recorded in the test's XML output: how long the cluster's own steps take.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A node lost in the middle of a run, while the program's UPDATE of product 4 is inside the
// server. Whatever happens, every node must end with the same table, each product holding its
// placeholder or its one correct barcode, and the job must be finished by one more press.
class NodeFaultTest : public ClusterTest {
protected:
    NodeFaultTest() : ClusterTest(6) { addPause(); }
};

TEST_F(NodeFaultTest, NodeKilledMidRunThenTheSettingsPointAtAnotherNode) {
    DatabaseComponents window;
    const GeneralLog node1(TestCluster::generalLog(1));
    std::future<std::string> outcome = pressUntilTheUpdateWaits(window, kHeldProduct);
    // The products of the batches committed before the held one's.
    const Codes committed = committedCodes(node1);
    EXPECT_LT(committed.size(), static_cast<std::size_t>(kHeldProduct));
    TestCluster::kill(1);
    EXPECT_EQ(outcome.get(), "Produto: Lost connection to server during query");
    EXPECT_FALSE(window.connection.connected()) << "a lost session closes the connection";
    releaseProduct();

    // At once, before the others have noticed the loss: the press waits until they carry on.
    pointAt(2);
    GeneralLog node2(TestCluster::generalLog(2));
    const auto pressed = std::chrono::steady_clock::now();
    EXPECT_EQ(press(window), "Acabou");
    RecordProperty("press_after_kill_seconds", std::to_string(secondsSince(pressed)));
    EXPECT_EQ(tableReads(node2), 1);
    // The batch in flight died with its node, uncommitted: the others had only the batches
    // committed before it, which are not written again.
    EXPECT_EQ(updatedCodes(node2), codesFrom(static_cast<int>(committed.size()) + 1));
    EXPECT_TRUE(expectEveryNodeAgrees({2, 3}).empty());

    // The killed node comes back with the table the others wrote.
    TestCluster::resume(1);
    reconnect(1);
    expectEveryProductWritten();
}

// Node 1 is cut off from the others while the program's UPDATE of product 4 waits in it: the
// UPDATE fails, as node 1 no longer belongs to the cluster's primary component. In one case
// nobody writes meanwhile; in the other a second program finishes the job through node 2, so
// the change the window still holds is settled elsewhere. Either way, once node 1 is back, one
// more press in the same window finishes, without writing anything twice.
TEST_F(NodeFaultTest, NodeCutOffMidRunAndBackFinishesWithOneMorePressInTheSameWindow) {
    const struct {
        const char* name;
        bool otherProgramFinishes;
    } cases[] = {
        {"nobody else writes meanwhile", false},
        {"a second program finishes the job through node 2", true},
    };
    for (const auto& fault : cases) {
        SCOPED_TRACE(fault.name);
        node(1).execute("UPDATE produto SET CodigoBarra = '0000000000000'");
        DatabaseComponents window;
        const GeneralLog before(TestCluster::generalLog(1));
        std::future<std::string> outcome = pressUntilTheUpdateWaits(window, kHeldProduct);
        const Codes committed = committedCodes(before);
        EXPECT_LT(committed.size(), static_cast<std::size_t>(kHeldProduct));
        const auto cut = std::chrono::steady_clock::now();
        TestCluster::isolate(1);
        RecordProperty(std::string("left_seconds_") + (fault.otherProgramFinishes ? "b" : "a"),
                       std::to_string(secondsSince(cut)));
        if (fault.otherProgramFinishes) {
            DatabaseComponents other;
            pointAt(2);
            EXPECT_EQ(press(other), "Acabou");
        }
        releaseProduct();
        // The held UPDATE runs on in the node's own transaction; the statement after it (or the
        // COMMIT) meets the node out of the primary component, whichever comes first.
        const std::string message = outcome.get();
        EXPECT_TRUE(message == "Produto: WSREP has not yet prepared node for application use" ||
                    message ==
                        "Produto: Error while appending streaming replication fragment(provider "
                        "status: Not connected to Primary Component)")
            << message;
        EXPECT_FALSE(window.connection.connected())
            << "the node left the cluster mid-statement: the session counts as lost";
        EXPECT_FALSE(window.produto.active());

        // While cut off, the node serves no reads.
        pointAt(1);
        EXPECT_EQ(press(window), "WSREP has not yet prepared node for application use");

        const auto back = std::chrono::steady_clock::now();
        TestCluster::rejoin(1);
        RecordProperty(std::string("rejoined_seconds_") + (fault.otherProgramFinishes ? "b" : "a"),
                       std::to_string(secondsSince(back)));
        GeneralLog node1(TestCluster::generalLog(1));
        EXPECT_EQ(press(window), "Acabou");
        EXPECT_EQ(node1.programConnects(), 1) << "the window connects anew";
        EXPECT_EQ(tableReads(node1), 1) << "and reads the table afresh";
        // What the window had not committed before the cut, unless the other program did it.
        EXPECT_EQ(updatedCodes(node1), fault.otherProgramFinishes
                                           ? Codes{}
                                           : codesFrom(static_cast<int>(committed.size()) + 1));
        expectEveryProductWritten();
    }
}

}  // namespace
}  // namespace codbarras::testing
