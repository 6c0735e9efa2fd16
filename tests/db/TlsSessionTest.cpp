#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/Process.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/ServerTest.h"

// The session's encryption, run twice by ctest: against the test server that offers TLS
// (CODBARRAS_TEST_SERVER_TLS=1) and against the plain one. The session is encrypted exactly
// when the server offers TLS, and a run works on both.

namespace codbarras::testing {
namespace {

bool serverOffersTls() {
    const char* tls = std::getenv("CODBARRAS_TEST_SERVER_TLS");
    return tls != nullptr && std::string(tls) == "1";
}

class TlsSessionTest : public ServerTest {
protected:
    TlsSessionTest() {
        // The fixture itself: a server that offers TLS says so, the plain one does not.
        EXPECT_EQ(admin().scalar("SELECT @@have_ssl"), serverOffersTls() ? "YES" : "DISABLED");
        createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
        admin().execute(
            "INSERT INTO produto VALUES (123,1,'0000000000000'), (45,2,'0000000000000'),"
            " (7,1,'7891234567895')");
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

    // The program's logins in the general log: "... using SSL/TLS" or "... using TCP/IP".
    std::vector<std::string> programConnects() const {
        std::vector<std::string> connects;
        for (const LogEntry& entry : log.programEntries()) {
            if (entry.command == "Connect") {
                connects.push_back(entry.argument);
            }
        }
        return connects;
    }
};

TEST_F(TlsSessionTest, TheWritingSessionIsEncryptedExactlyWhenTheServerOffersTls) {
    EXPECT_EQ(press(), "Acabou");
    const std::vector<Row> expected = {
        {"7", "1", "7891234567895"}, {"45", "2", barcodeOf(45)}, {"123", "1", barcodeOf(123)}};
    EXPECT_EQ(produto(), expected);

    const std::vector<Row> seen =
        admin().rows("SELECT Codigo, cipher, version FROM seen ORDER BY Codigo");
    ASSERT_EQ(seen.size(), 2u);
    const SessionTls tls = program().session.tls();
    ASSERT_TRUE(program().session.isOpen());
    for (const Row& write : seen) {
        SCOPED_TRACE(*write[0]);
        ASSERT_TRUE(write[1] && write[2]);
        if (serverOffersTls()) {
            EXPECT_NE(*write[1], "");
            EXPECT_TRUE(*write[2] == "TLSv1.3" || *write[2] == "TLSv1.2") << *write[2];
            // What the program says it agreed is what the server saw.
            EXPECT_EQ(tls.cipher, *write[1]);
            EXPECT_EQ(tls.version, *write[2]);
        } else {
            EXPECT_EQ(*write[1], "");
            EXPECT_EQ(*write[2], "");
        }
    }
    // This library's TLS carries the non-blocking calls: the session asks for TLS.
    EXPECT_TRUE(tls.requested) << tls.library;
    EXPECT_NE(tls.library, "");
    EXPECT_EQ(tls.encrypted(), serverOffersTls());
    if (!serverOffersTls()) {
        EXPECT_EQ(tls.cipher, "");
        EXPECT_EQ(tls.version, "");
    }
    // One login, in the clear only where the server offers no TLS.
    const std::vector<std::string> connects = programConnects();
    ASSERT_EQ(connects.size(), 1u);
    const std::string transport = serverOffersTls() ? " using SSL/TLS" : " using TCP/IP";
    EXPECT_TRUE(connects[0].ends_with(transport)) << connects[0];
}

TEST_F(TlsSessionTest, CheckSaysWhetherTheSessionIsEncrypted) {
    Process check({"--check"}, directory.path());
    ASSERT_TRUE(check.waitForExit(60));
    EXPECT_EQ(check.exitCode(), 0) << check.standardOutput() << check.standardError();
    const std::string& said = check.standardOutput();
    // One line about the encryption, right after the server's version.
    const std::regex encrypted(
        "\n  answers and accepts the login; server version [^\n]*\n"
        "  encrypted: TLSv1\\.[23], [A-Z0-9_-]+; server certificate not verified\n");
    const std::regex plain(
        "\n  answers and accepts the login; server version [^\n]*\n"
        "  not encrypted: the server offers no TLS\n");
    EXPECT_EQ(std::regex_search(said, encrypted), serverOffersTls()) << said;
    EXPECT_EQ(std::regex_search(said, plain), !serverOffersTls()) << said;
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM seen"), "0");
}

// A relay on the test relay's address that passes the server's greeting and the client's first
// packet, then answers the client's TLS handshake with bytes that are no TLS record and closes
// both sides: a handshake that fails, as an attacker on the path can make it fail.
class BrokenHandshakeRelay {
public:
    BrokenHandshakeRelay() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        const sockaddr_in at = addressOf(FaultProxy::address());
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(listener_, 4) != 0) {
            ::close(listener_);
            throw std::runtime_error("the relay cannot listen on " + FaultProxy::address());
        }
        thread_ = std::thread([this] { run(); });
    }
    ~BrokenHandshakeRelay() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    BrokenHandshakeRelay(const BrokenHandshakeRelay&) = delete;
    BrokenHandshakeRelay& operator=(const BrokenHandshakeRelay&) = delete;

    int connections() const { return connections_; }
    // The payload sizes of the client's first packet on each connection: 32 is the request
    // to switch to TLS; a login in the clear is longer.
    std::vector<std::size_t> firstPackets() const { return firstPackets_; }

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
    // One protocol packet: its header and payload.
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
            ++connections_;
            const timeval patience{10, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in at = addressOf(TestServer::address());
            std::string packet;
            if (::connect(server, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
                readPacket(server, packet) && writeAll(client, packet) &&
                readPacket(client, packet)) {
                firstPackets_.push_back(packet.size() - 4);
                writeAll(server, packet);
                // The client's TLS hello gets an answer that is no TLS record.
                char hello[5];
                if (::read(client, hello, sizeof hello) > 0) {
                    writeAll(client, std::string(64, 'x'));
                }
            }
            ::close(server);
            ::close(client);
        }
    }

    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::vector<std::size_t> firstPackets_;
    std::thread thread_;
};

// Only against the server that offers TLS (the plain run leaves it out).
class TlsHandshakeTest : public TlsSessionTest {};

TEST_F(TlsHandshakeTest, AFailedHandshakeEndsThePressWithoutALoginInTheClear) {
    ASSERT_TRUE(serverOffersTls());
    BrokenHandshakeRelay relay;
    directory.writeSettingsFor(databaseName(), FaultProxy::address());
    const std::string said = press();
    // The library's words for a failed handshake.
    EXPECT_NE(said.find("TLS/SSL error: "), std::string::npos) << said;
    EXPECT_NE(said, "Acabou");
    // One connection, which asked for TLS; no second one in the clear.
    EXPECT_EQ(relay.connections(), 1);
    EXPECT_EQ(relay.firstPackets(), std::vector<std::size_t>{32});
    EXPECT_FALSE(program().connection.connected());
    // The server saw no login of the program, and nothing changed.
    EXPECT_EQ(log.programConnects(), 0);
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra='0000000000000'"),
              "2");
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM seen"), "0");
}

}  // namespace
}  // namespace codbarras::testing
