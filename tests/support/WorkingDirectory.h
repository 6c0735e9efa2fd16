#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace codbarras::testing {

// A fresh temporary directory made the process's current directory for one test, where the
// program looks for its settings file. The user's data folder (XDG_DATA_HOME), where the
// program keeps its record of the barcodes written, is made a folder within it too, so no
// test writes into the real one. The old directory and data folder come back at the end.
class WorkingDirectory {
public:
    WorkingDirectory();
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Where the presses of the test keep their record: registro/ in the test's data folder.
    std::filesystem::path recordFolder() const { return path_ / "data" / "codbarras" / "registro"; }
    std::filesystem::path settingsPath() const { return path_ / "quintrel.txt"; }
    // Writes quintrel.txt with exactly these bytes.
    void writeSettings(const std::string& bytes) const;
    // Writes the four lines for the test server (or another host), each ending in CR LF.
    void writeSettingsFor(const std::string& database, const std::string& host = "") const;

private:
    std::filesystem::path previous_;
    std::optional<std::string> previousData_;
    std::filesystem::path path_;
};

}  // namespace codbarras::testing
