#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/Process.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/ServerTest.h"

// codbarras.com under Wine against the test server that offers TLS. The Windows build's
// libmariadb.dll does its TLS with SChannel, patched so that the non-blocking calls go through
// it and its waits come back to the program (tools/windows/libmariadb-schannel-nonblocking.patch):
// the session is encrypted, and a server that falls silent, in the handshake or after the
// login, still ends a run at its --timeout.

namespace codbarras::testing {
namespace {

namespace fs = std::filesystem;

class WindowsProgram : public Process {
public:
    explicit WindowsProgram(const std::vector<std::string>& options, const fs::path& directory)
        : Process(commandOf(options), directory,
                  {{"WINEPREFIX", CODBARRAS_WINE_PREFIX},
                   {"WINEDEBUG", "-all"},
                   {"WINEDLLOVERRIDES", "mscoree,mshtml="}}) {}

private:
    static std::vector<std::string> commandOf(const std::vector<std::string>& options) {
        std::vector<std::string> command = {(fs::path(CODBARRAS_WINDOWS_BIN) / "codbarras.com")};
        command.insert(command.end(), options.begin(), options.end());
        return command;
    }
};

// A relay on the test relay's address that passes the server's greeting and the client's
// first packet (its request for TLS), and then either passes nothing more, its sockets left
// open (a server that falls silent in the middle of the TLS handshake), or answers the
// client's TLS hello with bytes that are no TLS record and closes both sides (a handshake
// that fails, as an attacker on the path can make it fail).
class HandshakeRelay {
public:
    enum class Then { Silence, Break };

    explicit HandshakeRelay(Then then) : then_(then) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        if (listener_ < 0 ||
            setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
            throw std::runtime_error("the relay has no socket");
        }
        const sockaddr_in at = addressOf(FaultProxy::address());
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(listener_, 4) != 0) {
            ::close(listener_);
            throw std::runtime_error("the relay cannot listen on " + FaultProxy::address());
        }
        thread_ = std::thread([this] { run(); });
    }
    ~HandshakeRelay() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        for (const int socket : held_) {
            ::close(socket);
        }
        ::close(listener_);
    }
    HandshakeRelay(const HandshakeRelay&) = delete;
    HandshakeRelay& operator=(const HandshakeRelay&) = delete;

    // The payload sizes of the client's first packet on each connection: 32 is the request
    // to switch to TLS.
    std::vector<std::size_t> firstPackets() const {
        std::vector<std::size_t> sizes;
        for (int i = 0; i < firstPacketCount_; ++i) {
            sizes.push_back(firstPackets_[i]);
        }
        return sizes;
    }

private:
    static sockaddr_in addressOf(const std::string& address) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(3306);
        ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        return at;
    }
    static bool readExactly(int socket, std::string& into, std::size_t size) {
        const std::size_t start = into.size();
        into.resize(start + size);
        for (std::size_t got = 0; got < size;) {
            const ssize_t n = ::read(socket, into.data() + start + got, size - got);
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
    static bool readPacket(int socket, std::string& packet) {
        packet.clear();
        if (!readExactly(socket, packet, 4)) {
            return false;
        }
        const std::size_t size = static_cast<unsigned char>(packet[0]) |
                                 static_cast<unsigned char>(packet[1]) << 8 |
                                 static_cast<unsigned char>(packet[2]) << 16;
        return readExactly(socket, packet, size);
    }
    static bool writeAll(int socket, const std::string& bytes) {
        return ::write(socket, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void run() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                return;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in at = addressOf(TestServer::address());
            std::string packet;
            if (::connect(server, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
                readPacket(server, packet) && writeAll(client, packet) &&
                readPacket(client, packet) && firstPacketCount_ < kMostLinks) {
                firstPackets_[firstPacketCount_] = packet.size() - 4;
                ++firstPacketCount_;
                writeAll(server, packet);
                char hello[5];
                if (then_ == Then::Break && ::read(client, hello, sizeof hello) > 0) {
                    writeAll(client, std::string(64, 'x'));
                }
            }
            if (then_ == Then::Break) {
                ::close(server);
                ::close(client);
            } else {
                // Both ends stay open and hear nothing more until the relay ends.
                held_.push_back(client);
                held_.push_back(server);
            }
        }
    }

    static constexpr int kMostLinks = 8;
    const Then then_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::size_t firstPackets_[kMostLinks] = {};
    std::atomic<int> firstPacketCount_{0};
    std::vector<int> held_;  // touched by the relay's thread until it is joined
    std::thread thread_;
};

class WineTlsTest : public ServerTest {
protected:
    WineTlsTest() {
        EXPECT_EQ(admin().scalar("SELECT @@have_ssl"), "YES");
        createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
        admin().execute(
            "INSERT INTO produto VALUES (123,1,'0000000000000'), (45,2,'0000000000000')");
        // What the writing session had agreed with the server, as the server saw it.
        admin().execute("CREATE TABLE seen (Codigo INT, cipher VARCHAR(200), version VARCHAR(40))");
        admin().execute(
            "CREATE TRIGGER produto_seen BEFORE UPDATE ON produto FOR EACH ROW"
            " INSERT INTO seen VALUES (NEW.Codigo,"
            " (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
            "  WHERE VARIABLE_NAME='Ssl_cipher'),"
            " (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
            "  WHERE VARIABLE_NAME='Ssl_version'))");
    }

    // The program's logins in the general log since `since`'s mark.
    static std::vector<std::string> connectsIn(const GeneralLog& since) {
        std::vector<std::string> connects;
        for (const LogEntry& entry : since.programEntries()) {
            if (entry.command == "Connect") {
                connects.push_back(entry.argument);
            }
        }
        return connects;
    }

    // The program's standard error without the lines Wine's SChannel adds: it runs on
    // GnuTLS, which prints its own complaint ("GnuTLS error: ...") when the program drops a
    // handshake in progress. Windows' SChannel prints nothing.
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

    static constexpr double kPatience = 120;
};

TEST_F(WineTlsTest, RunWritesThroughAnEncryptedSession) {
    WindowsProgram program({"--run"}, directory.path());
    ASSERT_TRUE(program.waitForExit(kPatience));
    EXPECT_EQ(program.exitCode(), 0) << program.standardOutput() << program.standardError();
    EXPECT_EQ(program.standardOutput(), "Acabou\r\n");
    const std::vector<Row> expected = {{"45", "2", barcodeOf(45)}, {"123", "1", barcodeOf(123)}};
    EXPECT_EQ(produto(), expected);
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
    const std::vector<std::string> connects = connectsIn(log);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_TRUE(connects[0].ends_with(" using SSL/TLS")) << connects[0];
}

TEST_F(WineTlsTest, CheckSaysTheSessionIsEncryptedWithWhatTheServerAgreed) {
    WindowsProgram check({"--check"}, directory.path());
    ASSERT_TRUE(check.waitForExit(kPatience));
    EXPECT_EQ(check.exitCode(), 0) << check.standardOutput() << check.standardError();
    const std::string& said = check.standardOutput();
    // One line about the encryption, right after the server's version.
    const std::regex encrypted(
        "\r\n  answers and accepts the login; server version [^\r\n]*\r\n"
        "  encrypted: (TLSv1\\.[23]), ([A-Za-z0-9_-]+); server certificate not verified\r\n");
    std::smatch line;
    ASSERT_TRUE(std::regex_search(said, line, encrypted)) << said;
    const std::vector<std::string> connects = connectsIn(log);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_TRUE(connects[0].ends_with(" using SSL/TLS")) << connects[0];
    // Nothing was written.
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM seen"), "0");
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra='0000000000000'"),
              "2");

    // What the line names is what a run's writing session agrees with the server, as the
    // server saw it.
    WindowsProgram run({"--run"}, directory.path());
    ASSERT_TRUE(run.waitForExit(kPatience));
    EXPECT_EQ(run.exitCode(), 0) << run.standardError();
    const std::vector<Row> agreed = {{line[1].str(), line[2].str()}};
    EXPECT_EQ(admin().rows("SELECT DISTINCT version, cipher FROM seen"), agreed);
}

// --run --timeout 5 against a TLS server that falls silent: in the handshake (the relay above)
// or after the login (the table locked by another session, so the program's statement waits
// on the server). The waits inside TLS come back to the program: the run ends after five
// seconds with exit code 1 and the line naming the wait, and the next run finishes the job.
enum class Silence { Handshake, AfterLogin };

TEST_F(WineTlsTest, ASilentTlsServerEndsTheRunAtItsTimeout) {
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
        WindowsProgram program({"--run", "--timeout", "5"}, directory.path());
        const bool ended = program.waitForExit(kPatience);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (moment == Silence::AfterLogin) {
            admin().execute("UNLOCK TABLES");
        }
        ASSERT_TRUE(ended);
        EXPECT_GE(took.count(), 5);
        // Wine's start and the handshake take a few seconds of their own; a wait that did not
        // come back would last the library's 30 s connect bound, or for ever.
        EXPECT_LT(took.count(), 5 + 8);
        EXPECT_EQ(program.exitCode(), 1) << program.standardOutput();
        const std::vector<std::string> statements = caseLog.programStatements();
        std::string waitedFor;
        if (moment == Silence::Handshake) {
            waitedFor = "the connection to '" + FaultProxy::address() + "'";
            // The program asked for TLS and heard nothing more; the server saw no login.
            EXPECT_EQ(relay->firstPackets(), std::vector<std::size_t>{32});
            EXPECT_EQ(caseLog.programConnects(), 0);
        } else {
            ASSERT_FALSE(statements.empty());
            waitedFor = "the answer to " + statements.back();
            const std::vector<std::string> connects = connectsIn(caseLog);
            ASSERT_EQ(connects.size(), 1u);
            EXPECT_TRUE(connects[0].ends_with(" using SSL/TLS")) << connects[0];
        }
        EXPECT_EQ(withoutGnuTlsLines(program.standardError()),
                  "codbarras: no answer for 5 s while waiting for " + waitedFor +
                      "; 0 barcodes written, the next run goes on\r\n");
        EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra='0000000000000'"),
                  "2");

        // The next run, straight to the server, finishes the job through TLS.
        relay.reset();
        directory.writeSettingsFor(databaseName());
        WindowsProgram next({"--run"}, directory.path());
        ASSERT_TRUE(next.waitForExit(kPatience));
        EXPECT_EQ(next.exitCode(), 0) << next.standardError();
        const std::vector<Row> expected = {{"45", "2", barcodeOf(45)},
                                           {"123", "1", barcodeOf(123)}};
        EXPECT_EQ(produto(), expected);
        EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM seen WHERE cipher <> ''"), "2");
        EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM seen"), "2");
    }
}

// A handshake that fails ends the run with SChannel's error (the patch's last change: the
// library no longer crashes there under Wine); the program never tries again in the clear.
TEST_F(WineTlsTest, AFailedHandshakeEndsTheRunWithoutALoginInTheClear) {
    HandshakeRelay relay(HandshakeRelay::Then::Break);
    directory.writeSettingsFor(databaseName(), FaultProxy::address());
    WindowsProgram program({"--run"}, directory.path());
    ASSERT_TRUE(program.waitForExit(kPatience));
    EXPECT_EQ(program.exitCode(), 1) << program.standardOutput();
    EXPECT_EQ(program.standardOutput(), "");
    // The library's words for a failed handshake (under Wine: "TLS/SSL error: . Error
    // 2148074244/0x80090304.", SChannel's code without a text).
    EXPECT_EQ(program.standardError().rfind("TLS/SSL error: ", 0), 0u) << program.standardError();
    // One connection, which asked for TLS; no second one in the clear.
    EXPECT_EQ(relay.firstPackets(), std::vector<std::size_t>{32});
    EXPECT_EQ(log.programConnects(), 0);
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra='0000000000000'"),
              "2");
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM seen"), "0");
}

}  // namespace
}  // namespace codbarras::testing
