#include "tests/window/WindowUnderTest.h"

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

}  // namespace codbarras::testing
