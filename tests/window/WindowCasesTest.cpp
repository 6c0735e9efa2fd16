#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Ean13Reference.h"
#include "tests/support/FaultProxy.h"
#include "tests/window/WindowTest.h"
#include "tests/window/WindowUnderTest.h"

// The window cases of both systems: the program's window on a real X server with a window
// manager, driven as an operator drives it (a click on "Ok", keys, the system's close
// requests), against the test server through the test relay, which can fall silent.

namespace codbarras::testing {
namespace {

using Clock = std::chrono::steady_clock;

bool startsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

class WindowCasesTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        directory.writeSettingsFor(databaseName(), FaultProxy::address());
    }

    // The one box that is up, when it is not `before` and its first text (where the test
    // can read it) starts with `text`; else "".
    static std::string boxWithText(WindowUnderTest& window, const std::string& text,
                                   const std::string& before = "") {
        const std::vector<std::string> open = window.boxes();
        if (open.size() != 1 || open.front() == before) {
            return "";
        }
        if (WindowUnderTest::readsBoxTexts()) {
            const std::vector<std::string> texts = window.boxTexts();
            if (texts.empty() || !startsWith(texts.front(), text)) {
                return "";
            }
        }
        return open.front();
    }

    // Waits up to `seconds` for that box.
    static std::string waitForBox(WindowUnderTest& window, const std::string& text, double seconds,
                                  const std::string& before = "") {
        std::string found;
        waitUntil([&] { return !(found = boxWithText(window, text, before)).empty(); }, seconds);
        return found;
    }

    FaultProxy proxy;
};

enum class Moment { ReadingSilent, Writing, WritingSilent, ClosingBox };

const char* nameOf(Moment moment) {
    switch (moment) {
        case Moment::ReadingSilent:
            return "reading, server silent";
        case Moment::Writing:
            return "writing";
        case Moment::WritingSilent:
            return "writing, server silent";
        case Moment::ClosingBox:
            return "Acabou up";
    }
    return "?";
}

// Every moment of a press with every close request the system sends: the program ends at
// once with 0, and what it wrote is sound.
TEST_F(WindowCasesTest, ACloseRequestDuringAPressEndsTheProgramAtOnce) {
    for (const Moment moment :
         {Moment::ReadingSilent, Moment::Writing, Moment::WritingSilent, Moment::ClosingBox}) {
        for (const CloseRequest request : WindowUnderTest::closeRequests()) {
            // Alt+F4 goes to the box that has the focus, and answers it as its close button
            // does.
            if (moment == Moment::ClosingBox && request == CloseRequest::AltF4) {
                continue;
            }
            const std::string name = std::string(nameOf(moment)) + ", " + nameOf(request);
            SCOPED_TRACE(name);
            // A link held silent ends first: the server rolls back the transaction it left
            // open, which would keep the table from being dropped.
            proxy.clearRules();
            proxy.resume();
            admin().execute("DROP TABLE IF EXISTS produto");
            const GeneralLog caseLog;
            const int rows = moment == Moment::ReadingSilent ? 20000 : 600;
            createProduto(rows, moment == Moment::Writing ? 0.005 : 0);
            if (moment == Moment::ReadingSilent) {
                proxy.silenceAfter("SHOW COLUMNS", 150000);  // the open's request, the SELECT in it
            }
            if (moment == Moment::WritingSilent) {
                proxy.silenceAfter(updateOf(50), 0);
            }

            WindowUnderTest window(directory.path());
            ASSERT_FALSE(window.mainWindow().empty()) << "the main window did not show";
            const auto pressed = Clock::now();
            window.pressOk();
            const auto boxUp = [&] { return !window.boxes().empty(); };
            bool reached = false;
            switch (moment) {
                case Moment::ReadingSilent:
                case Moment::WritingSilent:
                    reached = waitUntil([&] { return proxy.silentLinks() > 0 && boxUp(); }, 30);
                    break;
                case Moment::Writing:
                    reached = waitUntil([&] { return rowsWritten() >= 20 && boxUp(); }, 30);
                    break;
                case Moment::ClosingBox:
                    reached = waitUntil(
                        [&] {
                            return rowsWritten() == rows && !boxWithText(window, "Acabou").empty();
                        },
                        30);
                    break;
            }
            ASSERT_TRUE(reached);
            if (moment == Moment::ReadingSilent) {
                // The read never ends: the box came up by itself, about a second after the
                // press.
                const double shownAfter =
                    std::chrono::duration<double>(Clock::now() - pressed).count();
                EXPECT_LT(shownAfter, 2.5);
                std::printf("%s: the progress box was seen %.2f s after the press\n", name.c_str(),
                            shownAfter);
                // The box keeps being brought up to date while the wait goes on: it says what
                // the press waits for and, after five seconds, for how long.
                if (WindowUnderTest::readsBoxTexts()) {
                    std::vector<std::string> texts;
                    EXPECT_TRUE(waitUntil(
                        [&] {
                            texts = window.boxTexts();
                            return texts.size() > 1 &&
                                   startsWith(texts[0], "Lendo a tabela produto: ") &&
                                   startsWith(texts[1], "O servidor não responde há ");
                        },
                        30))
                        << ::testing::PrintToString(texts);
                }
            }

            const auto requested = window.request(request);
            ASSERT_TRUE(window.process().waitForExit(10)) << "the program did not end";
            const double tookSeconds =
                std::chrono::duration<double>(Clock::now() - requested).count();
            EXPECT_LT(tookSeconds, 2.0);
            EXPECT_TRUE(window.process().exitedNormally());
            EXPECT_EQ(window.process().exitCode(), 0);
            const int written = rowsWritten();
            // The session was given up at once: the batch in flight, answered or not, never got
            // its COMMIT and is rolled back; the table holds the batches committed before.
            const LoggedWrites sent = expectEveryRowSound(caseLog);
            EXPECT_EQ(written, static_cast<int>(sent.committed.size()));
            switch (moment) {
                case Moment::ReadingSilent:
                    EXPECT_EQ(written, 0);
                    break;
                case Moment::Writing:
                    EXPECT_LT(written, rows) << "the run was not stopped";
                    break;
                case Moment::WritingSilent:
                    // The server ran product 50's UPDATE, whose answer never came: its batch
                    // was left open.
                    EXPECT_LT(written, 50);
                    EXPECT_NE(std::find(sent.leftOpen.begin(), sent.leftOpen.end(), updateOf(50)),
                              sent.leftOpen.end());
                    break;
                case Moment::ClosingBox:
                    EXPECT_EQ(written, rows);
                    EXPECT_TRUE(sent.leftOpen.empty());
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(rowsWritten(), written) << "rows were written after the end";
            std::printf("%s: ended %.2f s after the request, %d rows written\n", name.c_str(),
                        tookSeconds, written);
        }
    }
}

TEST_F(WindowCasesTest, CancelarStopsTheRunAndTheNextPressFinishesIt) {
    // Enough rows for the next press to show its progress box too.
    const int rows = 1000;
    createProduto(rows, 0.005);
    WindowUnderTest window(directory.path());
    ASSERT_FALSE(window.mainWindow().empty()) << "the main window did not show";
    window.pressOk();
    std::string progressBox;
    ASSERT_TRUE(waitUntil(
        [&] {
            return rowsWritten() >= 20 &&
                   !(progressBox = boxWithText(window, "Gravando códigos de barras: ")).empty();
        },
        30));
    // Cancelar holds the focus. Enter right after the press does not press it; Space does.
    window.typeInto(progressBox, "Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(window.boxes(), std::vector<std::string>{progressBox}) << "Enter cancelled";
    window.typeInto(progressBox, "space");
    // The progress box goes; the box that counts the rows comes. The run stopped.
    const std::string countBox = waitForBox(window, "Interrompido: ", 10, progressBox);
    ASSERT_FALSE(countBox.empty());
    const int written = rowsWritten();
    EXPECT_LT(written, rows);
    // Cancelar let the answers to the UPDATEs sent come: the box counts exactly what the
    // table holds, and nothing is written after it.
    if (WindowUnderTest::readsBoxTexts()) {
        const std::vector<std::string> texts = window.boxTexts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(),
                  "Interrompido: " + std::to_string(written) + " códigos de barras gravados.")
            << ::testing::PrintToString(texts);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(rowsWritten(), written) << "the run went on after Cancelar";
    window.typeInto(countBox, "Return");
    ASSERT_TRUE(waitUntil([&] { return window.boxes().empty(); }, 10));

    // The next press goes on to the end, and "Acabou" is answered with Enter.
    window.pressOk();
    std::string nextProgressBox;
    ASSERT_TRUE(waitUntil(
        [&] {
            return !(nextProgressBox = boxWithText(window, "Gravando códigos de barras: ")).empty();
        },
        30));
    const std::string doneBox = waitForBox(window, "Acabou", 60, nextProgressBox);
    ASSERT_FALSE(doneBox.empty());
    EXPECT_EQ(rowsWritten(), rows);
    if (WindowUnderTest::readsBoxTexts()) {
        EXPECT_EQ(window.boxTexts(), std::vector<std::string>{"Acabou"});
    }
    window.typeInto(doneBox, "Return");
    ASSERT_TRUE(waitUntil([&] { return window.boxes().empty(); }, 10));
    window.request(CloseRequest::TitleBarButton);
    ASSERT_TRUE(window.process().waitForExit(10)) << "the program did not end";
    EXPECT_EQ(window.process().exitCode(), 0);
    EXPECT_EQ(static_cast<int>(expectEveryRowSound(log).committed.size()), rows)
        << "each row's UPDATE committed once";
}

}  // namespace
}  // namespace codbarras::testing
