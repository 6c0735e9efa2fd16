#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace codbarras::testing {

// The program run as the operator runs it: its own executable in a directory of the test's.
class Process {
public:
    // Full: the pipe of standard output is full when the program starts, so that its first
    // write waits until the test reads (waitForExit); standardOutput() leaves the filling out.
    enum class Output { Empty, Full };

    Process(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
            const std::map<std::string, std::string>& environment = {},
            Output output = Output::Empty);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // True once the process has a handler of its own for the signal.
    bool catches(int signal) const;
    // True while the process waits in a write to its standard output (Linux).
    bool writingOutput() const;
    // Waits up to `seconds` for the end; false if it did not end (it is then killed).
    bool waitForExit(double seconds);
    int exitCode() const { return exitCode_; }
    bool exitedNormally() const { return exitedNormally_; }
    const std::string& standardOutput() const { return output_; }
    const std::string& standardError() const { return error_; }

private:
    pid_t pid_ = -1;
    int outputPipe_ = -1;
    int errorPipe_ = -1;
    bool ended_ = false;
    bool exitedNormally_ = false;
    int exitCode_ = -1;
    std::size_t filling_ = 0;
    std::string output_;
    std::string error_;
};

// The path of the program's executable under test.
std::string programPath();

}  // namespace codbarras::testing
