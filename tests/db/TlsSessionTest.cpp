#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Ean13Reference.h"
#include "tests/support/ServerTest.h"

// The session's encryption, run twice by ctest: against the test server that offers TLS
// (CODBARRAS_TEST_SERVER_TLS=1) and against the plain one. The session is encrypted exactly
// when the server offers TLS, and a run works on both. The program's own cases against the
// TLS server (--check's line, silence, a failed handshake) are in program/TlsProgramTest.cpp.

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
        recordTheWritingSessionsTls();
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
    const std::vector<std::string> connects = log.programLogins();
    ASSERT_EQ(connects.size(), 1u);
    const std::string transport = serverOffersTls() ? " using SSL/TLS" : " using TCP/IP";
    EXPECT_TRUE(connects[0].ends_with(transport)) << connects[0];
}

}  // namespace
}  // namespace codbarras::testing
