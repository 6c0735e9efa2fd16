#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FaultProxy.h"
#include "tests/support/HandshakeRelay.h"
#include "tests/window/WindowTest.h"
#include "tests/window/WindowUnderTest.h"

// The window against the test server that offers TLS (the tests' TLS fixture; see
// tests/CMakeLists.txt), on both systems. The handshake is where the client library waits on
// its own: the window still turns there, and Cancelar is heard.

namespace codbarras::testing {
namespace {

class WindowTlsTest : public WindowTest {};

TEST_F(WindowTlsTest, WhileTheTlsHandshakeHangsTheWindowLivesAndCancelarEndsThePress) {
    createProduto(5);
    HandshakeRelay relay(HandshakeRelay::Then::Silence);
    directory.writeSettingsFor(databaseName(), FaultProxy::address());
    WindowUnderTest window(directory.path());
    ASSERT_FALSE(window.mainWindow().empty()) << "the main window did not show";
    window.pressOk();
    // The progress box comes up by itself while the library waits in the handshake and, where
    // the test can read it, counts the silence.
    std::string progressBox;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<std::string> open = window.boxes();
            if (open.size() != 1 || relay.firstPackets().empty()) {
                return false;
            }
            if (WindowUnderTest::readsBoxTexts()) {
                const std::vector<std::string> texts = window.boxTexts();
                if (texts.size() < 2 || texts[0].rfind("Conectando a ", 0) != 0 ||
                    texts[1].rfind("O servidor não responde há ", 0) != 0) {
                    return false;
                }
            }
            progressBox = open.front();
            return true;
        },
        30));
    window.typeInto(progressBox, "space");
    // Cancelar ends the wait at once: the box that counts the rows comes.
    std::string countBox;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<std::string> open = window.boxes();
            if (open.size() != 1 || open.front() == progressBox) {
                return false;
            }
            if (WindowUnderTest::readsBoxTexts()) {
                const std::vector<std::string> texts = window.boxTexts();
                if (texts.empty() || texts[0] != "Interrompido: 0 códigos de barras gravados.") {
                    return false;
                }
            }
            countBox = open.front();
            return true;
        },
        5));
    window.typeInto(countBox, "Return");
    ASSERT_TRUE(waitUntil([&] { return window.boxes().empty(); }, 10));
    window.request(CloseRequest::TitleBarButton);
    ASSERT_TRUE(window.process().waitForExit(10)) << "the program did not end";
    EXPECT_EQ(window.process().exitCode(), 0);
    // The program asked for TLS and went no further; the server saw no login.
    EXPECT_EQ(relay.firstPackets(), std::vector<std::size_t>{32});
    EXPECT_EQ(log.programConnects(), 0);
    EXPECT_EQ(rowsWritten(), 0);
}

}  // namespace
}  // namespace codbarras::testing
