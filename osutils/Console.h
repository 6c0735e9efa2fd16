#pragma once

#include <memory>
#include <streambuf>
#include <string_view>

namespace codbarras {

// The program's lines on standard output and standard error. Its texts are UTF-8; bytes from
// outside (a server's message, a value of quintrel.txt) pass as they came. On Windows a
// console gets the text as UTF-16 through WriteConsoleW, so it reads right whatever the
// console's code page (a well-formed UTF-8 sequence as UTF-8, other bytes in the ANSI code
// page); a file or a pipe gets the bytes, each LF as CR LF. On POSIX the bytes pass as they
// are.
void writeOut(std::string_view text);
void writeError(std::string_view text);

// While an object lives, std::cout and std::cerr write through writeOut() and writeError();
// what is still buffered goes out when it ends. On POSIX the streams are left as they are.
class ConsoleOutput {
public:
    ConsoleOutput();
    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

private:
    std::unique_ptr<std::streambuf> out_;
    std::unique_ptr<std::streambuf> error_;
    std::streambuf* previousOut_ = nullptr;
    std::streambuf* previousError_ = nullptr;
};

// For a program of the Windows window subsystem started with an option: takes the console
// of the process that started it, if it has one, for standard output and standard error
// that were not redirected to a file or a pipe. Without a console (Explorer, a scheduled
// task) the lines that are not redirected go nowhere. Nothing to do on POSIX.
void attachParentConsole();

}  // namespace codbarras
