/*
 * Gives a test a folder of its own by changing the process's current directory and XDG_DATA_HOME,
 * and undoes both on destruction. As these belong to the whole process, objects of this kind must
 * not overlap except nested.
 */
#include "tests/support/WorkingDirectory.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/TestServer.h"

namespace codbarras::testing {

WorkingDirectory::WorkingDirectory() : previous_(std::filesystem::current_path()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "codbarras-test-XXXXXX").string();
    // mkdtemp() writes the chosen name over the X's, so the string must be writable and holds the
    // real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary directory");
    }
    path_ = pattern;
    std::filesystem::current_path(path_);
    // An unset variable stays distinct from an empty one, so the destructor knows whether to
    // restore or remove it.
    if (const char* data = std::getenv("XDG_DATA_HOME")) {
        previousData_ = data;
    }
    ::setenv("XDG_DATA_HOME", (path_ / "data").c_str(), 1);
}

WorkingDirectory::~WorkingDirectory() {
    if (previousData_) {
        ::setenv("XDG_DATA_HOME", previousData_->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    // A test may have taken rights away from the folder; without them its contents could not be
    // removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void WorkingDirectory::writeSettings(const std::string& bytes) const {
    // Binary mode keeps the bytes, CR LF included, exactly as given.
    std::ofstream file(settingsPath(), std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file) {
        throw std::runtime_error("cannot write the settings file");
    }
    // As a shop keeps it: for its owner only (--check names anything looser).
    std::filesystem::permissions(
        settingsPath(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

void WorkingDirectory::writeSettingsFor(const std::string& database,
                                        const std::string& host) const {
    writeSettings(database + "\r\n" + (host.empty() ? TestServer::address() : host) + "\r\n" +
                  TestServer::kLogin + "\r\n" + TestServer::kPassword + "\r\n");
}

}  // namespace codbarras::testing
