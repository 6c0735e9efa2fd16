#pragma once

#include <windows.h>

#include "db/BusyIndicator.h"

namespace codbarras::win {

// The database wait cursor (IDC_WAIT) over the program's windows while the database layer
// works. Nested work keeps the cursor already shown; when the outermost work ends the
// windows' own cursor comes back at once, without waiting for the mouse to move.
class WaitCursor final : public BusyIndicator {
public:
    void busyBegin() override;
    void busyEnd() noexcept override;

    // True while it is shown: the windows answer WM_SETCURSOR with it.
    static bool shown();
    // Sets the cursor for a WM_SETCURSOR over a client area while it is shown; false when the
    // window should set its own.
    static bool setFor(LPARAM hitTestAndMessage);

private:
    static void refreshUnderPointer() noexcept;
};

}  // namespace codbarras::win
