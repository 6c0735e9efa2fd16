#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace codbarras {

// A failure to open, read or close a file, with the system's error number (errno on POSIX,
// GetLastError() on Windows).
class InOutError : public std::runtime_error {
public:
    InOutError(int code, const std::string& message);
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The message of a file error of this system: "File not found", "Invalid filename", "Too many
// open files", "File access denied", or "I/O error N".
std::string fileErrorMessage(int code);

// "quintrel.txt" in the current directory, joined the system's way ("/" on POSIX, "\" on
// Windows, where a path longer than the system's old limit of 260 characters is given its
// long form).
std::filesystem::path settingsFilePath();

// A regular file opened for reading, closed on every path. On Windows others may read it
// meanwhile, but none may write it. Anything but a regular file is refused at the opening.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);  // throws InOutError
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads up to `size` bytes; 0 at the end of the file. Throws InOutError.
    std::size_t read(char* buffer, std::size_t size);
    // Closes the file now, reporting a failure to do so; later calls do nothing.
    void close();

private:
    // A descriptor on POSIX, a HANDLE on Windows; -1 when closed.
    std::intptr_t handle_ = -1;
};

}  // namespace codbarras
