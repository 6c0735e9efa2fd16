#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace codbarras {

// What `codbarras --check` does for the person who sets the program up: it reads the settings
// file as a press reads it and says, a line at a time, what it found and what is odd about
// it; then whether the client library loads, whether the server takes the login, and whether
// table produto suits a run. It writes nothing: the server gets SELECT and SHOW statements
// only. Each step says its findings on `out`; a finding that would make a press fail is a
// problem, and passed() is true when there is none.
class SettingsCheck {
public:
    // How long the host's name may take to resolve: the bound of a press's connect.
    static constexpr std::chrono::seconds kResolveBound{30};

    explicit SettingsCheck(std::ostream& out) : out_(out) {}

    // The settings file: its path, each value (the password by its length only), and what is
    // odd about them. False when the file cannot be read, or holds no host to try.
    bool checkFile();
    // Whether the host's name resolves, within `bound`. False when it does not.
    bool checkHost(std::chrono::milliseconds bound = kResolveBound);
    // Whether the client library loads: its file and version. False when it does not.
    bool checkClientLibrary();
    // Connects as a press does, then looks at the server and table produto.
    void checkServer();

    // A problem found by a step that could not go on, such as an interruption.
    void problem(const std::string& text);
    bool passed() const { return problems_ == 0; }
    // The closing line: whether a press would work.
    void conclude();

private:
    void problemLine(const std::string& text);
    void noteLine(const std::string& text);
    void checkTable(class Session& session);

    std::ostream& out_;
    int problems_ = 0;
    std::string database_;
    std::string host_;
    std::string login_;
    std::string password_;
};

// Printable form of a value read from the file: in double quotes, with control characters
// written as \xNN so that blanks and stray bytes can be seen.
std::string quotedValue(const std::string& value);

}  // namespace codbarras
