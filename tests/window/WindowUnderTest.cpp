/*
 * Carries out the window actions that both systems share by sending clicks and keys through the
 * desktop's X session. Requests that differ between systems go on to requestOfTheSystem.
 */
#include "tests/window/WindowUnderTest.h"

#include "tests/x11/XSession.h"

namespace codbarras::testing {

const char* nameOf(CloseRequest request) {
    switch (request) {
        case CloseRequest::TitleBarButton:
            return "the title bar's close button";
        case CloseRequest::AltF4:
            return "Alt+F4";
        case CloseRequest::Terminate:
            return "SIGTERM";
        case CloseRequest::CloseMessage:
            return "WM_CLOSE from another program";
        case CloseRequest::EndOfSession:
            return "the end of the session";
    }
    return "?";
}

void WindowUnderTest::pressOk() {
    // The middle of the button.
    desktop().click(window_, 232 + 37, 160 + 12);
}

void WindowUnderTest::typeInto(const std::string& box, const std::string& keys) {
    // Activated first, because type() is given no window.
    desktop().activate(box);
    desktop().type(keys);
}

std::chrono::steady_clock::time_point WindowUnderTest::request(CloseRequest request) {
    std::chrono::steady_clock::time_point sent;
    switch (request) {
        case CloseRequest::TitleBarButton:
            // Read before the request goes out, so a test's measured time includes its delivery.
            sent = std::chrono::steady_clock::now();
            desktop().closeFromWindowManager(window_);
            return sent;
        case CloseRequest::AltF4:
            // Activation comes before the clock is read, so the change of focus does not count as
            // closing time.
            desktop().activate(window_);
            sent = std::chrono::steady_clock::now();
            desktop().type("alt+F4");
            return sent;
        default:
            return requestOfTheSystem(request);
    }
}

}  // namespace codbarras::testing
