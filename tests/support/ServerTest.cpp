#include "tests/support/ServerTest.h"

#include <algorithm>
#include <cctype>

#include "tests/support/Press.h"

namespace codbarras::testing {

ServerTest::ServerTest() : database_(std::make_unique<TestDatabase>(testDatabaseName())) {
    directory.writeSettingsFor(database_->name());
    program_.emplace();
}

std::string ServerTest::testDatabaseName(const std::string& suffix) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "t_" + std::string(test->name()).substr(0, 50) + suffix;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
        return std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_';
    });
    return name;
}

std::string ServerTest::press() {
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

std::vector<std::string> ServerTest::sentAfterInItsBatch(const std::string& update) const {
    for (const std::vector<std::string>& batch : log.programBatches()) {
        if (const auto at = std::find(batch.begin(), batch.end(), update); at != batch.end()) {
            return std::vector<std::string>(at + 1, batch.end());
        }
    }
    return {};
}

std::vector<std::string> ServerTest::committedUpdates() const {
    std::vector<std::string> committed;
    std::vector<std::string> open;  // the UPDATEs of the transaction open now
    for (const std::vector<std::string>& request : log.programFramedBatches()) {
        for (const std::string& statement : request) {
            if (statement == "COMMIT") {
                committed.insert(committed.end(), open.begin(), open.end());
                open.clear();
            } else if (statement == "START TRANSACTION" || statement == "ROLLBACK") {
                open.clear();
            } else if (statement.rfind("UPDATE", 0) == 0) {
                open.push_back(statement);
            }
        }
    }
    return committed;
}

void ServerTest::createProduto(const std::string& definition) {
    admin().execute("DROP TABLE IF EXISTS produto");
    admin().execute("CREATE TABLE produto (" + definition + ")");
}

std::vector<Row> ServerTest::produto(const std::string& columns, const std::string& order) {
    return admin().rows("SELECT " + columns + " FROM produto ORDER BY " + order);
}

void ServerTest::recordTheWritingSessionsTls() {
    admin().execute("CREATE TABLE seen (Codigo INT, cipher VARCHAR(200), version VARCHAR(40))");
    admin().execute(
        "CREATE TRIGGER produto_seen BEFORE UPDATE ON produto FOR EACH ROW"
        " INSERT INTO seen VALUES (NEW.Codigo,"
        " (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
        "  WHERE VARIABLE_NAME='Ssl_cipher'),"
        " (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
        "  WHERE VARIABLE_NAME='Ssl_version'))");
}

}  // namespace codbarras::testing
