#include <gtest/gtest.h>
#include <mysql.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/program/ProgramUnderTest.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/InterceptingRelay.h"
#include "tests/support/ServerTest.h"

// The program against MariaDB 11.8 as it comes (the test server of tools/trixie.sh): TLS on by
// default with a certificate the server made itself, and no certificate authority anywhere.
// With Connector/C 3.4 the program has the certificate verified by the login's password, and
// a relay that ends TLS with a certificate of its own stops the program before any statement;
// with an older library the session stays encrypted but unverified, and such a relay reads it.

namespace codbarras::testing {
namespace {

// Whether the client library here, the one the program loads too, verifies a server's own
// certificate.
bool libraryVerifies() {
    return mysql_get_client_version() >= 30400;
}

class OwnCertificateProgramTest : public ServerTest {
protected:
    OwnCertificateProgramTest() {
        // The server as it comes: TLS offered, on a certificate nobody gave it.
        EXPECT_EQ(admin().scalar("SELECT @@have_ssl"), "YES");
        EXPECT_EQ(admin().scalar("SELECT IFNULL(@@ssl_cert, '')"), "");
        EXPECT_EQ(admin().scalar("SELECT VERSION() >= '11.4'"), "1")
            << admin().scalar("SELECT VERSION()");
        createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
        admin().execute(
            "INSERT INTO produto VALUES (123,1,'0000000000000'), (45,2,'0000000000000')");
        recordTheWritingSessionsTls();
    }

    // What --check says of the certificate, after the cipher.
    static std::string certificateWords() {
        if (libraryVerifies()) {
            return "server certificate verified by the login's password";
        }
        return "server certificate not verified: the client library " +
               std::string(mysql_get_client_info()) +
               " cannot verify it (Connector/C 3.4 and later can, with MariaDB 11.4 and later)";
    }

    void expectNothingWritten() {
        EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra='0000000000000'"),
                  "2");
        EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM seen"), "0");
    }
};

TEST_F(OwnCertificateProgramTest, TheSessionIsEncryptedWithoutSettingsAndCheckSaysWhetherVerified) {
    ProgramRun check({"--check"}, directory.path());
    ASSERT_TRUE(check.waitForExit());
    EXPECT_EQ(check.exitCode(), 0) << check.standardOutput() << check.standardError();
    const std::regex encrypted("\n  encrypted: TLSv1\\.[23], [A-Za-z0-9_-]+; (.*)\n");
    std::smatch line;
    ASSERT_TRUE(std::regex_search(check.standardOutput(), line, encrypted))
        << check.standardOutput();
    EXPECT_EQ(line[1].str(), certificateWords());

    ProgramRun run({"--run"}, directory.path());
    ASSERT_TRUE(run.waitForExit());
    EXPECT_EQ(run.exitCode(), 0) << run.standardOutput() << run.standardError();
    const std::vector<Row> expected = {{"45", "2", barcodeOf(45)}, {"123", "1", barcodeOf(123)}};
    EXPECT_EQ(produto(), expected);
    // Both rows written through TLS, as the server saw it; every login encrypted.
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM seen WHERE cipher <> ''"), "2");
    const std::vector<std::string> logins = log.programLogins();
    ASSERT_EQ(logins.size(), 2u);
    for (const std::string& login : logins) {
        EXPECT_TRUE(login.ends_with(" using SSL/TLS")) << login;
    }
}

// A relay that answers for the server with a certificate of its own, as anyone on the path
// can. A verifying library sees through it: the run and the check stop after the login with
// the reason, before any statement, and the relay reads no statement. Without verification the
// session goes through the relay, encrypted to it, and it reads every statement.
TEST_F(OwnCertificateProgramTest, ARelayWithACertificateOfItsOwnIsStoppedWhereTheLibraryVerifies) {
    InterceptingRelay relay;
    directory.writeSettingsFor(databaseName(), FaultProxy::address());
    const std::string refused = "The server's certificate could not be verified (TLS/SSL error: ";

    ProgramRun run({"--run"}, directory.path());
    ASSERT_TRUE(run.waitForExit());
    if (libraryVerifies()) {
        EXPECT_EQ(run.exitCode(), 1) << run.standardOutput();
        EXPECT_EQ(run.standardOutput(), "");
        EXPECT_EQ(run.standardError().rfind(refused, 0), 0u) << run.standardError();
        EXPECT_NE(run.standardError().find("; no statement was sent."), std::string::npos)
            << run.standardError();
        // It logged in (the proof comes with the login's answer) and sent nothing after.
        EXPECT_GE(log.programConnects(), 1);
        EXPECT_EQ(log.programStatements(), std::vector<std::string>{});
        EXPECT_EQ(relay.readFromClients().find("SELECT"), std::string::npos);
        expectNothingWritten();
    } else {
        EXPECT_EQ(run.exitCode(), 0) << run.standardError();
        EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM seen WHERE cipher <> ''"), "2");
        // What an unverified session lets through: the relay read the writes.
        EXPECT_NE(relay.readFromClients().find("UPDATE"), std::string::npos);
    }
    EXPECT_GE(relay.intercepted(), 1);

    ProgramRun check({"--check"}, directory.path());
    ASSERT_TRUE(check.waitForExit());
    const std::string& said = check.standardOutput();
    if (libraryVerifies()) {
        EXPECT_EQ(check.exitCode(), 1) << said;
        EXPECT_NE(said.find("    problem: " + refused), std::string::npos) << said;
        EXPECT_NE(said.find("; no statement was sent.\n"), std::string::npos) << said;
        EXPECT_NE(said.find("A press of Ok would fail: 1 problem above."), std::string::npos)
            << said;
    } else {
        EXPECT_EQ(check.exitCode(), 0) << said << check.standardError();
        EXPECT_NE(said.find("; " + certificateWords() + "\n"), std::string::npos) << said;
    }
}

}  // namespace
}  // namespace codbarras::testing
