#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "db/Session.h"
#include "tests/program/ProgramUnderTest.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/HandshakeRelay.h"
#include "tests/support/ServerTest.h"

// The program (the Linux executable, or codbarras.com under Wine with its SChannel
// libmariadb.dll) against the test server that offers TLS: the session is encrypted, --check
// names what the server agreed, a server that falls silent in the handshake or after the
// login still ends a run at its --timeout (and without one, at the connect's bound), and a
// handshake that fails ends the run without a login in the clear.

namespace codbarras::testing {
namespace {

class TlsProgramTest : public ServerTest {
protected:
    TlsProgramTest() {
        EXPECT_EQ(admin().scalar("SELECT @@have_ssl"), "YES");
        createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
        admin().execute(
            "INSERT INTO produto VALUES (123,1,'0000000000000'), (45,2,'0000000000000')");
        recordTheWritingSessionsTls();
    }

    // The program's standard error without the lines Wine's SChannel adds: it runs on
    // GnuTLS, which prints its own complaint ("GnuTLS error: ...") when the program drops a
    // handshake in progress. Windows' SChannel and the Linux library print nothing.
    static std::string withoutGnuTlsLines(const std::string& text) {
        std::string kept;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("GnuTLS error: ", 0) != 0) {
                kept += line + "\n";
            }
        }
        return kept;
    }

    void expectBothRowsWritten() {
        const std::vector<Row> expected = {{"45", "2", barcodeOf(45)},
                                           {"123", "1", barcodeOf(123)}};
        EXPECT_EQ(produto(), expected);
    }

    void expectNothingWritten() {
        EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra='0000000000000'"),
                  "2");
        EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM seen"), "0");
    }
};

TEST_F(TlsProgramTest, RunWritesThroughAnEncryptedSession) {
    ProgramRun program({"--run"}, directory.path());
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0) << program.standardOutput() << program.standardError();
    EXPECT_EQ(program.standardOutput(),
              ProgramUnderTest::lines("Acabou\nCódigos de barras gravados: 2\n"));
    expectBothRowsWritten();
    // The writing session, as the server saw it: encrypted, for both rows.
    const std::vector<Row> seen =
        admin().rows("SELECT Codigo, cipher, version FROM seen ORDER BY Codigo");
    ASSERT_EQ(seen.size(), 2u);
    for (const Row& write : seen) {
        SCOPED_TRACE(*write[0]);
        ASSERT_TRUE(write[1] && write[2]);
        EXPECT_NE(*write[1], "");
        EXPECT_TRUE(*write[2] == "TLSv1.3" || *write[2] == "TLSv1.2") << *write[2];
    }
    // One login, through TLS.
    const std::vector<std::string> connects = log.programLogins();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_TRUE(connects[0].ends_with(" using SSL/TLS")) << connects[0];
}

TEST_F(TlsProgramTest, CheckSaysTheSessionIsEncryptedWithWhatTheServerAgreed) {
    ProgramRun check({"--check"}, directory.path());
    ASSERT_TRUE(check.waitForExit());
    EXPECT_EQ(check.exitCode(), 0) << check.standardOutput() << check.standardError();
    const std::string& said = check.standardOutput();
    // One line about the encryption, right after the server's version: the certificate is
    // verified where the library can (Connector/C 3.4) and the server proves it (MariaDB
    // 11.4 and later); else the line says which of the two cannot.
    const std::regex encrypted(
        "\r?\n  answers and accepts the login; server version ([^\r\n]*)\r?\n"
        "  encrypted: (TLSv1\\.[23]), ([A-Za-z0-9_-]+); server certificate ([^\r\n]*)\r?\n");
    std::smatch line;
    ASSERT_TRUE(std::regex_search(said, line, encrypted)) << said;
    std::smatch library;
    ASSERT_TRUE(std::regex_search(said, library,
                                  std::regex("\nClient library: [^\r\n]*, version "
                                             "(([0-9]+)\\.([0-9]+)\\.[0-9]+)\r?\n")))
        << said;
    const bool libraryVerifies =
        std::stoi(library[2].str()) * 100 + std::stoi(library[3].str()) >= 304;
    const std::string server = line[1].str();
    const bool serverProves = admin().scalar("SELECT VERSION() >= '11.4'") == "1";
    if (!libraryVerifies) {
        EXPECT_EQ(line[4].str(), "not verified: the client library " + library[1].str() +
                                     " cannot verify it (Connector/C 3.4 and later can, with "
                                     "MariaDB 11.4 and later)");
    } else if (!serverProves) {
        EXPECT_EQ(line[4].str(), "not verified: the server (" + server +
                                     ") gives no proof of it (MariaDB 11.4 and later do)");
    } else {
        EXPECT_EQ(line[4].str(), "verified by the login's password");
    }
    const std::vector<std::string> connects = log.programLogins();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_TRUE(connects[0].ends_with(" using SSL/TLS")) << connects[0];
    expectNothingWritten();

    // What the line names is what a run's writing session agrees with the server, as the
    // server saw it.
    ProgramRun run({"--run"}, directory.path());
    ASSERT_TRUE(run.waitForExit());
    EXPECT_EQ(run.exitCode(), 0) << run.standardError();
    const std::vector<Row> agreed = {{line[2].str(), line[3].str()}};
    EXPECT_EQ(admin().rows("SELECT DISTINCT version, cipher FROM seen"), agreed);
}

// --run --timeout 5 against a TLS server that falls silent: in the handshake (the relay) or
// after the login (the table locked by another session, so the program's statement waits on
// the server). The waits inside TLS come back to the program: the run ends after five seconds
// with exit code 1 and the line naming the wait, and the next run finishes the job.
enum class Silence { Handshake, AfterLogin };

TEST_F(TlsProgramTest, ASilentTlsServerEndsTheRunAtItsTimeout) {
    for (const Silence moment : {Silence::Handshake, Silence::AfterLogin}) {
        SCOPED_TRACE(moment == Silence::Handshake ? "handshake" : "after the login");
        admin().execute("UPDATE produto SET CodigoBarra = '0000000000000'");
        admin().execute("DELETE FROM seen");
        const GeneralLog caseLog;
        std::optional<HandshakeRelay> relay;
        if (moment == Silence::Handshake) {
            relay.emplace(HandshakeRelay::Then::Silence);
            directory.writeSettingsFor(databaseName(), FaultProxy::address());
        } else {
            directory.writeSettingsFor(databaseName());
            admin().execute("LOCK TABLES produto WRITE");
        }
        const auto start = std::chrono::steady_clock::now();
        ProgramRun program({"--run", "--timeout", "5"}, directory.path());
        const bool ended = program.waitForExit();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (moment == Silence::AfterLogin) {
            admin().execute("UNLOCK TABLES");
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(program.exitCode(), 1) << program.standardOutput();
        EXPECT_GE(took.count(), 5);
        // The handshake takes seconds of its own under Wine; a wait that did not come back
        // would last the library's 30 s connect bound, or for ever.
        EXPECT_LT(took.count(), 5 + ProgramUnderTest::timeoutSlack() + 4);
        std::string waitedFor;
        if (moment == Silence::Handshake) {
            waitedFor = "the connection to '" + FaultProxy::address() + "'";
            // The program asked for TLS and heard nothing more; the server saw no login.
            EXPECT_EQ(relay->firstPackets(), std::vector<std::size_t>{32});
            EXPECT_EQ(caseLog.programConnects(), 0);
        } else {
            const std::vector<std::string> statements = caseLog.programStatements();
            ASSERT_FALSE(statements.empty());
            waitedFor = "the answer to " + statements.back();
            const std::vector<std::string> connects = caseLog.programLogins();
            ASSERT_EQ(connects.size(), 1u);
            EXPECT_TRUE(connects[0].ends_with(" using SSL/TLS")) << connects[0];
        }
        EXPECT_EQ(
            withoutGnuTlsLines(program.standardError()),
            ProgramUnderTest::lines("codbarras: no answer for 5 s while waiting for " + waitedFor +
                                    "; 0 barcodes written, the next run goes on\n"));
        expectNothingWritten();

        // The next run, straight to the server, finishes the job through TLS.
        relay.reset();
        directory.writeSettingsFor(databaseName());
        ProgramRun next({"--run"}, directory.path());
        ASSERT_TRUE(next.waitForExit());
        EXPECT_EQ(next.exitCode(), 0) << next.standardError();
        expectBothRowsWritten();
        EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM seen WHERE cipher <> ''"), "2");
        EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM seen"), "2");
    }
}

// Without --timeout, a server that falls silent in the TLS handshake is a connect that gets no
// answer: the connect's own bound ends the run with the connect error, as in the clear (no
// full stop after its closing parenthesis).
TEST_F(TlsProgramTest, ASilentHandshakeWithoutATimeoutEndsInTheConnectErrorAtItsBound) {
    HandshakeRelay relay(HandshakeRelay::Then::Silence);
    directory.writeSettingsFor(databaseName(), FaultProxy::address());
    const auto start = std::chrono::steady_clock::now();
    ProgramRun program({"--run"}, directory.path());
    ASSERT_TRUE(program.waitForExit());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double bound = static_cast<double>(Session::kConnectTimeout.count());
    EXPECT_GE(took.count(), bound);
    EXPECT_LT(took.count(), bound + ProgramUnderTest::timeoutSlack() + 4);
    EXPECT_EQ(program.exitCode(), 1) << program.standardOutput();
    EXPECT_EQ(program.standardOutput(), "");
    EXPECT_EQ(withoutGnuTlsLines(program.standardError()),
              ProgramUnderTest::lines("Can't connect to server on '" + FaultProxy::address() +
                                      "' (no answer within " +
                                      std::to_string(Session::kConnectTimeout.count()) + " s)\n"));
    // The program asked for TLS and heard nothing more; the server saw no login.
    EXPECT_EQ(relay.firstPackets(), std::vector<std::size_t>{32});
    EXPECT_EQ(log.programConnects(), 0);
    expectNothingWritten();
}

// A handshake that fails ends the run with the library's error; the program never tries
// again in the clear.
TEST_F(TlsProgramTest, AFailedHandshakeEndsTheRunWithoutALoginInTheClear) {
    HandshakeRelay relay(HandshakeRelay::Then::Break);
    directory.writeSettingsFor(databaseName(), FaultProxy::address());
    ProgramRun program({"--run"}, directory.path());
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 1) << program.standardOutput();
    EXPECT_EQ(program.standardOutput(), "");
    // The library's words for a failed handshake (SChannel under Wine gives its code without
    // a text: "TLS/SSL error: . Error 2148074244/0x80090304.").
    EXPECT_NE(program.standardError().find("TLS/SSL error: "), std::string::npos)
        << program.standardError();
    // One connection, which asked for TLS; no second one in the clear.
    EXPECT_EQ(relay.connections(), 1);
    EXPECT_EQ(relay.firstPackets(), std::vector<std::size_t>{32});
    EXPECT_EQ(log.programConnects(), 0);
    expectNothingWritten();
}

}  // namespace
}  // namespace codbarras::testing
