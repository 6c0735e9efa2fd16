/*
 * Runs a Python script as a child process and talks to it over two pipes: its output is read as
 * lines, and its input is held open only so that closing it can end the script. The constructor
 * returns once the script has printed "ready"; lines() then collects what it reports.
 */
#include "tests/support/GreetingServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace codbarras::testing {

std::string GreetingServer::address() {
    const char* address = std::getenv("CODBARRAS_STANDIN_ADDRESS");
    return address != nullptr && *address != '\0' ? address : "127.0.0.46";
}

GreetingServer::GreetingServer() {
    int input[2];
    int output[2];
    // Close-on-exec drops the child's copies of the parent's ends; a copy of input[1] left in the
    // child would keep its input from ever ending.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make pipes");
    }
    const std::string script = CODBARRAS_SOURCE_DIR "/tests/support/plugin_greeting_server.py";
    const std::string listenOn = address();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        execlp("python3", "python3", script.c_str(), listenOn.c_str(), nullptr);
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    output_ = output[0];
    if (readLine(20) != "ready") {
        throw std::runtime_error("the stand-in server did not start on " + listenOn + ":3306");
    }
}

GreetingServer::~GreetingServer() {
    close(input_);  // it ends when its standard input closes
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        usleep(10000);
    }
    // Gives -1, not 0, when the loop has already reaped the child, so only one still running after
    // 500 waits of 10 ms (5 s) is killed.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    close(output_);
}

// Gives an empty text on timeout, end of file or error; an unfinished line stays in held_. With
// "ready\nans" held it returns "ready" and keeps "ans".
std::string GreetingServer::readLine(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (const auto end = held_.find('\n'); end != std::string::npos) {
            std::string line = held_.substr(0, end);
            held_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return {};
        }
        pollfd ready = {output_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return {};
        }
        char buffer[512];
        const ssize_t count = read(output_, buffer, sizeof buffer);
        if (count <= 0) {
            return {};
        }
        held_.append(buffer, static_cast<std::size_t>(count));
    }
}

std::vector<std::string> GreetingServer::lines() {
    std::vector<std::string> found;
    for (std::string line; !(line = readLine(0.2)).empty();) {
        found.push_back(line);
    }
    return found;
}

}  // namespace codbarras::testing
