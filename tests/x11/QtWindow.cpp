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
    window_ = desktop().waitForWindow(program_->pid(), kMainWindow, 20).value_or("");
}

WindowUnderTest::~WindowUnderTest() = default;

void WindowUnderTest::pressOk() {
    // The middle of the button.
    desktop().click(window_, 232 + 37, 160 + 12);
}

std::vector<std::string> WindowUnderTest::boxes() {
    std::vector<std::string> found = desktop().topLevelWindows(program_->pid(), "^codbarras$");
    std::erase(found, window_);
    return found;
}

std::vector<std::string> WindowUnderTest::boxTexts() {
    throw std::logic_error("the Qt boxes' texts cannot be read from outside");
}

void WindowUnderTest::typeInto(const std::string& box, const std::string& keys) {
    desktop().activate(box);
    desktop().type(keys);
}

std::chrono::steady_clock::time_point WindowUnderTest::request(CloseRequest request) {
    const auto now = [] { return std::chrono::steady_clock::now(); };
    std::chrono::steady_clock::time_point sent;
    switch (request) {
        case CloseRequest::TitleBarButton:
            sent = now();
            desktop().closeFromWindowManager(window_);
            return sent;
        case CloseRequest::AltF4:
            desktop().activate(window_);
            sent = now();
            desktop().type("alt+F4");
            return sent;
        case CloseRequest::Terminate:
            sent = now();
            if (kill(program_->pid(), SIGTERM) != 0) {
                throw std::runtime_error("kill failed");
            }
            return sent;
        default:
            throw std::logic_error(std::string("no ") + nameOf(request) + " on this system");
    }
}

}  // namespace codbarras::testing
