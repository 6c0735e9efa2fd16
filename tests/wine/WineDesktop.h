#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace codbarras::testing {

// Wine for the window tests: a prefix of their own, made on first use, and a wine server kept
// running for the X session, so Wine's background processes and the program meet the same
// display and screen. Ended with the session.
class WineSession {
public:
    WineSession();
    ~WineSession();
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;
};

// What the window probe (windowprobe.exe) reports, one fact a line: the first word, and the
// rest.
using Facts = std::vector<std::pair<std::string, std::string>>;

// The probe's report on the windows with that caption, or nothing when it found none.
std::optional<Facts> probe(const std::string& command, const std::string& caption);

// The value of the first fact of that name, or "".
std::string factOf(const Facts& facts, const std::string& name);
// The values of every fact of that name, in order.
std::vector<std::string> factsNamed(const Facts& facts, const std::string& name);
// The numbers among the words of a fact's value.
std::vector<int> numbersIn(const std::string& text);

}  // namespace codbarras::testing
