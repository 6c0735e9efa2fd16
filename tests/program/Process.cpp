/*
 * Starts a program in a child process with its standard output and error on pipes, and collects
 * both while waiting for the end. The constructor makes the pipes and forks; waitForExit() is
 * where the pipes are read, the child is reaped and the exit state set, so the output and exit
 * code mean something only after it. Two other queries read the live process's state from /proc by
 * its pid.
 */
#include "tests/program/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace codbarras::testing {

std::string programPath() {
    return CODBARRAS_PROGRAM;
}

Process::Process(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
                 const std::map<std::string, std::string>& environment, Output fill) {
    int output[2];
    int error[2];
    // Close-on-exec keeps these descriptors out of the new program; the copies dup2 makes do not
    // inherit the flag, so they survive as 1 and 2.
    if (pipe2(output, O_CLOEXEC) != 0 || pipe2(error, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make pipes");
    }
    if (fill == Output::Full) {
        // The smallest pipe the system makes, filled to the last byte: a write into an empty
        // pipe of its whole capacity does not wait.
        const int capacity = fcntl(output[1], F_SETPIPE_SZ, 4096);
        // The system may round the size up, so the filling uses the capacity returned, not 4096.
        if (capacity <= 0) {
            throw std::runtime_error("cannot size the pipe");
        }
        const std::string filling(static_cast<std::size_t>(capacity), '#');
        if (write(output[1], filling.data(), filling.size()) !=
            static_cast<ssize_t>(filling.size())) {
            throw std::runtime_error("cannot fill the pipe");
        }
        filling_ = filling.size();
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(output[1], STDOUT_FILENO);
        dup2(error[1], STDERR_FILENO);
        if (chdir(directory.c_str()) != 0) {
            // _exit skips the exit handlers and stdio buffers copied from the parent; the test
            // sees exit code 127.
            _exit(127);
        }
        for (const auto& [name, value] : environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char*> argv;
        std::string program = programPath();
        argv.push_back(program.data());
        // execv takes writable pointers, which point into these strings, so the copies must stay
        // unchanged until the call.
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // With the parent's write ends open, reading would never reach end of file.
    close(output[1]);
    close(error[1]);
    outputPipe_ = output[0];
    errorPipe_ = error[0];
}

Process::~Process() {
    if (!ended_) {
        kill(pid_, SIGKILL);
        waitForExit(10);
    }
    close(outputPipe_);
    close(errorPipe_);
}

bool Process::catches(int signal) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            // Signal n is bit n - 1 of this hexadecimal mask: SIGTERM, 15, is bit 14, 0x4000.
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signal - 1)) & 1;
        }
    }
    return false;
}

bool Process::writingOutput() const {
    // The system call it waits in, and its first argument: write (1) or writev (20) to 1.
    std::ifstream file("/proc/" + std::to_string(pid_) + "/syscall");
    std::string call;
    std::string descriptor;
    // A process that is not blocked shows only "running", so reading the second word fails and the
    // answer is false.
    return file >> call >> descriptor && (call == "1" || call == "20") && descriptor == "0x1";
}

bool Process::waitForExit(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ended_) {
        // Drain both pipes so a talkative program never blocks on a full one.
        pollfd pipes[] = {{outputPipe_, POLLIN, 0}, {errorPipe_, POLLIN, 0}};
        // Sleeps at most 20 ms, so an exit without output is still noticed soon.
        poll(pipes, 2, 20);
        char buffer[4096];
        for (auto& [descriptor, text] : {std::pair<int, std::string*>{outputPipe_, &output_},
                                         std::pair<int, std::string*>{errorPipe_, &error_}}) {
            pollfd one{descriptor, POLLIN, 0};
            while (poll(&one, 1, 0) > 0 && (one.revents & POLLIN)) {
                const ssize_t n = read(descriptor, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                text->append(buffer, static_cast<std::size_t>(n));
            }
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            exitedNormally_ = WIFEXITED(status);
            // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives -9.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            // Whatever is still in the pipes.
            for (auto& [descriptor, text] : {std::pair<int, std::string*>{outputPipe_, &output_},
                                             std::pair<int, std::string*>{errorPipe_, &error_}}) {
                for (ssize_t n; (n = read(descriptor, buffer, sizeof buffer)) > 0;) {
                    text->append(buffer, static_cast<std::size_t>(n));
                }
            }
            // With 4096 bytes of filling and 7 of the program's, 4103 were read and the last 7
            // stay.
            output_.erase(0, std::min(filling_, output_.size()));
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            // The child is reaped, so the destructor must not signal its pid again.
            ended_ = true;
            return false;
        }
    }
    return true;
}

}  // namespace codbarras::testing
