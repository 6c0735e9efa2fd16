#include <errmsg.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/FaultProxy.h"
#include "tests/support/ServerTest.h"

namespace codbarras::testing {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The relay's own faults, seen from a plain client session through it: the tests that use
// them rely on a silent link passing nothing and a cut link ending at once.
class FaultProxyTest : public ServerTest {
protected:
    struct Closer {
        void operator()(MYSQL* mysql) const { mysql_close(mysql); }
    };
    using Client = std::unique_ptr<MYSQL, Closer>;

    // A session of the program's login through the relay, giving up on a read after
    // `readTimeoutSeconds`.
    Client connectThroughProxy(unsigned int readTimeoutSeconds, bool expectSuccess = true) {
        Client client(mysql_init(nullptr));
        // Connector/C 3.4 verifies the certificate by default, and then refuses a server
        // without TLS.
        const my_bool verify = 0;
        EXPECT_EQ(mysql_options(client.get(), MYSQL_OPT_CONNECT_TIMEOUT, &readTimeoutSeconds), 0);
        EXPECT_EQ(mysql_options(client.get(), MYSQL_OPT_READ_TIMEOUT, &readTimeoutSeconds), 0);
        EXPECT_EQ(mysql_options(client.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify), 0);
        const bool connected =
            mysql_real_connect(client.get(), FaultProxy::address().c_str(), TestServer::kLogin,
                               TestServer::kPassword, databaseName().c_str(), 3306, nullptr,
                               0) != nullptr;
        EXPECT_EQ(connected, expectSuccess) << mysql_error(client.get());
        return client;
    }

    static std::string query(MYSQL* mysql, const std::string& statement) {
        if (mysql_query(mysql, statement.c_str()) != 0) {
            return "error " + std::to_string(mysql_errno(mysql));
        }
        MYSQL_RES* result = mysql_store_result(mysql);
        if (result == nullptr) {
            return "error " + std::to_string(mysql_errno(mysql));
        }
        MYSQL_ROW row = mysql_fetch_row(result);
        std::string value = row != nullptr && row[0] != nullptr ? row[0] : "";
        mysql_free_result(result);
        return value;
    }

    FaultProxy proxy;
};

TEST_F(FaultProxyTest, ASilentRelayHoldsTheGreetingUntilItResumes) {
    proxy.silence();
    const auto start = Clock::now();
    Client refused = connectThroughProxy(1, false);
    EXPECT_EQ(mysql_errno(refused.get()), static_cast<unsigned>(CR_SERVER_LOST));
    EXPECT_GE(secondsSince(start), 0.9) << "the connection must hang, not fail at once";
    EXPECT_EQ(proxy.silentLinks(), 1);

    // Resumed a moment after the client starts, the held greeting arrives and all goes on.
    std::thread resumer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        proxy.resume();
    });
    Client client = connectThroughProxy(5);
    resumer.join();
    EXPECT_EQ(query(client.get(), "SELECT 40 + 2"), "42");
    EXPECT_EQ(proxy.silentLinks(), 0);
}

TEST_F(FaultProxyTest, SilenceAfterPartOfAnAnswerKeepsTheConnectionOpen) {
    Client client = connectThroughProxy(1);
    proxy.silenceAfter("SELECT REPEAT", 100);
    const auto start = Clock::now();
    EXPECT_EQ(query(client.get(), "SELECT REPEAT('x', 100000)"),
              "error " + std::to_string(CR_SERVER_LOST));
    // No reset: the client waited for its own read timeout.
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_EQ(proxy.silentLinks(), 1);
    EXPECT_EQ(proxy.intercepted(), std::vector<std::string>{"SELECT REPEAT('x', 100000)"});
}

TEST_F(FaultProxyTest, SilenceAfterAStatementLetsTheServerRunIt) {
    admin().execute("CREATE TABLE marca (n INT)");
    admin().execute("GRANT INSERT ON " + databaseName() + ".* TO 'codbarras'@'%'");
    Client client = connectThroughProxy(1);
    proxy.silenceAfter("INSERT", 0);
    EXPECT_NE(mysql_query(client.get(), "INSERT INTO marca VALUES (7)"), 0);
    EXPECT_EQ(admin().scalar("SELECT GROUP_CONCAT(n) FROM marca"), "7");
}

TEST_F(FaultProxyTest, CutAfterBytesEndsTheConnectionAtOnce) {
    Client client = connectThroughProxy(5);
    proxy.cutAfterBytes("SELECT REPEAT", 100);
    const auto start = Clock::now();
    EXPECT_EQ(query(client.get(), "SELECT REPEAT('x', 100000)"),
              "error " + std::to_string(CR_SERVER_LOST));
    EXPECT_LT(secondsSince(start), 2.0) << "a cut is seen at once, not after the read timeout";
    EXPECT_EQ(proxy.silentLinks(), 0);
}

}  // namespace
}  // namespace codbarras::testing
