/*
 * Drives the Win32 window under Wine for the window tests written against WindowUnderTest.
 * startDesktop() has to succeed before an object is constructed, because the constructor and
 * boxes() reach the X session through desktop(). Window ids come from the X session by process id
 * and name, while box texts and system requests go through probe(), a separate Wine process that
 * finds the windows by caption.
 */
#include <stdexcept>

#include "tests/window/WindowUnderTest.h"
#include "tests/wine/WineDesktop.h"
#include "tests/x11/XSession.h"

// The window under test is the Win32 window of codbarras.exe under Wine.

namespace codbarras::testing {

namespace {

// Serves both the X search and the probe, whose close and endsession commands accept it as part of
// a longer caption.
const char* const kMainWindow = "tabela produto no campo";

std::unique_ptr<XSession> session;
std::unique_ptr<WineSession> wine;

}  // namespace

std::optional<std::string> WindowUnderTest::startDesktop() {
    if (!XSession::missingPrograms().empty()) {
        return "no window test without Xvfb, openbox, xdotool and wmctrl (tools/setup.sh "
               "installs them)";
    }
    // The display has to exist before the Wine server that is to use it.
    session = std::make_unique<XSession>();
    wine = std::make_unique<WineSession>();
    return std::nullopt;
}

void WindowUnderTest::stopDesktop() {
    // Reverse order of the start: Wine ends while its display is still there.
    wine.reset();
    session.reset();
}

XSession& WindowUnderTest::desktop() {
    return *session;
}

std::vector<CloseRequest> WindowUnderTest::closeRequests() {
    return {CloseRequest::TitleBarButton, CloseRequest::AltF4, CloseRequest::CloseMessage,
            CloseRequest::EndOfSession};
}

bool WindowUnderTest::readsBoxTexts() {
    return true;
}

std::chrono::milliseconds WindowUnderTest::poll() {
    return std::chrono::milliseconds(100);
}

// A wait that ends without a window leaves window_ empty instead of throwing.
WindowUnderTest::WindowUnderTest(const std::filesystem::path& directory)
    : program_(std::make_unique<Process>(std::vector<std::string>{CODBARRAS_WINDOWS_PROGRAM},
                                         directory)) {
    // Wine starts slowly.
    window_ = desktop().waitForWindow(program_->pid(), kMainWindow, 60).value_or("");
}

WindowUnderTest::~WindowUnderTest() = default;

std::vector<std::string> WindowUnderTest::boxes() {
    // xdotool's name search finds the main window too (its icon's name).
    std::vector<std::string> found = desktop().windows(program_->pid(), "^codbarras$");
    std::erase(found, window_);
    return found;
}

std::vector<std::string> WindowUnderTest::boxTexts() {
    const auto facts = probe("boxes", "codbarras");
    return facts ? factsNamed(*facts, "text") : std::vector<std::string>{};
}

// The returned time is read after the probe has exited, so the program may already have acted on
// the request by then.
std::chrono::steady_clock::time_point WindowUnderTest::requestOfTheSystem(CloseRequest request) {
    switch (request) {
        case CloseRequest::CloseMessage:
            // The probe posts it; the probe's own start is not the program's.
            if (!probe("close", kMainWindow)) {
                throw std::runtime_error("the probe found no main window to close");
            }
            return std::chrono::steady_clock::now();
        case CloseRequest::EndOfSession: {
            const auto answer = probe("endsession", kMainWindow);
            // A query that times out is reported as 0 and so counts as a refusal here.
            if (!answer || factOf(*answer, "queryendsession") != "1") {
                throw std::runtime_error("the program did not agree to end the session");
            }
            return std::chrono::steady_clock::now();
        }
        default:
            // TitleBarButton and AltF4 end here: they are user input, not messages the probe can
            // send.
            throw std::logic_error(std::string("no ") + nameOf(request) + " on this system");
    }
}

}  // namespace codbarras::testing
