#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tests/program/Process.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/ServerTest.h"
#include "tests/x11/WindowTest.h"
#include "tests/x11/XSession.h"

namespace codbarras::testing {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kMainWindow = "tabela produto no campo";

enum class Moment { ReadingSilent, Writing, WritingSilent, ClosingBox };
enum class Request { WindowManagerClose, AltF4, Sigterm };

struct Case {
    const char* name;
    Moment moment;
    Request request;
};

// The real program under a real X server with a window manager, driven as an operator
// drives it: a click on "Ok", the title bar's close button (the window manager's close
// request), Alt+F4 through the window manager, the desktop's "End process" (SIGTERM). It
// reaches the test server through the test relay, which can fall silent.
class DesktopSessionTest : public WindowTest {
protected:
    static void SetUpTestSuite() {
        if (XSession::missingPrograms().empty()) {
            session_ = std::make_unique<XSession>();
        }
    }
    static void TearDownTestSuite() { session_.reset(); }

    void SetUp() override {
        if (!session_) {
            std::string missing;
            for (const std::string& program : XSession::missingPrograms()) {
                missing += " " + program;
            }
            GTEST_SKIP() << "no X server test without" << missing
                         << " (tools/setup.sh installs them)";
        }
        directory.writeSettingsFor(databaseName(), FaultProxy::address());
    }

    XSession& x() { return *session_; }

    // Starts the program and returns its main window.
    std::string start(std::unique_ptr<Process>& program) {
        program = std::make_unique<Process>(std::vector<std::string>{}, directory.path());
        const auto window = x().waitForWindow(program->pid(), kMainWindow, 20);
        if (!window) {
            ADD_FAILURE() << "the main window did not show";
            return "";
        }
        return *window;
    }

    // The program's visible windows besides its main window: the progress box or a message
    // box.
    std::vector<std::string> boxes(pid_t pid, const std::string& mainWindow) {
        std::vector<std::string> found = x().topLevelWindows(pid, "^codbarras$");
        std::erase(found, mainWindow);
        return found;
    }

    // A click on "Ok", at the middle of the button.
    void pressOk(const std::string& window) { x().click(window, 232 + 37, 160 + 12); }

    FaultProxy proxy;

private:
    static std::unique_ptr<XSession> session_;
};

std::unique_ptr<XSession> DesktopSessionTest::session_;

TEST_F(DesktopSessionTest, ACloseRequestDuringAPressEndsTheProgramAtOnce) {
    const Case cases[] = {
        {"reading, server silent, close button", Moment::ReadingSilent,
         Request::WindowManagerClose},
        {"reading, server silent, Alt+F4", Moment::ReadingSilent, Request::AltF4},
        {"reading, server silent, SIGTERM", Moment::ReadingSilent, Request::Sigterm},
        {"writing, close button", Moment::Writing, Request::WindowManagerClose},
        {"writing, Alt+F4", Moment::Writing, Request::AltF4},
        {"writing, SIGTERM", Moment::Writing, Request::Sigterm},
        {"writing, server silent, close button", Moment::WritingSilent,
         Request::WindowManagerClose},
        {"writing, server silent, Alt+F4", Moment::WritingSilent, Request::AltF4},
        {"writing, server silent, SIGTERM", Moment::WritingSilent, Request::Sigterm},
        // Alt+F4 goes to the box that has the focus, and answers it as its close button does.
        {"Acabou up, close button", Moment::ClosingBox, Request::WindowManagerClose},
        {"Acabou up, SIGTERM", Moment::ClosingBox, Request::Sigterm},
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        admin().execute("DROP TABLE IF EXISTS produto");
        const GeneralLog caseLog;
        proxy.clearRules();
        proxy.resume();
        const int rows = scenario.moment == Moment::ReadingSilent ? 20000 : 400;
        createProduto(rows, scenario.moment == Moment::Writing ? 0.005 : 0);
        if (scenario.moment == Moment::ReadingSilent) {
            proxy.silenceAfter("SELECT", 150000);
        }
        if (scenario.moment == Moment::WritingSilent) {
            proxy.silenceAfter(updateOf(50), 0);
        }

        std::unique_ptr<Process> program;
        const std::string window = start(program);
        ASSERT_FALSE(window.empty());
        const auto pressed = Clock::now();
        pressOk(window);
        const pid_t pid = program->pid();
        const auto boxUp = [&] { return !boxes(pid, window).empty(); };
        bool reached = false;
        switch (scenario.moment) {
            case Moment::ReadingSilent:
            case Moment::WritingSilent:
                reached = waitUntil([&] { return proxy.silentLinks() > 0 && boxUp(); }, 20);
                break;
            case Moment::Writing:
                reached = waitUntil([&] { return rowsWritten() >= 10 && boxUp(); }, 20);
                break;
            case Moment::ClosingBox:
                reached = waitUntil([&] { return rowsWritten() == rows && boxUp(); }, 20);
                break;
        }
        ASSERT_TRUE(reached);
        if (scenario.moment == Moment::ReadingSilent) {
            // The read never ends: the box came up by itself, about a second after the press.
            const double shownAfter = std::chrono::duration<double>(Clock::now() - pressed).count();
            EXPECT_LT(shownAfter, 2.5);
            std::printf("%s: the progress box was seen %.2f s after the press\n", scenario.name,
                        shownAfter);
        }

        const auto requested = Clock::now();
        switch (scenario.request) {
            case Request::WindowManagerClose:
                x().closeFromWindowManager(window);
                break;
            case Request::AltF4:
                x().activate(window);
                x().type("alt+F4");
                break;
            case Request::Sigterm:
                ASSERT_EQ(kill(pid, SIGTERM), 0);
                break;
        }
        ASSERT_TRUE(program->waitForExit(10)) << "the program did not end";
        const double tookSeconds = std::chrono::duration<double>(Clock::now() - requested).count();
        EXPECT_LT(tookSeconds, 2.0);
        EXPECT_TRUE(program->exitedNormally());
        EXPECT_EQ(program->exitCode(), 0);
        if (scenario.moment == Moment::WritingSilent) {
            EXPECT_EQ(rowsWritten(), 50);
        }
        expectEveryRowSound(caseLog);
        std::printf("%s: ended %.2f s after the request\n", scenario.name, tookSeconds);
    }
}

TEST_F(DesktopSessionTest, CancelarThenAPressThatFinishesTheJob) {
    createProduto(400, 0.005);
    std::unique_ptr<Process> program;
    const std::string window = start(program);
    ASSERT_FALSE(window.empty());
    const pid_t pid = program->pid();
    pressOk(window);
    ASSERT_TRUE(waitUntil([&] { return rowsWritten() >= 10 && !boxes(pid, window).empty(); }, 20));
    // Cancelar holds the progress box's focus: Space presses it.
    const std::string progressBox = boxes(pid, window).front();
    x().activate(progressBox);
    x().type("space");
    // The progress box goes, the box that counts the rows comes; the run stopped.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto open = boxes(pid, window);
            return open.size() == 1 && open.front() != progressBox;
        },
        5));
    const int written = rowsWritten();
    EXPECT_LT(written, 400);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(rowsWritten(), written + 1) << "the run went on after Cancelar";
    x().type("Return");
    ASSERT_TRUE(waitUntil([&] { return boxes(pid, window).empty(); }, 5));

    // The next press goes on to the end, and "Acabou" is answered with Enter.
    pressOk(window);
    ASSERT_TRUE(waitUntil([&] { return rowsWritten() == 400; }, 60));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto open = boxes(pid, window);
            return open.size() == 1 && open.front() != progressBox;
        },
        5));
    x().type("Return");
    ASSERT_TRUE(waitUntil([&] { return boxes(pid, window).empty(); }, 5));
    x().closeFromWindowManager(window);
    ASSERT_TRUE(program->waitForExit(10));
    EXPECT_EQ(program->exitCode(), 0);
    expectEveryRowSound(log);
}

}  // namespace
}  // namespace codbarras::testing
