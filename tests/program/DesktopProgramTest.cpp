/*
 * Runs the desktop program as a child process and checks how it starts and how it ends on SIGTERM.
 * Both tests poll until the child catches SIGTERM, take that as the sign that it is up, then send
 * the signal and expect exit code 0 with nothing on standard output. The first test also inspects
 * the running child from outside, through its memory map and an inotify watch on its working
 * directory. Those observations must come before the signal, while the process still exists.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/Process.h"
#include "tests/support/WorkingDirectory.h"

namespace codbarras::testing {
namespace {

// Yields an empty string when the maps file cannot be opened, for example once the process is
// gone.
std::string mappedFiles(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    return std::string(std::istreambuf_iterator<char>(maps), {});
}

// The names of the files in `directory` opened since the watch began.
class OpenedFiles {
public:
    explicit OpenedFiles(const std::filesystem::path& directory)
        : descriptor_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (descriptor_ < 0 || inotify_add_watch(descriptor_, directory.c_str(), IN_OPEN) < 0) {
            throw std::runtime_error("cannot watch the directory");
        }
    }
    ~OpenedFiles() { close(descriptor_); }

    // Drains the queue, so a second call returns only what was opened since the first. The
    // descriptor is non-blocking: with no events left, read returns -1 and the loop ends instead
    // of hanging.
    std::vector<std::string> names() const {
        std::vector<std::string> opened;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(descriptor_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An event with no name concerns the watched directory itself and is recorded as
                // an empty string.
                opened.emplace_back(event->len > 0 ? event->name : "");
                // Records vary in length: len counts the name with its padding, so a 16-byte
                // header with len 16 puts the next record 32 bytes on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opened;
    }

private:
    int descriptor_;
};

// The desktop program started for real and closed as a session ends it. Its start-up must
// touch nothing: neither the settings file beside it nor the client library.
TEST(DesktopProgram, StartsWithoutTouchingFileOrLibraryAndEndsWithExitCodeZero) {
    WorkingDirectory directory;
    directory.writeSettings("loja\n127.0.0.42\nlogin\nsecret\n");
    // Watch only after the settings are written, or the test's own open would be recorded, and
    // before the program starts, or an early open would be missed.
    const OpenedFiles opened(directory.path());
    Process program({}, directory.path(), {{"QT_QPA_PLATFORM", "offscreen"}});

    // Waits at most about 5 s (500 times 10 ms). A SIGTERM sent before the handler is in place
    // would kill the process by default action, not end it normally.
    for (int i = 0; i < 500 && !program.catches(SIGTERM); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(program.catches(SIGTERM)) << "the program did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string maps = mappedFiles(program.pid());
    // Also guards the two absence checks below, which an empty map would pass.
    EXPECT_NE(maps.find("libQt6Widgets"), std::string::npos);
    EXPECT_EQ(maps.find("libmariadb"), std::string::npos)
        << "the client library loads only to connect";
    EXPECT_EQ(maps.find("libmysqlclient"), std::string::npos);
    EXPECT_EQ(opened.names(), std::vector<std::string>{}) << "start-up opens no file there";

    kill(program.pid(), SIGTERM);
    ASSERT_TRUE(program.waitForExit(20)) << "the program did not end";
    EXPECT_TRUE(program.exitedNormally());
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(program.standardOutput(), "");
}

// The window toolkit's options reach Qt with their values: without a display, only the
// platform named on the command line lets the window open.
TEST(DesktopProgram, QtsOptionsReachQtWithTheirValues) {
    const std::vector<std::string> commandLines[] = {
        {"-platform", "offscreen"},
        {"-style", "Fusion", "-platform", "offscreen"},
        {"--platform", "offscreen", "-stylesheet", "none.qss"},
        {"-display", ":99", "-platform", "offscreen", "-qwindowtitle", "Loja 1"},
    };
    for (const auto& arguments : commandLines) {
        // Needs at least two arguments in every command line.
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        WorkingDirectory directory;
        Process program(arguments, directory.path(),
                        {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
        for (int i = 0; i < 500 && !program.catches(SIGTERM); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(program.catches(SIGTERM)) << "the window did not open";
        kill(program.pid(), SIGTERM);
        ASSERT_TRUE(program.waitForExit(20)) << "the program did not end";
        EXPECT_EQ(program.exitCode(), 0) << program.standardError();
        EXPECT_EQ(program.standardOutput(), "");
    }
}

}  // namespace
}  // namespace codbarras::testing
