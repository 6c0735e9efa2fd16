/*
 * Starts and stops the Wine server of the window tests, and turns the window probe's output into
 * named facts. The WineSession constructor puts Wine's settings in this process's own environment,
 * where the commands it starts inherit them, so it belongs before the first probe(). The fact
 * readers work only on what they are given.
 */
#include "tests/wine/WineDesktop.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/x11/XSession.h"

namespace codbarras::testing {

WineSession::WineSession() {
    setenv("WINEPREFIX", CODBARRAS_WINE_PREFIX, 1);
    setenv("WINEDEBUG", "-all", 1);
    // No offer to install Mono or Gecko on a new prefix.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // An existing system.reg marks a prefix that is already made; the creating wineboot is then
    // skipped.
    if (!std::filesystem::exists(std::filesystem::path(CODBARRAS_WINE_PREFIX) / "system.reg") &&
        std::system("wineboot -i >/dev/null 2>&1") != 0) {
        throw std::runtime_error("wineboot -i failed");
    }
    // A server left from an earlier session holds another display's screen.
    std::system("wineserver -k >/dev/null 2>&1");
    // The persistent server has to be up before wineboot, so that the processes wineboot starts
    // attach to it and it stays between programs.
    if (std::system("wineserver -p >/dev/null 2>&1") != 0 ||
        std::system("wineboot >/dev/null 2>&1") != 0) {
        throw std::runtime_error("the wine server did not start");
    }
}

WineSession::~WineSession() {
    // The server ends, and the folder of its socket goes with it.
    const std::string stop = std::string(CODBARRAS_SOURCE_DIR) + "/tools/wine-prefix.sh stop " +
                             CODBARRAS_WINE_PREFIX + " >/dev/null 2>&1";
    // A destructor must not throw, so a failed stop is only reported.
    if (std::system(stop.c_str()) != 0) {
        std::fprintf(stderr, "%s failed\n", stop.c_str());
    }
}

std::optional<Facts> probe(const std::string& command, const std::string& caption) {
    const auto output = runCommand({"wine", CODBARRAS_WINDOW_PROBE, command, caption});
    if (!output) {
        return std::nullopt;
    }
    Facts facts;
    std::stringstream lines(*output);
    for (std::string line; std::getline(lines, line);) {
        // Wine's console ends each line in CR LF.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t blank = line.find(' ');
        // A line without a blank is all name: "icon" gives the value "", while "client 400 300"
        // gives "client" and "400 300".
        facts.emplace_back(line.substr(0, blank),
                           blank == std::string::npos ? "" : line.substr(blank + 1));
    }
    return facts;
}

std::string factOf(const Facts& facts, const std::string& name) {
    for (const auto& [key, value] : facts) {
        if (key == name) {
            return value;
        }
    }
    // A fact without a value gives the same "", so this cannot tell it from a missing one.
    return "";
}

std::vector<std::string> factsNamed(const Facts& facts, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& [key, value] : facts) {
        if (key == name) {
            values.push_back(value);
        }
    }
    return values;
}

// From `Button "OK" 10 20 80 25 enabled` it takes 10, 20, 80 and 25. A caption word that begins
// with a digit is taken as well and shifts the positions; a lone "-" makes std::stoi throw.
std::vector<int> numbersIn(const std::string& text) {
    std::vector<int> numbers;
    std::stringstream words(text);
    for (std::string word; words >> word;) {
        if (!word.empty() &&
            (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-')) {
            numbers.push_back(std::stoi(word));
        }
    }
    return numbers;
}

}  // namespace codbarras::testing
