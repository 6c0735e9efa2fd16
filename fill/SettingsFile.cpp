#include "fill/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace codbarras {

namespace {
constexpr char kCtrlZ = 26;
// Every value would reach the server with a NUL byte after each character.
constexpr const char* kUtf16Message =
    "quintrel.txt is saved as UTF-16, which cannot be read: save it again with the encoding "
    "ANSI or UTF-8 (in Notepad: File, Save As, Encoding \"ANSI\" or \"UTF-8\")";
}  // namespace

InOutError::InOutError(int code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

std::string fileErrorMessage(int code) {
    switch (code) {
        case ENOENT:
            return "File not found";
        case ENOTDIR:
            return "Invalid filename";
        case EMFILE:
        case ENFILE:
            return "Too many open files";
        case EACCES:
        case EPERM:
            return "File access denied";
        default:
            return "I/O error " + std::to_string(code);
    }
}

std::filesystem::path settingsFilePath() {
    std::error_code error;
    std::filesystem::path directory = std::filesystem::current_path(error);
    if (error) {
        // A current directory that has been removed has no path to form.
        const int code = error.value();
        throw InOutError(code, code == ENOENT ? "Invalid filename" : fileErrorMessage(code));
    }
    return directory / "quintrel.txt";
}

namespace {

// Makes a file opened without blocking ready to read, or refuses it. A FIFO waits for a
// writer and a device such as /dev/zero never ends a line: either would hold the press for
// ever, so only regular files are read.
void prepareForReading(int descriptor, const std::filesystem::path& path) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        const int code = errno;
        throw InOutError(code, fileErrorMessage(code));
    }
    if (S_ISDIR(status.st_mode)) {
        // The message a read of it gives, without trying.
        throw InOutError(EISDIR, fileErrorMessage(EISDIR));
    }
    if (!S_ISREG(status.st_mode)) {
        throw InOutError(EINVAL, path.filename().string() + " is not a regular file");
    }
    // A regular file is read as it always was: blocking, whatever its file system.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int code = errno;
        throw InOutError(code, fileErrorMessage(code));
    }
}

}  // namespace

SettingsFile::SettingsFile(const std::filesystem::path& path) {
    // Without O_NONBLOCK the open of a FIFO waits for a writer, which may never come.
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor_ < 0) {
        const int code = errno;
        throw InOutError(code, fileErrorMessage(code));
    }
    try {
        prepareForReading(descriptor_, path);
    } catch (...) {
        // The destructor does not run for an object that was never made.
        ::close(descriptor_);
        throw;
    }
}

SettingsFile::~SettingsFile() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

void SettingsFile::close() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (descriptor >= 0 && ::close(descriptor) != 0) {
        const int code = errno;
        throw InOutError(code, fileErrorMessage(code));
    }
}

bool SettingsFile::fill() {
    ssize_t count;
    do {
        count = ::read(descriptor_, buffer_, sizeof buffer_);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        const int code = errno;
        throw InOutError(code, fileErrorMessage(code));
    }
    position_ = 0;
    length_ = static_cast<std::size_t>(count);
    return count > 0;
}

void SettingsFile::readStart() {
    started_ = true;
    // Only regular files are read, and a regular file gives at once the bytes asked for that
    // it has: a mark at its start is in the first read whole.
    if (!fill()) {
        return;
    }
    const std::string_view start(buffer_, length_);
    if (start.starts_with("\xEF\xBB\xBF")) {
        position_ = 3;  // Notepad's "UTF-8 with BOM": the names follow
    } else if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) {
        throw InOutError(EILSEQ, kUtf16Message);
    }
}

std::string SettingsFile::readLine() {
    std::string value;
    if (!started_) {
        readStart();
    }
    while (!ended_) {
        if (position_ == length_ && !fill()) {
            ended_ = true;
            break;
        }
        const char c = buffer_[position_++];
        if (c == '\n') {
            break;
        }
        if (c == kCtrlZ) {
            ended_ = true;
            break;
        }
        if (c != '\r' && value.size() < kMaxValueLength) {
            value += c;
        }
    }
    return value;
}

}  // namespace codbarras
