#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/LoggedWrites.h"
#include "tests/support/ServerTest.h"
#include "tests/window/WindowUnderTest.h"

namespace codbarras::testing {

// A window test of either system (the Qt window under Xvfb, the Win32 window under Wine): the
// desktop for its suite, skipped, saying why, when the system has none, and what the test
// checks of the table once the window has pressed.
class WindowTest : public ServerTest {
protected:
    // A desktop that fails to start fails each test (gtest would otherwise only skip them).
    static void SetUpTestSuite();
    static void TearDownTestSuite() { WindowUnderTest::stopDesktop(); }
    void SetUp() override;

    // Table produto with `rows` products waiting, their UPDATEs slowed by a trigger when
    // `secondsPerUpdate` is given.
    void createProduto(int rows, double secondsPerUpdate = 0);

    // Products that hold a barcode.
    int rowsWritten();

    // Every row holds its placeholder or its own barcode; the server saw every UPDATE inside a
    // transaction, no rollback, and no UPDATE but a row's one correct UPDATE, each at most
    // once. Returns what the log shows of the UPDATEs' transactions.
    LoggedWrites expectEveryRowSound(const GeneralLog& since);

    // Waits until `reached` holds, up to `seconds`, looking again as often as the system
    // allows.
    template <typename Condition>
    static bool waitUntil(Condition reached, double seconds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (reached()) {
                return true;
            }
            std::this_thread::sleep_for(WindowUnderTest::poll());
        }
        return false;
    }

private:
    static std::optional<std::string> skipWhy_;
    static std::optional<std::string> startFailure_;
};

}  // namespace codbarras::testing
