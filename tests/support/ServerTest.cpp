/*
 * Prepares a database, a settings file and the program's components for each test, and gives the
 * test its views of the result: the statements in the general log and the rows the admin session
 * reads. HeldUpdates adds a second session that blocks the program's UPDATEs of one product until
 * letGo or its destructor releases them.
 */
#include "tests/support/ServerTest.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "tests/support/Press.h"
#include "tests/support/WaitUntil.h"

namespace codbarras::testing {

ServerTest::ServerTest() : database_(std::make_unique<TestDatabase>(testDatabaseName())) {
    directory.writeSettingsFor(database_->name());
    // The components are built here and not with the other members, so that the settings file is
    // already written.
    program_.emplace();
}

std::string ServerTest::testDatabaseName(const std::string& suffix) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // At most 50 characters of the test's name are kept, which leaves room for a suffix within the
    // server's limit of 64. A test named Fills/0 gets t_fills_0.
    std::string name = "t_" + std::string(test->name()).substr(0, 50) + suffix;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
        return std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_';
    });
    return name;
}

std::string ServerTest::press() {
    // Qualified to reach the free function, as plain press would name this member.
    return testing::press(*program_);
}

std::vector<std::string> ServerTest::updates() const {
    std::vector<std::string> sent;
    for (const std::string& statement : log.programStatements()) {
        if (statement.rfind("UPDATE", 0) == 0) {
            sent.push_back(statement);
        }
    }
    return sent;
}

// Looks at the first batch that holds the exact text of `update`. The result is empty both when
// nothing follows it there and when no batch holds it.
std::vector<std::string> ServerTest::sentAfterInItsBatch(const std::string& update) const {
    for (const std::vector<std::string>& batch : log.programBatches()) {
        if (const auto at = std::find(batch.begin(), batch.end(), update); at != batch.end()) {
            return std::vector<std::string>(at + 1, batch.end());
        }
    }
    return {};
}

std::vector<std::string> ServerTest::committedUpdates() const {
    return log.programCommittedUpdates();
}

void ServerTest::waitForTheProgramsSessionsToEnd() {
    waitUntil(
        [this] {
            return admin().scalar(
                       "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '" +
                       std::string(TestServer::kLogin) + "'") == "0";
        },
        std::chrono::seconds(20), "the program's sessions to end");
}

HeldUpdates::HeldUpdates(AdminSession& admin, const std::string& database, int code,
                         bool transactional)
    : admin_(admin), till_(database), lock_(database + ".held"), transactional_(transactional) {
    if (transactional_) {
        // The row locks of the SELECT below last as long as this transaction, which letGo ends
        // with COMMIT.
        till_.execute("START TRANSACTION");
        till_.execute("SELECT * FROM produto WHERE Codigo = " + std::to_string(code) +
                      " FOR UPDATE");
        return;
    }
    // A timeout of 0 makes GET_LOCK answer at once, with 1 when the lock was taken. Such locks are
    // shared by the whole server, so the name includes the database.
    if (till_.scalar("SELECT GET_LOCK('" + lock_ + "', 0)") != "1") {
        throw std::runtime_error("cannot take lock " + lock_);
    }
    // A loop, not a wait in GET_LOCK: the server ends that wait when the client goes, and an
    // UPDATE given up on goes on waiting, as it would for a lock of the table.
    admin_.execute("CREATE TRIGGER retem BEFORE UPDATE ON produto FOR EACH ROW IF OLD.Codigo = " +
                   std::to_string(code) + " THEN WHILE IS_FREE_LOCK('" + lock_ +
                   "') = 0 DO DO SLEEP(0.01); END WHILE; END IF");
}

HeldUpdates::~HeldUpdates() {
    try {
        // Release comes first: an UPDATE still waiting in the trigger keeps the table in use, and
        // DROP TRIGGER would wait for it.
        letGo();
        if (!transactional_) {
            admin_.execute("DROP TRIGGER IF EXISTS retem");
        }
    } catch (...) {
        // A test that stopped the server leaves its database to the next start.
    }
}

void HeldUpdates::letGo() {
    // A test may let go itself before the destructor does; the second call finds held_ false and
    // sends nothing.
    if (std::exchange(held_, false)) {
        till_.execute(transactional_ ? "COMMIT" : "DO RELEASE_LOCK('" + lock_ + "')");
    }
}

void ServerTest::createProduto(const std::string& definition) {
    // Dropping the table drops its triggers too, so a recording of the TLS or a HeldUpdates that
    // works by trigger has to be set up after this.
    admin().execute("DROP TABLE IF EXISTS produto");
    admin().execute("CREATE TABLE produto (" + definition + ")");
}

std::vector<Row> ServerTest::produto(const std::string& columns, const std::string& order) {
    return admin().rows("SELECT " + columns + " FROM produto ORDER BY " + order);
}

void ServerTest::recordTheWritingSessionsTls() {
    admin().execute("CREATE TABLE seen (Codigo INT, cipher VARCHAR(200), version VARCHAR(40))");
    // A trigger runs in the session whose UPDATE fires it, so SESSION_STATUS describes that
    // session and not the admin's. It fires per row: an UPDATE of three rows adds three to seen.
    admin().execute(
        "CREATE TRIGGER produto_seen BEFORE UPDATE ON produto FOR EACH ROW"
        " INSERT INTO seen VALUES (NEW.Codigo,"
        " (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
        "  WHERE VARIABLE_NAME='Ssl_cipher'),"
        " (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
        "  WHERE VARIABLE_NAME='Ssl_version'))");
}

}  // namespace codbarras::testing
