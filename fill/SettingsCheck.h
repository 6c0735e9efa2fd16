#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace codbarras {

struct DatabaseComponents;
struct FillSummary;

// What `codbarras --check` does for the person who sets the program up: a press that writes
// nothing. It reads the settings file with the press's own reader, connects with the press's
// connection and walks table produto as `--dry-run` does, through the press's field, key,
// column and collision checks, so it stops where a press would stop. Around those steps it
// says what it found: the file's path and values (the password by its length only) and what
// is odd about them, the host's addresses, the client library, the server's version, the key
// and the products waiting. The server gets SELECT and SHOW statements only. A finding that
// would make a press fail is a problem, and passed() is true when there is none.
class SettingsCheck {
public:
    // How long the host's name may take to resolve: the bound of a press's connect.
    static constexpr std::chrono::seconds kResolveBound{30};

    explicit SettingsCheck(std::ostream& out) : out_(out) {}

    // The settings file: its path, each value (the password by its length only), and what is
    // odd about them. False when the file cannot be read.
    bool checkFile();
    // Whether the host's name resolves, within `bound`, as a press looks it up. False when it
    // does not.
    bool checkHost(std::chrono::seconds bound = kResolveBound);
    // Whether the client library loads: its file and version. False when it does not.
    bool checkClientLibrary();
    // Connects as a press does, then walks table produto as a dry run of the press.
    void checkServer();
    // Where a press's record of the barcodes it writes goes (`file`, or the day's file), and
    // whether it can be written there. A record that cannot be written is a note: it never
    // stops a press.
    void checkRecord(const std::optional<std::filesystem::path>& file);

    // A problem found by a step that could not go on, such as an interruption.
    void problem(const std::string& text);
    bool passed() const { return problems_ == 0; }
    // The closing line: whether a press would work.
    void conclude();

private:
    void problemLine(const std::string& text);
    void noteLine(const std::string& text);
    void reportTable(const DatabaseComponents& components, const FillSummary& found);

    std::ostream& out_;
    int problems_ = 0;
    // The values as a press reads them, by line.
    std::vector<std::string> values_;
};

// Printable form of a value read from the file: in double quotes, with control characters
// written as \xNN so that blanks and stray bytes can be seen.
std::string quotedValue(const std::string& value);

}  // namespace codbarras
