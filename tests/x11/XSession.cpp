/*
 * Runs a private virtual X display with a window manager for tests, and drives windows on it by
 * running command-line tools and reading what they print. Every child process starts in spawn: the
 * two long-lived ones directly, the short-lived tools through runCommand. The constructor sets
 * DISPLAY for the whole process before it starts the window manager, so that one and all later
 * tools inherit it through environ. A failed tool gives queries an empty result, while actions
 * throw.
 */
#include "tests/x11/XSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace codbarras::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Whoever receives this must reap `pid` with waitpid and close `output` unless it is -1.
struct Spawned {
    pid_t pid;
    int output;  // read end of its standard output, or -1
};

// Starts a program found on PATH; its standard output goes to a pipe when `capture`, and
// `extraFd` (if not -1) is handed to it as descriptor 3.
Spawned spawn(const std::vector<std::string>& arguments, bool capture, int extraFd = -1) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        throw std::runtime_error("posix_spawn_file_actions_init failed");
    }
    int output[2] = {-1, -1};
    // Both ends close on exec. The copy that adddup2 puts on the child's standard output does not
    // carry that flag, so it is the only end the child keeps.
    if (capture && pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    const bool outputSet =
        capture ? posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO) == 0
                : posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY,
                                                   0) == 0;
    if (!outputSet ||
        (extraFd >= 0 && posix_spawn_file_actions_adddup2(&actions, extraFd, 3) != 0) ||
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
        throw std::runtime_error("posix_spawn_file_actions failed");
    }
    std::vector<char*> argv;
    // posix_spawnp takes pointers to mutable characters. `copies` owns them and is not changed
    // once the pointers are taken, so they hold until the call. `arguments` must not be empty,
    // since its first entry is the program to look up.
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (capture) {
        // A read reports end of file only once every write end is closed. If this one stayed open,
        // runCommand would not see its command finish and would wait for its deadline.
        close(output[1]);
    }
    if (failed != 0) {
        if (capture) {
            close(output[0]);
        }
        throw std::runtime_error("cannot start " + arguments.front());
    }
    return {pid, capture ? output[0] : -1};
}

// Sends SIGTERM, then checks up to 200 times, 10 ms apart, so about two seconds, before it resorts
// to SIGKILL. Either way waitpid collects the child, which leaves no zombie.
void stop(pid_t pid) {
    // kill takes 0 or a negative number as a group of processes, and -1, the value of a process
    // not yet started, as nearly all of them.
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    // An empty entry, as in "/bin::/usr/bin", leaves a bare program name, which access looks up in
    // the current folder. An unset PATH has no entries, so nothing is found.
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> runCommand(const std::vector<std::string>& arguments) {
    const Spawned child = spawn(arguments, true);
    std::string output;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        pollfd readable{child.output, POLLIN, 0};
        // The 50 ms limit brings the loop back to the deadline check while the command is silent.
        if (poll(&readable, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = read(child.output, buffer, sizeof buffer);
            if (n > 0) {
                output.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // A closed pipe also wakes poll, and read then returns 0: all output has been taken.
            if (n == 0) {
                break;
            }
        }
        if (Clock::now() > deadline) {
            kill(child.pid, SIGKILL);
            break;
        }
    }
    close(child.output);
    int status = 0;
    // A command killed at the deadline did not exit by itself, so WIFEXITED is false and its
    // partial output is dropped. A nonzero exit code drops the output too.
    if (waitpid(child.pid, &status, 0) != child.pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

std::vector<std::string> XSession::missingPrograms() {
    std::vector<std::string> missing;
    for (const char* program : {"Xvfb", "openbox", "xdotool", "wmctrl", "xwininfo", "xprop"}) {
        if (!onPath(program)) {
            missing.push_back(program);
        }
    }
    return missing;
}

XSession::XSession(const std::string& screen) {
    // Xvfb picks a free display and writes its number to descriptor 3.
    int number[2];
    if (pipe2(number, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    server_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, false,
                    number[1])
                  .pid;
    // With this copy closed, a server that exits early ends the pipe, and the loop below stops at
    // once instead of waiting the full 20 seconds.
    close(number[1]);
    std::string digits;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces, so only the newline proves it complete: "1" followed by
    // "2\n" is display 12, not 1.
    while (digits.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd readable{number[0], POLLIN, 0};
        if (poll(&readable, 1, 100) > 0) {
            char buffer[16];
            const ssize_t n = read(number[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            digits.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(number[0]);
    if (digits.find('\n') == std::string::npos) {
        stop(server_);
        throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + digits.substr(0, digits.find('\n'));
    setenv("DISPLAY", display_.c_str(), 1);
    // The program must meet the X server, not Qt's offscreen platform.
    unsetenv("QT_QPA_PLATFORM");

    manager_ = spawn({"openbox", "--sm-disable"}, false).pid;
    // Windows cannot be activated or framed reliably until the manager has announced itself, which
    // `wmctrl -m` shows by printing its name. The pauses alone add up to ten seconds.
    for (int i = 0; i < 200; ++i) {
        const auto info = runCommand({"wmctrl", "-m"});
        if (info && info->find("Openbox") != std::string::npos) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The destructor does not run for an object whose constructor throws, so both processes are
    // stopped here.
    stop(manager_);
    stop(server_);
    throw std::runtime_error("openbox did not start on " + display_);
}

XSession::~XSession() {
    stop(manager_);
    stop(server_);
}

namespace {

// A failed command and one that printed nothing both give an empty list, so callers cannot tell
// them apart.
std::vector<std::string> linesOf(const std::optional<std::string>& found) {
    std::vector<std::string> ids;
    std::stringstream lines(found.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            ids.push_back(line);
        }
    }
    return ids;
}

}  // namespace

std::vector<std::string> XSession::windows(pid_t pid, const std::string& pattern) const {
    return linesOf(runCommand(
        {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", pattern}));
}

std::vector<std::string> XSession::topLevelWindows(pid_t pid,
                                                   const std::string& windowClass) const {
    return linesOf(runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid),
                               "--class", windowClass}));
}

std::optional<std::string> XSession::waitForWindow(pid_t pid, const std::string& pattern,
                                                   double seconds) const {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // Searches before it looks at the clock, so even a wait of zero seconds makes one attempt.
    do {
        const auto found = windows(pid, pattern);
        if (!found.empty()) {
            return found.front();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    return std::nullopt;
}

std::optional<XSession::Frame> XSession::frameGeometry(const std::string& window) const {
    const auto info = runCommand({"xwininfo", "-id", window});
    const auto extents = runCommand({"xprop", "-id", window, "_NET_FRAME_EXTENTS"});
    if (!info || !extents) {
        return std::nullopt;
    }
    // Reads the number after the first "name:" in the xwininfo text. std::stoi skips the spaces
    // before it, so "Width: 640" gives 640.
    const auto field = [&](const std::string& name) -> std::optional<int> {
        const std::size_t at = info->find(name + ":");
        if (at == std::string::npos) {
            return std::nullopt;
        }
        return std::stoi(info->substr(at + name.size() + 1));
    };
    const auto x = field("Absolute upper-left X");
    const auto y = field("Absolute upper-left Y");
    const auto width = field("Width");
    const auto height = field("Height");
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    int left = 0, right = 0, top = 0, bottom = 0;
    const std::size_t equals = extents->find('=');
    if (!x || !y || !width || !height || equals == std::string::npos ||
        std::sscanf(extents->c_str() + equals + 1, " %d, %d, %d, %d", &left, &right, &top,
                    &bottom) != 4) {
        return std::nullopt;
    }
    // A client area at 100,80 of 640x480 with extents 1, 1, 20, 5 gives a frame at 99,60 of
    // 642x505.
    return Frame{*x - left, *y - top, *width + left + right, *height + top + bottom};
}

void XSession::click(const std::string& window, int x, int y) const {
    // Not --sync, which waits forever when the pointer is already there.
    if (!runCommand({"xdotool", "mousemove", "--window", window, std::to_string(x),
                     std::to_string(y), "sleep", "0.1", "click", "1"})) {
        throw std::runtime_error("xdotool could not click");
    }
}

void XSession::activate(const std::string& window) const {
    // Not --sync: during a press the window hands its activation to the box in front.
    if (!runCommand({"xdotool", "windowactivate", window})) {
        throw std::runtime_error("xdotool could not activate the window");
    }
    // The command returns once the request is sent, so its success does not prove that the window
    // is active yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void XSession::type(const std::string& keys) const {
    // `keys` is passed as one argument, so it names a single key or chord, not a text to spell
    // out.
    if (!runCommand({"xdotool", "key", keys})) {
        throw std::runtime_error("xdotool could not type " + keys);
    }
}

void XSession::closeFromWindowManager(const std::string& window) const {
    // -i makes wmctrl read `window` as an id instead of a title. Success means the request was
    // sent; the window may still be open.
    if (!runCommand({"wmctrl", "-i", "-c", window})) {
        throw std::runtime_error("wmctrl could not ask to close the window");
    }
}

}  // namespace codbarras::testing
