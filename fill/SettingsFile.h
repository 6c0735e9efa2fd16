#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// InOutError, fileErrorMessage() and settingsFilePath(): the system's part.
#include "osutils/File.h"

namespace codbarras {

// The connection settings file, read a line at a time. A line ends at LF; every CR is
// dropped; a Ctrl-Z ends its line's value and the reading of the file. Only the first 255
// characters of a line are kept. Bytes pass unchanged: no byte-order mark is recognised.
// Only a regular file is read: anything else (a FIFO, a device) is refused at the opening
// with "quintrel.txt is not a regular file", and a directory with the system's error (on
// Linux "I/O error 21", on Windows "File access denied").
class SettingsFile {
public:
    static constexpr std::size_t kMaxValueLength = 255;

    explicit SettingsFile(const std::filesystem::path& path);
    ~SettingsFile();  // closes the file on every path
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // The next line's value; empty at the end of the file.
    std::string readLine();
    // Closes the file now, reporting a failure to do so.
    void close();

private:
    bool fill();

    InputFile file_;
    bool ended_ = false;
    char buffer_[64 * 1024];
    std::size_t position_ = 0;
    std::size_t length_ = 0;
};

}  // namespace codbarras
