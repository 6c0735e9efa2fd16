#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/program/Process.h"
#include "tests/support/WorkingDirectory.h"
#include "tests/x11/XSession.h"

namespace codbarras::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct FitCase {
    const char* scaleFactor;
    // The frame's expected size in the screen's pixels, or none where it is only to fit.
    std::optional<std::pair<int, int>> size;
};

// The real program on an 800 x 600 screen under openbox: at a scale factor of 1 its window
// opens at 544 x 375 with its frame, centred; at a scale factor of 2 (1088 x 750 in the
// screen's pixels) it fits the screen, frame and title bar included, still centred.
TEST(ScreenFit, TheWindowOpensInsideTheScreenAndCentred) {
    if (!XSession::missingPrograms().empty()) {
        GTEST_SKIP() << "no X server test without Xvfb, openbox, xdotool, wmctrl, xwininfo "
                        "and xprop (tools/setup.sh installs them)";
    }
    const int screenWidth = 800;
    const int screenHeight = 600;
    XSession x("800x600x24");
    const FitCase cases[] = {{"1", std::make_pair(544, 375)}, {"2", std::nullopt}};
    for (const FitCase& fit : cases) {
        SCOPED_TRACE(std::string("QT_SCALE_FACTOR=") + fit.scaleFactor);
        WorkingDirectory directory;
        Process program({}, directory.path(), {{"QT_SCALE_FACTOR", fit.scaleFactor}});
        const auto window = x.waitForWindow(program.pid(), "tabela produto no campo", 20);
        ASSERT_TRUE(window) << "the main window did not show";
        // The program fits its outer size once the window manager has drawn the frame: the
        // geometry is read once it has held still for half a second.
        std::optional<XSession::Frame> frame;
        std::optional<XSession::Frame> last;
        auto stillSince = Clock::now();
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            last = x.frameGeometry(*window);
            const bool same = last && frame && last->x == frame->x && last->y == frame->y &&
                              last->width == frame->width && last->height == frame->height;
            if (!same) {
                frame = last;
                stillSince = Clock::now();
            } else if (Clock::now() - stillSince > std::chrono::milliseconds(500)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(frame) << "no geometry for the window";
        SCOPED_TRACE(std::to_string(frame->x) + "," + std::to_string(frame->y) + " " +
                     std::to_string(frame->width) + "x" + std::to_string(frame->height));
        EXPECT_GE(frame->x, 0);
        EXPECT_GE(frame->y, 0);
        EXPECT_LE(frame->x + frame->width, screenWidth);
        EXPECT_LE(frame->y + frame->height, screenHeight);
        if (fit.size) {
            EXPECT_EQ(frame->width, fit.size->first);
            EXPECT_EQ(frame->height, fit.size->second);
        } else {
            // It takes the room there is rather than shrinking to nothing.
            EXPECT_GE(frame->width, screenWidth * 9 / 10);
            EXPECT_GE(frame->height, screenHeight * 9 / 10);
        }
        // Centred, within a pixel of rounding at each scale.
        EXPECT_NEAR(frame->x * 2 + frame->width, screenWidth, 2);
        EXPECT_NEAR(frame->y * 2 + frame->height, screenHeight, 2);
        x.closeFromWindowManager(*window);
        ASSERT_TRUE(program.waitForExit(10));
        EXPECT_EQ(program.exitCode(), 0);
    }
}

}  // namespace
}  // namespace codbarras::testing
