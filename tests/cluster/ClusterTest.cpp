/*
 * Prepares a table of placeholder products on the cluster, lets a test stall the program's UPDATE
 * at a chosen product, and checks what the nodes and their general logs show afterwards. The
 * constructor makes the database before it opens one session per node, and the later steps share
 * those sessions. A test that stalls an UPDATE calls addPause() first, holds the product before
 * the press starts, waits until the UPDATE is stuck, and releases the product before it asks the
 * future for the outcome.
 */
#include "tests/cluster/ClusterTest.h"

#include <chrono>
#include <regex>

#include "tests/support/Ean13Reference.h"
#include "tests/support/Press.h"
#include "tests/support/ServerTest.h"
#include "tests/support/WaitUntil.h"

namespace codbarras::testing {

ClusterTest::ClusterTest(int rows) : rows_(rows) {
    TestCluster::makeWhole();
    database_ =
        std::make_unique<TestDatabase>(ServerTest::testDatabaseName(), TestCluster::socket(1));
    AdminSession& first = database_->admin();
    first.execute(
        "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13))");
    // The sequence table's name carries the row count: rows = 6 reads seq_1_to_6 and gives codes 1
    // to 6 without a gap, which codesFrom() relies on.
    first.execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_1_to_" +
                  std::to_string(rows));
    for (int n = 1; n <= TestCluster::kNodes; ++n) {
        reconnect(n);
    }
    pointAt(1);
}

void ClusterTest::addPause() {
    node(1).execute("CREATE TABLE pausa (codigo INT PRIMARY KEY)");
    // The locking read waits while a test holds the product's row of pausa on that node.
    node(1).execute(
        "CREATE TRIGGER espera BEFORE UPDATE ON produto FOR EACH ROW"
        " SELECT COUNT(*) INTO @espera FROM pausa WHERE codigo = OLD.Codigo FOR UPDATE");
}

void ClusterTest::reconnect(int n) {
    // Nodes count from 1 and slots from 0, so node 3 is slot 2; at() throws for a number outside
    // the cluster.
    nodes_.at(n - 1) = std::make_unique<AdminSession>(database_->name(), TestCluster::socket(n));
    // Reads wait until the node has applied what the cluster committed before them.
    node(n).execute("SET SESSION wsrep_sync_wait = 1");
}

void ClusterTest::pointAt(int node) {
    directory.writeSettingsFor(database_->name(), TestCluster::address(node));
}

// The thread uses the caller's object by reference, so `program` must outlive the press. The
// future's destructor also waits for the thread to end.
std::future<std::string> ClusterTest::pressLater(DatabaseComponents& program) {
    return std::async(std::launch::async, [&program] { return press(program); });
}

void ClusterTest::holdProduct(int n, int code) {
    // Committed at once, so that the row exists for both the holder and the trigger to lock;
    // IGNORE lets a test hold the same product again.
    node(n).execute("INSERT IGNORE INTO pausa VALUES (" + std::to_string(code) + ")");
    // A session of its own keeps the lock's transaction open, while node(n) stays free for other
    // statements.
    holder_ = std::make_unique<AdminSession>(database_->name(), TestCluster::socket(n));
    holder_->execute("SET SESSION wsrep_sync_wait = 1");
    holder_->execute("START TRANSACTION");
    holder_->execute("SELECT * FROM pausa WHERE codigo = " + std::to_string(code) + " FOR UPDATE");
}

void ClusterTest::waitForTheHeldUpdate(int n) {
    AdminSession root("", TestCluster::socket(n));
    // Inside the trigger the session shows the trigger's statement; the products before the
    // held one pass it in moments, the held one stays.
    waitUntil(
        [&root] {
            // This query's own text goes on with FROM, not INTO @espera, so it never counts
            // itself.
            return root.scalar(
                       "SELECT COUNT(*) FROM information_schema.PROCESSLIST"
                       " WHERE INFO LIKE 'SELECT COUNT(*) INTO @espera%'"
                       " AND TIME_MS > 500") != "0";
        },
        std::chrono::seconds(20), "the program's UPDATE to wait on the held product");
}

std::future<std::string> ClusterTest::pressUntilTheUpdateWaits(DatabaseComponents& window,
                                                               int code) {
    pointAt(1);
    // Held before the press starts, or the UPDATE could pass the product first.
    holdProduct(1, code);
    std::future<std::string> outcome = pressLater(window);
    waitForTheHeldUpdate(1);
    return outcome;
}

// `nodes` must name at least one node: the first is checked against the expected barcodes, the
// others against the first. A NULL barcode counts as wrong, not as waiting.
std::vector<int> ClusterTest::expectEveryNodeAgrees(const std::vector<int>& nodes) {
    const std::string query = "SELECT Codigo, CodigoBarra FROM produto ORDER BY Codigo";
    const std::vector<Row> first = node(nodes.front()).rows(query);
    EXPECT_EQ(first.size(), static_cast<std::size_t>(rows_));
    std::vector<int> waiting;
    for (const Row& row : first) {
        const int code = std::stoi(row[0].value_or("-1"));
        const std::string barcode = row[1].value_or("NULL");
        if (barcode == "0000000000000") {
            waiting.push_back(code);
        } else {
            EXPECT_EQ(barcode, barcodeOf(code)) << "product " << code;
        }
    }
    for (int n : nodes) {
        EXPECT_TRUE(node(n).rows(query) == first)
            << "node " << n << " differs from node " << nodes.front();
    }
    return waiting;
}

void ClusterTest::expectEveryProductWritten() {
    const std::vector<int> waiting = expectEveryNodeAgrees();
    EXPECT_TRUE(waiting.empty()) << waiting.size() << " products still wait, the first "
                                 << (waiting.empty() ? 0 : waiting.front());
}

std::vector<int> ClusterTest::updatedCodes(const GeneralLog& log) {
    static const std::regex update(
        R"(^UPDATE produto SET CodigoBarra= '\d{13}' WHERE Codigo=(\d+) AND CodigoBarra='0{13}'$)");
    // Repeats stay in, in log order: a batch of products 1 and 2 sent twice gives 1, 2, 1, 2.
    std::vector<int> codes;
    for (const std::string& statement : log.programStatements()) {
        std::smatch match;
        if (std::regex_match(statement, match, update)) {
            codes.push_back(std::stoi(match[1]));
        }
    }
    return codes;
}

std::vector<int> ClusterTest::committedCodes(const GeneralLog& log) {
    std::vector<int> codes;
    for (const std::string& update : log.programCommittedUpdates()) {
        codes.push_back(static_cast<int>(codeOfUpdate(update)));
    }
    return codes;
}

// With 6 rows, codesFrom(5) gives 5 and 6, and codesFrom(7) gives nothing.
std::vector<int> ClusterTest::codesFrom(int first) const {
    std::vector<int> codes;
    for (int code = first; code <= rows_; ++code) {
        codes.push_back(code);
    }
    return codes;
}

int ClusterTest::tableReads(const GeneralLog& log) {
    int reads = 0;
    for (const std::string& statement : log.programStatements()) {
        // The first open reads in the server's order, a later one in the key's.
        reads += statement == "SELECT * FROM produto" ||
                         statement == "SELECT * FROM produto ORDER BY Codigo"
                     ? 1
                     : 0;
    }
    return reads;
}

}  // namespace codbarras::testing
