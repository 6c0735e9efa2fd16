#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace codbarras::testing {

// A private X server (Xvfb) on a display it picks itself, with the openbox window manager,
// for tests that drive the real program as an operator would, through xdotool and wmctrl.
// DISPLAY names it for this process and every program it starts. Stops both at the end.
class XSession {
public:
    // The programs it needs, that are missing from PATH; empty when all are there.
    static std::vector<std::string> missingPrograms();

    // One screen of that size and depth, as Xvfb's -screen option takes it. Throws
    // std::runtime_error when the server or the manager does not start.
    explicit XSession(const std::string& screen = "1024x768x24");
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    const std::string& display() const { return display_; }

    // The visible windows of process `pid` whose title matches `pattern` (a regular
    // expression), as X window ids.
    std::vector<std::string> windows(pid_t pid, const std::string& pattern) const;
    // Its visible top-level windows: those with a window class (Qt's inner windows have none).
    std::vector<std::string> topLevelWindows(pid_t pid, const std::string& windowClass) const;
    // Waits up to `seconds` for one such window.
    std::optional<std::string> waitForWindow(pid_t pid, const std::string& pattern,
                                             double seconds) const;

    // Where a window stands with the frame the window manager drew around it, in the
    // screen's pixels: its client area grown by _NET_FRAME_EXTENTS. None when unknown.
    struct Frame {
        int x, y, width, height;
    };
    std::optional<Frame> frameGeometry(const std::string& window) const;

    // A left click at a point of a window's client area: the pointer moves there first.
    void click(const std::string& window, int x, int y) const;
    // Activates the window, as a click on its title would, and gives it a moment.
    void activate(const std::string& window) const;
    // Keys as typed on the keyboard (XTEST), going to the window that has the focus; the
    // window manager sees them first, so "alt+F4" is its Close.
    void type(const std::string& keys) const;
    // The window manager's close request for the window (_NET_CLOSE_WINDOW), as its title
    // bar's close button makes: the window gets WM_DELETE_WINDOW.
    void closeFromWindowManager(const std::string& window) const;

private:
    pid_t server_ = -1;
    pid_t manager_ = -1;
    std::string display_;
};

// Runs a command to its end (at most ten seconds): its standard output, or nothing when it
// failed.
std::optional<std::string> runCommand(const std::vector<std::string>& arguments);

}  // namespace codbarras::testing
