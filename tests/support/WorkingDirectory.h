#pragma once

#include <filesystem>
#include <string>

namespace codbarras::testing {

// A fresh temporary directory made the process's current directory for one test, where the
// program looks for its settings file. The old directory comes back at the end.
class WorkingDirectory {
public:
    WorkingDirectory();
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path settingsPath() const { return path_ / "quintrel.txt"; }
    // Writes quintrel.txt with exactly these bytes.
    void writeSettings(const std::string& bytes) const;
    // Writes the four lines for the test server (or another host), each ending in CR LF.
    void writeSettingsFor(const std::string& database, const std::string& host = "") const;

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace codbarras::testing
