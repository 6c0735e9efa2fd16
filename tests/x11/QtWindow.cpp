/*
 * Runs the real program as a child process on one X session that all instances share, and finds
 * its windows by process id and title. startDesktop must succeed before a WindowUnderTest is
 * built, because desktop() dereferences the session pointer. The stored main window id then tells
 * the program's boxes from its main window.
 */
#include <signal.h>

#include <stdexcept>

#include "tests/window/WindowUnderTest.h"
#include "tests/x11/XSession.h"

// The window under test is the Qt window of the Linux executable.

namespace codbarras::testing {

namespace {

const char* const kMainWindow = "tabela produto no campo";

std::unique_ptr<XSession> session;

}  // namespace

// Returns the reason why no session can start, or nothing once it exists.
std::optional<std::string> WindowUnderTest::startDesktop() {
    std::string missing;
    for (const std::string& program : XSession::missingPrograms()) {
        missing += " " + program;
    }
    if (!missing.empty()) {
        return "no X server test without" + missing + " (tools/setup.sh installs them)";
    }
    session = std::make_unique<XSession>();
    return std::nullopt;
}

void WindowUnderTest::stopDesktop() {
    session.reset();
}

XSession& WindowUnderTest::desktop() {
    return *session;
}

std::vector<CloseRequest> WindowUnderTest::closeRequests() {
    return {CloseRequest::TitleBarButton, CloseRequest::AltF4, CloseRequest::Terminate};
}

bool WindowUnderTest::readsBoxTexts() {
    return false;
}

std::chrono::milliseconds WindowUnderTest::poll() {
    return std::chrono::milliseconds(50);
}

WindowUnderTest::WindowUnderTest(const std::filesystem::path& directory)
    : program_(std::make_unique<Process>(std::vector<std::string>{}, directory)) {
    // A window that does not show in time leaves an empty id instead of throwing.
    window_ = desktop().waitForWindow(program_->pid(), kMainWindow, 20).value_or("");
}

WindowUnderTest::~WindowUnderTest() = default;

std::vector<std::string> WindowUnderTest::boxes() {
    std::vector<std::string> found = desktop().topLevelWindows(program_->pid(), "^codbarras$");
    // The title search can match the main window too, so its id is taken out.
    std::erase(found, window_);
    return found;
}

// Callers must ask readsBoxTexts() first.
std::vector<std::string> WindowUnderTest::boxTexts() {
    throw std::logic_error("the Qt boxes' texts cannot be read from outside");
}

std::chrono::steady_clock::time_point WindowUnderTest::requestOfTheSystem(CloseRequest request) {
    if (request != CloseRequest::Terminate) {
        throw std::logic_error(std::string("no ") + nameOf(request) + " on this system");
    }
    // Taken before the signal, so a measured ending time includes its delivery.
    const auto sent = std::chrono::steady_clock::now();
    if (kill(program_->pid(), SIGTERM) != 0) {
        throw std::runtime_error("kill failed");
    }
    return sent;
}

}  // namespace codbarras::testing
