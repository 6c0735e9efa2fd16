/*
 * Finds the user's data folder, creates folders, and keeps a regular file open for appending
 * through one descriptor. The constructor opens or creates the file and refuses anything
 * irregular, so write() and readStart() work on a regular file until the destructor closes it.
 * Failures reach the caller as AppendError with the path and the system's words, except in
 * removeFile(), which only returns false.
 */
#include "osutils/AppendFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace codbarras {

namespace {

std::string systemText(int code) {
    return std::generic_category().message(code);
}

[[noreturn]] void raise(const std::string& what, int code) {
    throw AppendError(what + ": " + systemText(code));
}

}  // namespace

std::filesystem::path userDataFolder() {
    // Only an absolute $XDG_DATA_HOME counts, as the XDG base directory rules say.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return std::filesystem::path(data) / "codbarras";
    }
    // An unset and an empty HOME are treated alike: the user database is asked next, and only when
    // that gives no folder either does the call throw.
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* user = ::getpwuid(::getuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || *home == '\0') {
        throw AppendError("the user has no home folder");
    }
    return std::filesystem::path(home) / ".local" / "share" / "codbarras";
}

void makeFolders(const std::filesystem::path& folder) {
    std::error_code error;
    // The error_code overload keeps filesystem_error from escaping, so callers see AppendError
    // only; a folder that already exists is no error.
    std::filesystem::create_directories(folder, error);
    if (error) {
        raise(folder.string(), error.value());
    }
}

AppendFile::AppendFile(const std::filesystem::path& path) : name_(path.string()) {
    // Without O_NONBLOCK a FIFO would hold the open until some reader came.
    const int descriptor =
        ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (descriptor < 0) {
        if (errno == ENXIO) {
            throw AppendError(name_ + ": not a regular file");  // a FIFO nobody reads
        }
        raise(name_, errno);
    }
    handle_ = descriptor;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        // errno is saved first because close() may overwrite it. The descriptor is closed by hand
        // on these paths, as the destructor does not run when a constructor throws.
        const int code = errno;
        ::close(descriptor);
        raise(name_, code);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        throw AppendError(name_ + ": not a regular file");
    }
    wasEmpty_ = status.st_size == 0;
}

AppendFile::~AppendFile() {
    ::close(static_cast<int>(handle_));
}

void AppendFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            raise(name_, written < 0 ? errno : EIO);
        }
        // A write may take only part of the bytes: if 60 of 100 go out, the loop goes on with the
        // remaining 40.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string AppendFile::readStart(std::size_t most) const {
    std::string bytes(most, '\0');
    std::size_t got = 0;
    while (got < most) {
        // pread() takes its own offset and leaves the descriptor's position alone, so reading the
        // start does not disturb the appending.
        const ssize_t read = ::pread(static_cast<int>(handle_), bytes.data() + got, most - got,
                                     static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            raise(name_, errno);
        }
        if (read == 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    // A file shorter than asked gives a shorter string: with `most` 100 and 40 bytes in the file,
    // 40 are returned.
    bytes.resize(got);
    return bytes;
}

bool removeFile(const std::filesystem::path& path) noexcept {
    return ::unlink(path.c_str()) == 0;
}

}  // namespace codbarras
