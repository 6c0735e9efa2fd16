#pragma once

namespace codbarras {

// The program's texts are UTF-8. While an object lives, a Windows console shows standard
// output and standard error as UTF-8; on POSIX, and when the output goes to a file or a pipe,
// the bytes pass unchanged.
class ConsoleOutput {
public:
    ConsoleOutput();
    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

private:
    unsigned previousCodePage_ = 0;
};

}  // namespace codbarras
