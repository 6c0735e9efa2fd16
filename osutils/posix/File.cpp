#include "osutils/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace codbarras {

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

[[noreturn]] void raise(int code) {
    throw InOutError(code, fileErrorMessage(code));
}

// Makes a file opened without blocking ready to read, or refuses it. A FIFO waits for a
// writer and a device such as /dev/zero never ends a line: either would hold the press for
// ever, so only regular files are read.
void prepareForReading(int descriptor, const std::filesystem::path& path) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        raise(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        // The message a read of it gives, without trying.
        raise(EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        throw InOutError(EINVAL, path.filename().string() + " is not a regular file");
    }
    // A regular file is read as it always was: blocking, whatever its file system.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        raise(errno);
    }
}

}  // namespace

InputFile::InputFile(const std::filesystem::path& path) {
    // Without O_NONBLOCK the open of a FIFO waits for a writer, which may never come.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        raise(errno);
    }
    handle_ = descriptor;
    try {
        prepareForReading(descriptor, path);
    } catch (...) {
        // The destructor does not run for an object that was never made.
        ::close(descriptor);
        throw;
    }
}

InputFile::~InputFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

void InputFile::close() {
    const auto descriptor = static_cast<int>(handle_);
    handle_ = -1;
    if (descriptor >= 0 && ::close(descriptor) != 0) {
        raise(errno);
    }
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
    ssize_t count;
    do {
        count = ::read(static_cast<int>(handle_), buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        raise(errno);
    }
    return static_cast<std::size_t>(count);
}

}  // namespace codbarras
