#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cluster/ClusterTest.h"
#include "tests/support/Press.h"

namespace codbarras::testing {
namespace {

using Codes = std::vector<int>;

constexpr int kProducts = 300;

class ClusterRunTest : public ClusterTest {
protected:
    ClusterRunTest() : ClusterTest(kProducts) {}
};

TEST_F(ClusterRunTest, ARunThroughOneNodeReachesEveryNode) {
    GeneralLog node1(TestCluster::generalLog(1));
    GeneralLog node2(TestCluster::generalLog(2));
    GeneralLog node3(TestCluster::generalLog(3));
    DatabaseComponents window;
    EXPECT_EQ(press(window), "Acabou");
    expectEveryProductWritten();

    Codes everyProduct;
    for (int code = 1; code <= kProducts; ++code) {
        everyProduct.push_back(code);
    }
    EXPECT_EQ(updatedCodes(node1), everyProduct) << "one UPDATE per product, in key order";
    EXPECT_TRUE(node2.programStatements().empty());
    EXPECT_TRUE(node3.programStatements().empty());

    // The next press reads the table again and finds nothing to do.
    EXPECT_EQ(press(window), "Acabou");
    EXPECT_EQ(updatedCodes(node1), everyProduct);
    EXPECT_EQ(tableReads(node1), 2);
}

// Two operators press "Ok" at the same moment, one through node 1 and one through node 2,
// and both walk the same products in the same order. Where both write one product, the cluster
// lets one transaction through and rolls the other back; its program sends the batch again,
// which finds a product left with nothing to change and stops that program's run with "Error
// while posting updates". When the other program's next batches keep winning, the batch is
// refused as often as it may be sent, and the run stops with the cluster's deadlock. One more
// press of a program that stopped finishes.
TEST_F(ClusterRunTest, TwoProgramsThroughTwoNodesEachFinishWithAtMostOneMorePress) {
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        node(1).execute("UPDATE produto SET CodigoBarra = '0000000000000'");
        DatabaseComponents first;
        DatabaseComponents second;
        // Each connects through its own node first: the settings file is the process's one.
        pointAt(1);
        ASSERT_NO_THROW(connectWithSettingsFile(first.connection));
        pointAt(2);
        ASSERT_NO_THROW(connectWithSettingsFile(second.connection));

        std::future<std::string> firstRun =
            std::async(std::launch::async, [&first] { return run(first); });
        std::future<std::string> secondRun =
            std::async(std::launch::async, [&second] { return run(second); });
        const std::string outcomes[] = {firstRun.get(), secondRun.get()};
        RecordProperty("round_" + std::to_string(round), outcomes[0] + " | " + outcomes[1]);

        const struct {
            DatabaseComponents& program;
            int node;
            const std::string& outcome;
        } programs[] = {{first, 1, outcomes[0]}, {second, 2, outcomes[1]}};
        for (const auto& program : programs) {
            SCOPED_TRACE("the program on node " + std::to_string(program.node));
            if (program.outcome == "Acabou") {
                continue;
            }
            EXPECT_TRUE(program.outcome == "Error while posting updates" ||
                        program.outcome ==
                            "Produto: Deadlock found when trying to get lock; try restarting "
                            "transaction")
                << program.outcome;
            // The operator's next press comes later, once the node has applied the other
            // program's last writes. A press a moment after may read a product the other
            // program has just written and stop again, as it must.
            node(program.node).scalar("SELECT COUNT(*) FROM produto");
            pointAt(program.node);
            EXPECT_EQ(press(program.program), "Acabou");
        }
        expectEveryProductWritten();
    }
}

}  // namespace
}  // namespace codbarras::testing
