#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "fill/Press.h"
#include "tests/cluster/ClusterTest.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/Press.h"

namespace codbarras::testing {
namespace {

using Messages = std::vector<std::string>;

constexpr int kContested = 4;

// How often each product's UPDATE reached the node, from its updated codes.
std::map<int, int> timesEach(const std::vector<int>& codes) {
    std::map<int, int> sent;
    for (const int code : codes) {
        ++sent[code];
    }
    return sent;
}

// Another node gives product 4 its barcode while the program's UPDATE of it is inside node 1:
// the two writes conflict, and the cluster lets the other node's through, rolling the
// program's transaction back whole (a deadlock, 1213). The program sends its batch again
// itself, whatever node 1's wsrep_retry_autocommit says (that covers autocommitted statements
// only); the UPDATE of product 4 sent again finds the product done and changes nothing, so the
// press stops there with the products before it committed. Nothing is written wrongly and one
// more press finishes the job.
class ConflictTest : public ClusterTest {
protected:
    ConflictTest() : ClusterTest(6) { addPause(); }
    ~ConflictTest() override { node(1).tryExecute("SET GLOBAL wsrep_retry_autocommit = DEFAULT"); }
};

TEST_F(ConflictTest, AnotherNodeWritesTheProductWhoseUpdateIsUnderWay) {
    const struct {
        const char* name;
        int retries;
    } cases[] = {
        {"node 1 retries autocommitted statements", 1},
        {"node 1 does not retry", 0},
    };
    for (const auto& conflict : cases) {
        SCOPED_TRACE(conflict.name);
        node(1).execute("UPDATE produto SET CodigoBarra = '0000000000000'");
        node(1).execute("SET GLOBAL wsrep_retry_autocommit = " + std::to_string(conflict.retries));
        DatabaseComponents window;
        const GeneralLog sent(TestCluster::generalLog(1));
        pointAt(1);
        holdProduct(1, kContested);
        std::future<PressOutcome> outcome =
            std::async(std::launch::async, [&window] { return runPress(window); });
        waitForTheHeldUpdate(1);
        node(2).execute("UPDATE produto SET CodigoBarra = '" + barcodeOf(kContested) +
                        "' WHERE Codigo = " + std::to_string(kContested));
        // Once node 1 has applied it, the program's UPDATE has lost.
        EXPECT_EQ(node(1).scalar("SELECT CodigoBarra FROM produto WHERE Codigo = " +
                                 std::to_string(kContested)),
                  barcodeOf(kContested));
        releaseProduct();

        const PressOutcome first = outcome.get();
        EXPECT_EQ(first.ending, PressOutcome::Ending::Failed);
        EXPECT_EQ(first.message, "Error while posting updates");
        // The products before the contested one are committed and counted, once; the ones after
        // it wait for the next press.
        EXPECT_EQ(expectEveryNodeAgrees(), codesFrom(kContested + 1));
        EXPECT_EQ(first.summary.written, static_cast<std::uint64_t>(kContested - 1));
        EXPECT_EQ(first.summary.maybeWritten, 0u);
        // The contested UPDATE went twice: in the batch the cluster rolled back, and again.
        EXPECT_EQ(timesEach(updatedCodes(sent))[kContested], 2);

        const PressOutcome second = runPress(window);
        EXPECT_EQ(second.ending, PressOutcome::Ending::Done);
        EXPECT_EQ(second.summary.written, static_cast<std::uint64_t>(rows_ - kContested));
        expectEveryProductWritten();
        // Over both presses, the program committed every product but the contested one, once.
        EXPECT_EQ(committedCodes(sent), (std::vector<int>{1, 2, 3, 5, 6}));
    }
}

}  // namespace
}  // namespace codbarras::testing
