#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/program/Process.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/HungResolver.h"
#include "tests/support/ServerTest.h"

namespace codbarras::testing {
namespace {

using Clock = std::chrono::steady_clock;

// `codbarras --run` where the name service never answers: the lookup of the server's name
// holds neither a signal nor the run past its bounds.
class HeadlessLookupTest : public ServerTest {
protected:
    void SetUp() override {
        if (!HungResolver::unavailable().empty()) {
            GTEST_SKIP() << HungResolver::unavailable();
        }
        resolver = std::make_unique<HungResolver>();
        ASSERT_TRUE(HungResolver::lookupHangs(HungResolver::kUnansweredName,
                                              std::chrono::milliseconds(1500)))
            << "the stand-in name service answered";
        admin().execute(
            "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT,"
            " CodigoBarra CHAR(13))");
        admin().execute(
            "INSERT INTO produto VALUES (1, 1, '0000000000000'), (2, 1, '0000000000000')");
        directory.writeSettingsFor(databaseName(), HungResolver::kUnansweredName);
    }

    std::string placeholders() {
        return admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'");
    }

    std::unique_ptr<HungResolver> resolver;
};

TEST_F(HeadlessLookupTest, ASignalEndsTheRunWithinASecond) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Process program({"--run"}, directory.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(program.catches(signal)) << "the run ended, or never set up its handler";
        const auto start = Clock::now();
        ASSERT_EQ(::kill(program.pid(), signal), 0);
        ASSERT_TRUE(program.waitForExit(10));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
        EXPECT_TRUE(program.exitedNormally());
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_EQ(program.standardError(),
                  "codbarras: interrupted; 0 barcodes written, the next run goes on\n");
    }
    EXPECT_TRUE(log.programEntries().empty()) << "nothing reached the server";
    EXPECT_EQ(placeholders(), "2");
}

// The lookup counts as a wait: --timeout bounds it, and so does the connect's own 30 s.
struct BoundCase {
    std::vector<std::string> arguments;
    double seconds;
    std::string standardError;
};

TEST_F(HeadlessLookupTest, TheLookupEndsAtItsBound) {
    const std::string name = HungResolver::kUnansweredName;
    const BoundCase cases[] = {
        {{"--run", "--timeout", "2"},
         2,
         "codbarras: no answer for 2 s while waiting for the name service's answer for '" + name +
             "'; 0 barcodes written, the next run goes on\n"},
        {{"--run"},
         30,
         "Unknown server host '" + name + "' (the name service gave no answer within 30 s)\n"},
    };
    for (const BoundCase& bound : cases) {
        SCOPED_TRACE(bound.arguments.size());
        const auto start = Clock::now();
        Process program(bound.arguments, directory.path());
        ASSERT_TRUE(program.waitForExit(bound.seconds + 10));
        const std::chrono::duration<double> took = Clock::now() - start;
        EXPECT_GE(took.count(), bound.seconds);
        EXPECT_LT(took.count(), bound.seconds + 1.5);
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_EQ(program.standardError(), bound.standardError);
    }
    EXPECT_TRUE(log.programEntries().empty()) << "nothing reached the server";
}

// A name the system knows is connected to as the client library would, address after address;
// a failure names the host as the settings file gives it, not the address it stands for.
struct KnownNameCase {
    const char* host;
    int exitCode;
    std::string standardOutput;
    std::string standardError;
};

TEST_F(HeadlessLookupTest, AKnownNameIsConnectedToAndNamedInErrors) {
    // The order the name service gives, which the program follows: nothing listens at the
    // first address.
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    ASSERT_EQ(getaddrinfo(HungResolver::kBothName, "3306", &hints, &found), 0);
    char first[INET6_ADDRSTRLEN] = {};
    getnameinfo(found->ai_addr, found->ai_addrlen, first, sizeof first, nullptr, 0, NI_NUMERICHOST);
    ASSERT_NE(found->ai_next, nullptr);
    freeaddrinfo(found);
    ASSERT_EQ(std::string(first), FaultProxy::address());

    const KnownNameCase cases[] = {
        {HungResolver::kRelayName, 1, "",
         std::string("Can't connect to server on '") + HungResolver::kRelayName + "' (111)\n"},
        {HungResolver::kBothName, 0, "Acabou\nCódigos de barras gravados: 2\n", ""},
        {HungResolver::kServerName, 0, "Acabou\nCódigos de barras gravados: 2\n", ""},
    };
    for (const KnownNameCase& c : cases) {
        SCOPED_TRACE(c.host);
        admin().execute("UPDATE produto SET CodigoBarra = '0000000000000'");
        const GeneralLog caseLog;
        directory.writeSettingsFor(databaseName(), c.host);
        Process program({"--run"}, directory.path());
        ASSERT_TRUE(program.waitForExit(60));
        EXPECT_EQ(program.exitCode(), c.exitCode);
        EXPECT_EQ(program.standardOutput(), c.standardOutput);
        EXPECT_EQ(program.standardError(), c.standardError);
        if (c.exitCode == 0) {
            EXPECT_EQ(placeholders(), "0");
            const auto statements = caseLog.programStatements();
            ASSERT_FALSE(statements.empty());
            EXPECT_EQ(statements.back(), updateOf(2));
        } else {
            EXPECT_EQ(placeholders(), "2");
            EXPECT_TRUE(caseLog.programEntries().empty());
        }
    }
}

// The files laid over /etc/resolv.conf and /etc/hosts keep no name under /tmp: the mounts
// hold them while the process lives, and nothing of them is left behind after it.
TEST(HungResolverFilesTest, KeepNoNameUnderTmp) {
    if (!HungResolver::unavailable().empty()) {
        GTEST_SKIP() << HungResolver::unavailable();
    }
    std::ifstream mounts("/proc/self/mountinfo");
    ASSERT_TRUE(mounts) << "cannot read /proc/self/mountinfo";
    // Each mount point's file as the latest mount over it shows it: "ID PARENT DEVICE ROOT
    // POINT ...", ROOT ending in "//deleted" once its name is gone.
    std::map<std::string, std::string> files;
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        files[point] = root;
    }
    for (const std::string point : {"/etc/resolv.conf", "/etc/hosts"}) {
        SCOPED_TRACE(point);
        ASSERT_EQ(files.count(point), 1u) << "nothing is laid over it";
        EXPECT_NE(files[point].find("/codbarras-resolver-"), std::string::npos) << files[point];
        EXPECT_TRUE(files[point].ends_with("//deleted")) << files[point] << " is still there";
    }
}

}  // namespace
}  // namespace codbarras::testing

int main(int argc, char** argv) {
    // Before any thread starts: a private mount namespace needs a single-threaded process.
    codbarras::testing::HungResolver::isolate();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
