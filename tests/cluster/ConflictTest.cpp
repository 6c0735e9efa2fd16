#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cluster/ClusterTest.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/Press.h"

namespace codbarras::testing {
namespace {

using Messages = std::vector<std::string>;

constexpr int kContested = 4;

// Another node gives product 4 its barcode while the program's UPDATE of it is inside node 1:
// the two writes conflict, and the cluster lets the other node's through. What the operator
// sees depends on whether node 1 retries the UPDATE itself (wsrep_retry_autocommit, on by
// default). Either way nothing is written wrongly and a few more presses finish the job.
class ConflictTest : public ClusterTest {
protected:
    ConflictTest() : ClusterTest(6) { addPause(); }
    ~ConflictTest() override { node(1).tryExecute("SET GLOBAL wsrep_retry_autocommit = DEFAULT"); }
};

TEST_F(ConflictTest, AnotherNodeWritesTheProductWhoseUpdateIsUnderWay) {
    const struct {
        const char* name;
        int retries;
        Messages presses;  // the first press's message, then each further press's
    } cases[] = {
        // The retried UPDATE finds the product done and changes nothing.
        {"node 1 retries the UPDATE", 1, {"Error while posting updates", "Acabou"}},
        // The next press reads the table again and finds the product done.
        {"node 1 does not retry",
         0,
         {"Produto: Deadlock found when trying to get lock; try restarting transaction", "Acabou"}},
    };
    for (const auto& conflict : cases) {
        SCOPED_TRACE(conflict.name);
        node(1).execute("UPDATE produto SET CodigoBarra = '0000000000000'");
        node(1).execute("SET GLOBAL wsrep_retry_autocommit = " + std::to_string(conflict.retries));
        DatabaseComponents window;
        const GeneralLog sent(TestCluster::generalLog(1));
        std::future<std::string> outcome = pressUntilTheUpdateWaits(window, kContested);
        node(2).execute("UPDATE produto SET CodigoBarra = '" + barcodeOf(kContested) +
                        "' WHERE Codigo = " + std::to_string(kContested));
        // Once node 1 has applied it, the program's UPDATE has lost.
        EXPECT_EQ(node(1).scalar("SELECT CodigoBarra FROM produto WHERE Codigo = " +
                                 std::to_string(kContested)),
                  barcodeOf(kContested));
        releaseProduct();

        Messages seen = {outcome.get()};
        // The UPDATEs sent after the contested one in its batch: node 1 ran them after a
        // retried UPDATE that changed nothing, and none after a certification failure.
        std::vector<int> sentAfter;
        for (const std::vector<std::string>& batch : sent.programBatches()) {
            const auto contested = std::find(batch.begin(), batch.end(), updateOf(kContested));
            for (auto after = contested; contested != batch.end() && ++after != batch.end();) {
                sentAfter.push_back(static_cast<int>(codeOfUpdate(*after)));
            }
        }
        for (const int code : sentAfter) {
            EXPECT_EQ(node(1).scalar("SELECT CodigoBarra FROM produto WHERE Codigo = " +
                                     std::to_string(code)),
                      conflict.retries == 1 ? barcodeOf(code) : "0000000000000")
                << "product " << code;
        }
        while (seen.back() != "Acabou" && seen.size() < conflict.presses.size()) {
            seen.push_back(press(window));
        }
        EXPECT_EQ(seen, conflict.presses);
        expectEveryProductWritten();
    }
}

}  // namespace
}  // namespace codbarras::testing
