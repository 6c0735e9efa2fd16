#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fill/FailureText.h"
#include "tests/program/Process.h"
#include "tests/support/ServerTest.h"
#include "tests/window/WindowTest.h"
#include "tests/window/WindowUnderTest.h"
#include "tests/wine/WineDesktop.h"
#include "tests/x11/XSession.h"

namespace codbarras::testing {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kCaption = "Atualização da tabela produto no campo Código de Barras (MySql)";
const char* const kMainWindow = "tabela produto no campo";

// The Windows program (its native window) under Wine, on a private X server with openbox,
// driven as an operator drives it and against the test server: what Windows holds of its
// windows is read by a probe that runs beside it under the same Wine.
class WineWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        directory.writeSettingsFor(databaseName());
    }

    static XSession& x() { return WindowUnderTest::desktop(); }

    // The boxes with the application title as caption, as one report.
    std::optional<Facts> boxes() { return probe("boxes", "codbarras"); }

    // The line of the main window's button: place, size, state.
    std::string okButton() {
        const auto facts = probe("main", kMainWindow);
        return facts ? factOf(*facts, "control") : "";
    }

    // Closes the program from the window manager and expects it to end with 0.
    void closeProgram(Process& program, const std::string& window) {
        x().closeFromWindowManager(window);
        ASSERT_TRUE(program.waitForExit(10)) << "the program did not end";
        EXPECT_EQ(program.exitCode(), 0);
    }

    // With a box up, the main window's close button ends the program at once, with 0.
    void closeWithABoxUp(Process& program, const std::string& window) {
        x().activate(window);
        x().type("space");
        ASSERT_TRUE(waitUntil([&] { return boxes().has_value(); }, 30));
        const auto requested = Clock::now();
        x().closeFromWindowManager(window);
        ASSERT_TRUE(program.waitForExit(10)) << "the program did not end";
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - requested).count(), 2.0);
        EXPECT_EQ(program.exitCode(), 0);
    }
};

TEST_F(WineWindowTest, TheWindowOpensAsDescribedAndStartUpTouchesNothing) {
    WindowUnderTest program(directory.path());
    const std::string window = program.mainWindow();
    ASSERT_FALSE(window.empty()) << "the main window did not show";
    EXPECT_EQ(runCommand({"xdotool", "getwindowname", window}).value_or(""),
              std::string(kCaption) + "\n");

    const auto facts = probe("main", kMainWindow);
    ASSERT_TRUE(facts);
    EXPECT_EQ(factOf(*facts, "caption"), kCaption);
    EXPECT_EQ(factOf(*facts, "dpi"), "96");
    // 544 x 375 outside, centred on the work area, never above or left of it.
    const std::vector<int> outer = numbersIn(factOf(*facts, "outer"));
    const std::vector<int> work = numbersIn(factOf(*facts, "work"));
    ASSERT_EQ(outer.size(), 4u);
    ASSERT_EQ(work.size(), 4u);
    EXPECT_EQ(outer[2] - outer[0], 544);
    EXPECT_EQ(outer[3] - outer[1], 375);
    EXPECT_EQ(outer[0], work[0] + std::max(0, (work[2] - work[0] - 544) / 2));
    EXPECT_EQ(outer[1], work[1] + std::max(0, (work[3] - work[1] - 375) / 2));
    EXPECT_EQ(factOf(*facts, "frame"), "sizeable sysmenu minimize maximize");
    // One button "Ok" at its place, with the focus.
    EXPECT_EQ(factOf(*facts, "control"), "Button \"Ok\" 232 160 75 25 enabled focused");

    closeProgram(program.process(), window);
    EXPECT_TRUE(log.programStatements().empty());
    EXPECT_EQ(log.programConnects(), 0);
}

TEST_F(WineWindowTest, TheShowCommandOfTheStartIsHonouredAtTheFirstShowing) {
    const std::pair<const char*, const char*> cases[] = {{"/max", "maximized"},
                                                         {"/min", "minimized"}};
    for (const auto& [option, state] : cases) {
        SCOPED_TRACE(option);
        // start.exe starts the program with that show command, waits for its end and passes
        // its exit code on.
        Process starter({"start", "/wait", option, "/unix", CODBARRAS_WINDOWS_PROGRAM},
                        directory.path());
        std::optional<Facts> facts;
        ASSERT_TRUE(
            waitUntil([&] { return (facts = probe("main", kMainWindow)).has_value(); }, 60));
        EXPECT_EQ(factOf(*facts, "frame"),
                  std::string("sizeable sysmenu minimize maximize ") + state);
        ASSERT_TRUE(probe("close", kMainWindow));
        ASSERT_TRUE(starter.waitForExit(10)) << "the program did not end";
        EXPECT_EQ(starter.exitCode(), 0);
    }
}

// The progress box and the box that says "Acabou": the program's own icon (Wine hands a
// window's icons to the window manager as _NET_WM_ICON: the boxes' must be the main window's,
// not Wine's default), and a dialog's frame: caption and close button, no minimise, maximise
// or sizing, as Windows holds it (the probe) and as Wine tells the window manager.
TEST_F(WineWindowTest, TheBoxesHaveTheProgramsIconAndADialogsFrame) {
    const auto property = [](const std::string& window, const std::string& name) {
        const std::string text = runCommand({"xprop", "-id", window, name}).value_or("");
        std::string value = text.substr(std::min(text.find('='), text.size()));
        while (!value.empty() && value.back() == '\n') {
            value.pop_back();
        }
        return value;
    };
    createProduto(400, 0.01);
    WindowUnderTest running(directory.path());
    const std::string window = running.mainWindow();
    ASSERT_FALSE(window.empty()) << "the main window did not show";
    const std::string programIcon = property(window, "_NET_WM_ICON");
    ASSERT_GT(programIcon.size(), 1000u) << "the main window's icons: " << programIcon;
    x().activate(window);
    x().type("Return");
    const auto checkBoxes = [&](const char* which) {
        SCOPED_TRACE(which);
        const auto frames = probe("frames", "codbarras");
        ASSERT_TRUE(frames.has_value());
        for (const auto& [key, value] : *frames) {
            EXPECT_EQ(key + " " + value, "frame caption sysmenu dlgmodalframe");
        }
        // xdotool's name search finds the main window too (its icon's name): the others.
        std::vector<std::string> boxWindows = x().windows(running.process().pid(), "^codbarras$");
        std::erase(boxWindows, window);
        ASSERT_FALSE(boxWindows.empty());
        for (const std::string& box : boxWindows) {
            EXPECT_TRUE(property(box, "_NET_WM_ICON") == programIcon) << "the program's icon";
            EXPECT_EQ(property(box, "_NET_WM_WINDOW_TYPE"), "= _NET_WM_WINDOW_TYPE_DIALOG");
            // Motif hints: functions move and close only (no resize, minimise, maximise);
            // decorations border, title and menu (no minimise or maximise button).
            EXPECT_EQ(property(box, "_MOTIF_WM_HINTS"), "= 0x3, 0x24, 0x1a, 0x0, 0x0");
            // openbox keeps its own minimise for every window; no maximising or sizing.
            const std::string actions = property(box, "_NET_WM_ALLOWED_ACTIONS");
            EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
            EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << actions;
            EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;
        }
    };
    ASSERT_TRUE(waitUntil([&] { return rowsWritten() >= 5 && boxes().has_value(); }, 30));
    ASSERT_NE(factOf(*boxes(), "button").find("Cancelar"), std::string::npos) << "the progress box";
    checkBoxes("the progress box");
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto box = boxes();
            return box && factOf(*box, "text").rfind("Acabou", 0) == 0;
        },
        60));
    checkBoxes("the closing box");
    x().type("Return");
    ASSERT_TRUE(waitUntil([&] { return !boxes(); }, 10));
    ASSERT_TRUE(probe("close", kMainWindow));
    ASSERT_TRUE(running.process().waitForExit(10));
}

TEST_F(WineWindowTest, OkByKeyboardAndEveryKeyOfTheBoxAnswersAcabou) {
    createProduto(30);
    WindowUnderTest program(directory.path());
    const std::string window = program.mainWindow();
    ASSERT_FALSE(window.empty()) << "the main window did not show";
    struct Answer {
        const char* pressWith;  // on the focused "Ok"
        const char* answerWith;
    };
    const Answer answers[] = {
        {"Return", "Return"}, {"space", "Escape"}, {"Return", "o"}, {"space", "alt+o"}};
    for (const Answer& answer : answers) {
        SCOPED_TRACE(std::string(answer.pressWith) + ", then " + answer.answerWith);
        x().activate(window);
        x().type(answer.pressWith);
        std::optional<Facts> box;
        ASSERT_TRUE(waitUntil([&] { return (box = boxes()).has_value(); }, 30));
        // The application title as caption, no icon, the text, one button "&Ok" that holds
        // the focus and is the default.
        EXPECT_EQ(
            *box,
            (Facts{{"box", "#32770"}, {"text", "Acabou"}, {"button", "&Ok default focused"}}));
        EXPECT_EQ(okButton(), "Button \"Ok\" 232 160 75 25 disabled");
        x().type(answer.answerWith);
        ASSERT_TRUE(waitUntil([&] { return !boxes(); }, 10));
        // The window is usable again, its button with the focus.
        EXPECT_TRUE(waitUntil(
            [&] { return okButton() == "Button \"Ok\" 232 160 75 25 enabled focused"; }, 10));
    }
    EXPECT_EQ(rowsWritten(), 30);
    closeWithABoxUp(program.process(), window);
    // The first press wrote every row; the others found nothing left.
    EXPECT_EQ(expectEveryRowSound(log).committed.size(), 30u);
}

TEST_F(WineWindowTest, TheErrorBoxShowsTheFailureAndTheWindowStaysUsable) {
    // No table produto: the press fails as the same press on Linux does.
    const std::string message = press();
    restartProgram();
    ASSERT_NE(message, "Acabou");

    WindowUnderTest program(directory.path());
    const std::string window = program.mainWindow();
    ASSERT_FALSE(window.empty()) << "the main window did not show";
    x().activate(window);
    x().type("Return");
    std::optional<Facts> box;
    ASSERT_TRUE(waitUntil([&] { return (box = boxes()).has_value(); }, 30));
    // The system's message box: the stop icon, the message after the full-stop rule, its own
    // OK button, in the order the system made them.
    std::sort(box->begin(), box->end());
    EXPECT_EQ(*box, (Facts{{"box", "#32770"},
                           {"button", "OK default focused"},
                           {"icon", ""},
                           {"text", withFullStop(message)}}));
    x().type("Return");
    ASSERT_TRUE(waitUntil([&] { return !boxes(); }, 10));
    EXPECT_TRUE(
        waitUntil([&] { return okButton() == "Button \"Ok\" 232 160 75 25 enabled focused"; }, 10));
    // The system's box disables the window it belongs to; this one stays closable.
    closeWithABoxUp(program.process(), window);
}

}  // namespace
}  // namespace codbarras::testing
