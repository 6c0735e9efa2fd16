#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/ServerTest.h"

namespace codbarras::testing {

// What the window tests of both systems (the Qt window under Xvfb, the Win32 window under
// Wine) check of the table once the window has pressed: compiled into x11_tests and
// wine_window_tests.
class WindowTest : public ServerTest {
protected:
    // Table produto with `rows` products waiting, their UPDATEs slowed by a trigger when
    // `secondsPerUpdate` is given.
    void createProduto(int rows, double secondsPerUpdate = 0);

    // Products that hold a barcode.
    int rowsWritten();

    // Every row holds its placeholder or its own barcode; the server saw no transaction
    // statement, and no UPDATE but a row's one correct UPDATE, each at most once. Returns the
    // number of UPDATEs.
    int expectEveryRowSound(const GeneralLog& since);

    // Waits until `reached` holds, up to `seconds`, asking every `poll`.
    template <typename Condition>
    static bool waitUntil(Condition reached, double seconds,
                          std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (reached()) {
                return true;
            }
            std::this_thread::sleep_for(poll);
        }
        return false;
    }
};

}  // namespace codbarras::testing
