#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace codbarras {

// A failure to make, open or write a file that the program keeps for the user, in the
// system's own words.
class AppendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's own folder for the program's data, which it does not make: on POSIX
// $XDG_DATA_HOME/codbarras, by default ~/.local/share/codbarras; on Windows
// %LOCALAPPDATA%\codbarras. Throws AppendError when the system names no such place.
std::filesystem::path userDataFolder();

// Makes `folder` and the folders above it that are missing. Throws AppendError.
void makeFolders(const std::filesystem::path& folder);

// A file opened for reading and appending, made when it is missing (others may read and write
// it meanwhile), and closed on every path. Every write goes to the file's end, whoever else
// appends to it. The open fails when the file cannot be written: no permission, or on Windows
// another program holding it without write sharing (a spreadsheet that has it open).
class AppendFile {
public:
    explicit AppendFile(const std::filesystem::path& path);  // throws AppendError
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // True when the file held nothing when it was opened.
    bool wasEmpty() const { return wasEmpty_; }
    // Writes all the bytes, or throws AppendError.
    void write(std::string_view bytes);
    // The file's first bytes, up to `most` (fewer when the file is shorter). Throws AppendError.
    std::string readStart(std::size_t most) const;

private:
    // A descriptor on POSIX, a HANDLE on Windows.
    std::intptr_t handle_ = -1;
    bool wasEmpty_ = false;
    std::string name_;  // for messages
};

// Removes the file; false when it could not be.
bool removeFile(const std::filesystem::path& path) noexcept;

}  // namespace codbarras
