#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fill/FailureText.h"
#include "tests/program/Process.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/ServerTest.h"
#include "tests/x11/WindowTest.h"
#include "tests/x11/XSession.h"

namespace codbarras::testing {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kCaption = "Atualização da tabela produto no campo Código de Barras (MySql)";
const char* const kMainWindow = "tabela produto no campo";

// Wine for these tests: a prefix of their own, made on first use, and a wine server kept
// running for the X session, so Wine's background processes and the program meet the same
// display and screen. Ended with the session.
class WineSession {
public:
    WineSession() {
        setenv("WINEPREFIX", CODBARRAS_WINE_PREFIX, 1);
        setenv("WINEDEBUG", "-all", 1);
        // No offer to install Mono or Gecko on a new prefix.
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        if (!std::filesystem::exists(std::filesystem::path(CODBARRAS_WINE_PREFIX) / "system.reg") &&
            std::system("wineboot -i >/dev/null 2>&1") != 0) {
            throw std::runtime_error("wineboot -i failed");
        }
        // A server left from an earlier session holds another display's screen.
        std::system("wineserver -k >/dev/null 2>&1");
        if (std::system("wineserver -p >/dev/null 2>&1") != 0 ||
            std::system("wineboot >/dev/null 2>&1") != 0) {
            throw std::runtime_error("the wine server did not start");
        }
    }
    ~WineSession() { std::system("wineserver -k >/dev/null 2>&1"); }
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;
};

// What the window probe reports, one fact a line: the first word, and the rest.
using Facts = std::vector<std::pair<std::string, std::string>>;

Facts factsOf(const std::string& output) {
    Facts facts;
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Wine's console ends each line in CR LF.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t blank = line.find(' ');
        facts.emplace_back(line.substr(0, blank),
                           blank == std::string::npos ? "" : line.substr(blank + 1));
    }
    return facts;
}

std::vector<int> numbersIn(const std::string& text) {
    std::vector<int> numbers;
    std::stringstream words(text);
    for (std::string word; words >> word;) {
        if (!word.empty() &&
            (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-')) {
            numbers.push_back(std::stoi(word));
        }
    }
    return numbers;
}

std::string factOf(const Facts& facts, const std::string& key) {
    for (const auto& [name, value] : facts) {
        if (name == key) {
            return value;
        }
    }
    return "";
}

enum class Request { WindowManagerClose, AltF4, CloseMessage, EndOfSession };

// The Windows program (its native window) under Wine, on a private X server with openbox,
// driven as an operator drives it and against the test server: what Windows holds of its
// windows is read by a probe that runs beside it under the same Wine.
class WineWindowTest : public WindowTest {
protected:
    static void SetUpTestSuite() {
        if (!XSession::missingPrograms().empty()) {
            return;
        }
        session_ = std::make_unique<XSession>();
        wine_ = std::make_unique<WineSession>();
    }
    static void TearDownTestSuite() {
        wine_.reset();
        session_.reset();
    }

    void SetUp() override {
        if (!session_) {
            GTEST_SKIP() << "no window test without Xvfb, openbox, xdotool and wmctrl "
                            "(tools/setup.sh installs them)";
        }
        directory.writeSettingsFor(databaseName());
    }

    XSession& x() { return *session_; }

    // Starts the program and returns its main window.
    std::string start(std::unique_ptr<Process>& program) {
        program = std::make_unique<Process>(std::vector<std::string>{CODBARRAS_WINDOWS_PROGRAM},
                                            directory.path());
        const auto window = x().waitForWindow(program->pid(), kMainWindow, 60);
        if (!window) {
            ADD_FAILURE() << "the main window did not show";
            return "";
        }
        return *window;
    }

    // The probe's report, or nothing when it found no such window.
    std::optional<Facts> probe(const std::string& command, const std::string& caption) {
        const auto output = runCommand({"wine", CODBARRAS_WINDOW_PROBE, command, caption});
        if (!output) {
            return std::nullopt;
        }
        return factsOf(*output);
    }

    // The boxes with the application title as caption, as one report.
    std::optional<Facts> boxes() { return probe("boxes", "codbarras"); }

    // The line of the main window's button: place, size, state.
    std::string okButton() {
        const auto facts = probe("main", kMainWindow);
        return facts ? factOf(*facts, "control") : "";
    }

    // Each look through the probe starts a Wine program: a slower poll than the X tests'.
    template <typename Condition>
    static bool waitUntil(Condition reached, double seconds) {
        return WindowTest::waitUntil(reached, seconds, std::chrono::milliseconds(100));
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

private:
    static std::unique_ptr<XSession> session_;
    static std::unique_ptr<WineSession> wine_;
};

std::unique_ptr<XSession> WineWindowTest::session_;
std::unique_ptr<WineSession> WineWindowTest::wine_;

TEST_F(WineWindowTest, TheWindowOpensAsDescribedAndStartUpTouchesNothing) {
    std::unique_ptr<Process> program;
    const std::string window = start(program);
    ASSERT_FALSE(window.empty());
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

    closeProgram(*program, window);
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
    std::unique_ptr<Process> running;
    const std::string window = start(running);
    ASSERT_FALSE(window.empty());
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
        std::vector<std::string> boxWindows = x().windows(running->pid(), "^codbarras$");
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
    ASSERT_TRUE(running->waitForExit(10));
}

TEST_F(WineWindowTest, OkByKeyboardAndEveryKeyOfTheBoxAnswersAcabou) {
    createProduto(30);
    std::unique_ptr<Process> program;
    const std::string window = start(program);
    ASSERT_FALSE(window.empty());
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
    closeWithABoxUp(*program, window);
    // The first press wrote every row; the others found nothing left.
    EXPECT_EQ(expectEveryRowSound(log), 30);
}

TEST_F(WineWindowTest, TheErrorBoxShowsTheFailureAndTheWindowStaysUsable) {
    // No table produto: the press fails as the same press on Linux does.
    const std::string message = press();
    restartProgram();
    ASSERT_NE(message, "Acabou");

    std::unique_ptr<Process> program;
    const std::string window = start(program);
    ASSERT_FALSE(window.empty());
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
    closeWithABoxUp(*program, window);
}

TEST_F(WineWindowTest, ACloseRequestDuringASlowRunEndsTheProgramAtOnce) {
    struct Case {
        const char* name;
        Request request;
    };
    const Case cases[] = {
        {"the title bar's close button", Request::WindowManagerClose},
        {"Alt+F4", Request::AltF4},
        {"WM_CLOSE from another program", Request::CloseMessage},
        {"the end of the session", Request::EndOfSession},
    };
    const int rows = 600;
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        admin().execute("DROP TABLE IF EXISTS produto");
        const GeneralLog caseLog;
        createProduto(rows, 0.005);
        std::unique_ptr<Process> program;
        const std::string window = start(program);
        ASSERT_FALSE(window.empty());
        x().activate(window);
        x().type("Return");
        // Well into the writes, the progress box up.
        ASSERT_TRUE(waitUntil([&] { return rowsWritten() >= 20 && boxes().has_value(); }, 30));

        std::optional<Clock::time_point> requested;
        switch (scenario.request) {
            case Request::WindowManagerClose:
                requested = Clock::now();
                x().closeFromWindowManager(window);
                break;
            case Request::AltF4:
                x().activate(window);
                requested = Clock::now();
                x().type("alt+F4");
                break;
            case Request::CloseMessage:
                ASSERT_TRUE(probe("close", kMainWindow));
                requested = Clock::now();  // the probe's own start is not the program's
                break;
            case Request::EndOfSession: {
                const auto answer = probe("endsession", kMainWindow);
                ASSERT_TRUE(answer);
                EXPECT_EQ(factOf(*answer, "queryendsession"), "1");
                requested = Clock::now();
                break;
            }
        }
        ASSERT_TRUE(program->waitForExit(10)) << "the program did not end";
        const double tookSeconds = std::chrono::duration<double>(Clock::now() - *requested).count();
        EXPECT_LT(tookSeconds, 2.0);
        EXPECT_EQ(program->exitCode(), 0);
        const int written = rowsWritten();
        EXPECT_LT(written, rows) << "the run was not stopped";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(rowsWritten(), written) << "rows were written after the end";
        // The statement in flight at the end may have been sent and not finished.
        const int updates = expectEveryRowSound(caseLog);
        EXPECT_GE(updates, written);
        EXPECT_LE(updates, written + 1);
        std::printf("%s: ended %.2f s after the request, %d rows written\n", scenario.name,
                    tookSeconds, written);
    }
}

TEST_F(WineWindowTest, WhileTheServerIsSilentTheWindowLivesAndACloseEndsTheWait) {
    // The table is read through the relay, which falls silent part-way into the answer.
    FaultProxy proxy;
    directory.writeSettingsFor(databaseName(), FaultProxy::address());
    createProduto(20000);
    proxy.silenceAfter("SELECT", 150000);
    std::unique_ptr<Process> program;
    const std::string window = start(program);
    ASSERT_FALSE(window.empty());
    x().activate(window);
    x().type("Return");
    // The progress box keeps being brought up to date while the wait goes on: the messages
    // flow. It says what the press waits for and, after five seconds, for how long.
    std::optional<Facts> box;
    ASSERT_TRUE(waitUntil(
        [&] {
            box = boxes();
            return proxy.silentLinks() > 0 && box &&
                   factOf(*box, "text").rfind("Lendo a tabela produto: ", 0) == 0 &&
                   box->size() > 2 && (*box)[2].second.rfind("O servidor não responde há ", 0) == 0;
        },
        30))
        << (box ? ::testing::PrintToString(*box) : "no box");
    const auto requested = Clock::now();
    x().closeFromWindowManager(window);
    ASSERT_TRUE(program->waitForExit(10)) << "the program did not end";
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - requested).count(), 2.0);
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_EQ(rowsWritten(), 0);
    EXPECT_EQ(expectEveryRowSound(log), 0);
}

TEST_F(WineWindowTest, CancelarStopsTheRunAndTheNextPressFinishesIt) {
    const int rows = 600;
    createProduto(rows, 0.005);
    std::unique_ptr<Process> program;
    const std::string window = start(program);
    ASSERT_FALSE(window.empty());
    x().activate(window);
    x().type("Return");
    std::optional<Facts> box;
    ASSERT_TRUE(waitUntil(
        [&] {
            box = boxes();
            return rowsWritten() >= 20 && box &&
                   factOf(*box, "text").rfind("Gravando códigos de barras: ", 0) == 0;
        },
        30));
    EXPECT_EQ(factOf(*box, "button"), "Cancelar focused");
    // Enter does not press Cancelar; Space does.
    x().type("Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    box = boxes();
    ASSERT_TRUE(box);
    EXPECT_EQ(factOf(*box, "text").rfind("Gravando códigos de barras: ", 0), 0u);
    x().type("space");
    // The progress box goes; the box that counts the rows comes.
    ASSERT_TRUE(waitUntil(
        [&] {
            box = boxes();
            return box && factOf(*box, "text").rfind("Interrompido: ", 0) == 0;
        },
        10));
    const int written = rowsWritten();
    EXPECT_LT(written, rows);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(rowsWritten(), written) << "the run went on after Cancelar";
    EXPECT_EQ(factOf(*box, "button"), "&Ok default focused");
    x().type("Return");
    ASSERT_TRUE(waitUntil([&] { return !boxes(); }, 10));

    // The next press goes on to the end.
    x().activate(window);
    x().type("space");
    ASSERT_TRUE(waitUntil(
        [&] {
            box = boxes();
            return box && factOf(*box, "text") == "Acabou";
        },
        60));
    EXPECT_EQ(rowsWritten(), rows);
    x().type("Return");
    ASSERT_TRUE(waitUntil([&] { return !boxes(); }, 10));
    closeProgram(*program, window);
    const int updates = expectEveryRowSound(log);
    EXPECT_GE(updates, rows);
    EXPECT_LE(updates, rows + 1);
}

}  // namespace
}  // namespace codbarras::testing
