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
#include "tests/support/RecordFile.h"
#include "tests/support/ServerTest.h"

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

// A batch refused at certification: while the program's batch is under way, another node
// commits a write to a row of that batch (another column: the shop's stock). Node 1 rolls the
// program's transaction back whole and answers 1213, at the COMMIT or at the UPDATE under way;
// the program sends the batch again, and every product is written, counted and recorded once.
class CertificationTest : public ClusterTest {
protected:
    CertificationTest() : ClusterTest(300) {
        node(1).execute("ALTER TABLE produto ADD Estoque INT NOT NULL DEFAULT 0");
    }

    // Node 2 moves product `code`'s stock, and returns once node 1 has applied the write.
    void otherNodeMovesTheStockOf(std::int64_t code) {
        const std::string product = std::to_string(code);
        node(2).execute("UPDATE produto SET Estoque = Estoque + 1 WHERE Codigo = " + product);
        // A read through node 1 waits until node 1 has applied what the cluster committed.
        EXPECT_EQ(node(1).scalar("SELECT Estoque FROM produto WHERE Codigo = " + product), "1");
    }

    // The statements of the program's requests that reached node 1, in order.
    static std::vector<std::string> statementsOf(const GeneralLog& log) {
        std::vector<std::string> statements;
        for (const std::vector<std::string>& request : log.programFramedBatches()) {
            statements.insert(statements.end(), request.begin(), request.end());
        }
        return statements;
    }

    // Between the first and the second time `update` reached the node: whether a statement
    // `frame` came. Fails when it did not come twice.
    static bool between(const std::vector<std::string>& statements, const std::string& update,
                        const std::string& frame) {
        const auto once = std::find(statements.begin(), statements.end(), update);
        const auto again =
            once == statements.end() ? once : std::find(once + 1, statements.end(), update);
        EXPECT_NE(again, statements.end()) << "sent once only: " << update;
        return std::find(once, again, frame) != again;
    }

    // Every product written on every node, the other node's write kept, and each product
    // counted and recorded once.
    void expectEachProductOnce(const PressOutcome& outcome, std::int64_t stockMoved) {
        EXPECT_EQ(outcome.ending, PressOutcome::Ending::Done) << outcome.message;
        expectEveryProductWritten();
        EXPECT_EQ(node(3).scalar("SELECT SUM(Estoque) FROM produto"), "1");
        EXPECT_EQ(node(3).scalar("SELECT Estoque FROM produto WHERE Codigo = " +
                                 std::to_string(stockMoved)),
                  "1");
        EXPECT_EQ(outcome.summary.written, static_cast<std::uint64_t>(rows_));
        EXPECT_EQ(outcome.summary.maybeWritten, 0u);
        ASSERT_TRUE(outcome.recordProblem.empty()) << outcome.recordProblem;
        std::map<int, int> recorded;
        for (const RecordLine& line : readRecord(outcome.recordFile)) {
            EXPECT_EQ(line.status, "gravado") << line.codigo;
            EXPECT_EQ(line.barcode, barcodeOf(std::stoll(line.codigo)));
            ++recorded[std::stoi(line.codigo)];
        }
        EXPECT_EQ(recorded.size(), static_cast<std::size_t>(rows_));
        for (const auto& [code, times] : recorded) {
            EXPECT_EQ(times, 1) << "product " << code;
        }
    }
};

// The write lands while the first batch is answered and its COMMIT not yet sent: node 1 refuses
// the next request, the COMMIT at its head, before it logs it.
TEST_F(CertificationTest, ABatchRefusedAtItsCommitIsSentAgainAndCountedOnce) {
    DatabaseComponents window;
    const GeneralLog sent(TestCluster::generalLog(1));
    std::vector<std::string> firstBatch;
    ActingWaiter otherNode(
        [&] {
            firstBatch = sent.programFirstTransaction();
            return !firstBatch.empty() && sent.programCommittedUpdates().empty();
        },
        [&] { otherNodeMovesTheStockOf(codeOfUpdate(firstBatch.front())); });
    const PressOutcome outcome = runPress(window);
    ASSERT_FALSE(firstBatch.empty()) << "no row boundary came between a batch and its COMMIT";

    // The log shows the first batch twice, with neither a COMMIT nor the ROLLBACK a refused
    // statement brings between, and every other UPDATE once.
    const std::vector<std::string> statements = statementsOf(sent);
    EXPECT_FALSE(between(statements, firstBatch.front(), "COMMIT"));
    EXPECT_FALSE(between(statements, firstBatch.front(), "ROLLBACK"));
    const std::map<int, int> sentTimes = timesEach(updatedCodes(sent));
    EXPECT_EQ(sentTimes.size(), static_cast<std::size_t>(rows_));
    for (const auto& [code, times] : sentTimes) {
        const bool inTheFirstBatch =
            std::find(firstBatch.begin(), firstBatch.end(), updateOf(code)) != firstBatch.end();
        EXPECT_EQ(times, inTheFirstBatch ? 2 : 1) << "product " << code;
    }
    expectEachProductOnce(outcome, codeOfUpdate(firstBatch.front()));
}

// The write lands while the program's UPDATE of product 4 waits inside node 1, the row already
// locked: the UPDATE is answered 1213, the batch is rolled back and sent again.
TEST_F(CertificationTest, ABatchRefusedAtAnUpdateIsSentAgainAndCountedOnce) {
    constexpr int kHeld = 4;
    addPause();
    DatabaseComponents window;
    const GeneralLog sent(TestCluster::generalLog(1));
    pointAt(1);
    holdProduct(1, kHeld);
    std::future<PressOutcome> outcome =
        std::async(std::launch::async, [&window] { return runPress(window); });
    waitForTheHeldUpdate(1);
    otherNodeMovesTheStockOf(kHeld);
    releaseProduct();
    const PressOutcome done = outcome.get();

    // The held UPDATE went twice, a ROLLBACK between; every product after its batch once.
    const std::vector<std::string> statements = statementsOf(sent);
    EXPECT_TRUE(between(statements, updateOf(kHeld), "ROLLBACK"));
    const std::map<int, int> sentTimes = timesEach(updatedCodes(sent));
    EXPECT_EQ(sentTimes.size(), static_cast<std::size_t>(rows_));
    EXPECT_EQ(sentTimes.at(kHeld), 2);
    for (const auto& [code, times] : sentTimes) {
        EXPECT_LE(times, 2) << "product " << code;
    }
    EXPECT_EQ(sentTimes.at(rows_), 1);
    expectEachProductOnce(done, kHeld);
}

}  // namespace
}  // namespace codbarras::testing
