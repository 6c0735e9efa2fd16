/*
 * Turns the program's arguments into one request, carries it out and gives the exit code, or
 * nothing when the window is wanted. The arguments are read in one pass and their combinations
 * judged after it, so the options may come in any order. A run or a check then does its server
 * work while an InterruptibleWaiter is installed, and its result is turned into closing words and
 * 0 or 1; bad usage gives 2. Rows, reports and help go to standard output, the reasons for a
 * failed run or bad usage to standard error.
 */
#include "headless/CommandLine.h"

#include <algorithm>
#include <iostream>
#include <span>
#include <string_view>
#include <utility>

#include "fill/FailureText.h"
#include "fill/FillRun.h"
#include "fill/Press.h"
#include "fill/SettingsCheck.h"
#include "headless/InterruptibleWaiter.h"
#include "headless/Version.h"
#include "osutils/Console.h"

namespace codbarras {

namespace {

// The 300 is typed into the text, so it has to change together with kDefaultTimeoutSeconds. The
// exit codes are a text of their own so that usage() can put the toolkit's paragraph before them.
constexpr std::string_view kUsage =
    "Usage: codbarras [--run | --dry-run | --check | --help | --version] [--timeout SECONDS]\n"
    "                 [--record FILE]\n"
    "\n"
    "Gives every product of table produto whose CodigoBarra is 0000000000000 its own\n"
    "EAN-13 barcode. The connection settings come from quintrel.txt in the current\n"
    "directory: database, host, login and password, one a line.\n"
    "Products with a negative code or without one keep the placeholder and are counted. A\n"
    "barcode that a product of another code already holds is never written: the run stops\n"
    "before that product, naming both. Every run reads the table's structure and rows anew.\n"
    "\n"
    "Without an option the program opens its window.\n"
    "  --run      one fill run without a window; prints the closing text\n"
    "  --dry-run  lists the barcodes a run would write (code, branch, barcode), writes nothing\n"
    "  --check    checks the settings for a press: quintrel.txt line by line, the client\n"
    "             library, the server and the login, table produto; writes nothing\n"
    "  --timeout SECONDS  with --run or --dry-run: a server silent that long on one wait\n"
    "             ends the run (exit code 1); 300 when not given\n"
    "  --record FILE  with --run or --check: the record of the barcodes written goes to\n"
    "             FILE; without it, to the day's file registro/AAAA-MM-DD.csv in the user's\n"
    "             data folder (one line a row written, for printing labels)\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "\n";
constexpr std::string_view kExitCodes =
    "Exit codes: 0 done, 1 the run failed (the reason is on standard error) or, with\n"
    "--check, a press would fail; 2 bad usage.\n";

// With an empty note both the paragraph and its blank line are left out, and the exit codes follow
// the options directly.
std::string usage(std::string_view toolkitNote) {
    std::string text(kUsage);
    if (!toolkitNote.empty()) {
        text.append(toolkitNote).append("\n");
    }
    return text.append(kExitCodes);
}

// Lists each row as the run reaches it.
class DryRunListing final : public FillObserver {
public:
    // The count is ignored here: fill() prints the total from the summary after the listing.
    void rowsToWrite(std::uint64_t) override { std::cout << "Codigo\tFilial\tCodigoBarra\n"; }
    void rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                    const std::string& barcode) override {
        // A missing branch is written as NULL, which keeps it apart from branch 0.
        std::cout << codigo << '\t' << (filial ? std::to_string(*filial) : "NULL") << '\t'
                  << barcode << '\n';
    }
};

// Runs one press in either mode and turns its outcome into closing words and an exit code.
// `outcome` lives outside the try block, so the words are printed after the waiter has been taken
// down.
int fill(FillMode mode, int timeoutSeconds, const std::optional<std::string>& recordFile) {
    DatabaseComponents components;
    DryRunListing listing;
    PressOutcome outcome;
    try {
        // SIGTERM and SIGINT stop the run at once, with nothing half-written; so does a
        // server silent for too long.
        const InterruptibleWaiter waiter(timeoutSeconds);
        // The listing observes a dry run alone; a writing run gets no observer and prints just its
        // closing text.
        outcome =
            runPress(components, mode, mode == FillMode::DryRun ? &listing : nullptr,
                     recordFile ? std::optional<std::filesystem::path>(*recordFile) : std::nullopt);
    } catch (...) {
        // The waiter could not be set up.
        std::cerr << withFullStop(messageOf(std::current_exception())) << '\n';
        return 1;
    }
    // The listed rows leave the buffer before any closing words reach standard error, so the two
    // keep their order on a shared terminal.
    std::cout.flush();
    // A record that could not be written is said last, on the stream of the closing words.
    const std::string notice = recordNotice(outcome);
    // Empty when there is nothing to say, so the branches below can append it without a test.
    const std::string noticeLine = notice.empty() ? "" : notice + "\n";
    // Shared by both kinds of interruption. With 12 rows written and 3 in doubt it reads "12
    // barcodes written, maybe 3 more, the next run goes on".
    const std::string written =
        std::to_string(outcome.summary.written) + " barcodes written" +
        (outcome.maybeMore > 0 ? ", maybe " + std::to_string(outcome.maybeMore) + " more" : "") +
        ", the next run goes on\n";
    switch (outcome.ending) {
        case PressOutcome::Ending::Done:
            if (mode == FillMode::DryRun) {
                std::cout << "Produtos que receberiam código de barras: " << outcome.summary.written
                          << '\n';
                // This notice is about the summary's passed-over products and hides the record's
                // notice of the same name; a finished dry run does not print the latter.
                if (const std::string notice = passedOverNotice(outcome.summary); !notice.empty()) {
                    std::cout << notice << '\n';
                }
            } else {
                std::cout << headlessClosingMessage(outcome.summary) << '\n' << noticeLine;
            }
            return 0;
        case PressOutcome::Ending::Interrupted:
            // A silent server and a termination request both end as Interrupted; silentSeconds is
            // set for the first and tells them apart.
            if (outcome.silentSeconds) {
                std::cerr << "codbarras: no answer for " << *outcome.silentSeconds
                          << " s while waiting for "
                          << (outcome.waitedFor.empty() ? "the server" : outcome.waitedFor) << "; "
                          << written << noticeLine;
            } else {
                std::cerr << "codbarras: interrupted; " << written << noticeLine;
            }
            return 1;
        case PressOutcome::Ending::Failed:
            // The message's bytes as they came: a terminal or a log shows them its own way.
            std::cerr << withFullStop(outcome.message) << '\n' << noticeLine;
            return 1;
    }
    // Reached only with a value outside the three endings, which counts as a failure.
    return 1;
}

// The settings check: the file and the name look-up first, where the default action of
// SIGTERM and SIGINT ends the program; the server's part under the interruptible waiter.
int check(const std::optional<std::string>& recordFile) {
    SettingsCheck check(std::cout);
    try {
        // Each step runs only if what it needs succeeded: the host needs the settings file, the
        // server needs host and library. The library and the record are checked even after a bad
        // settings file, so one check can report several problems.
        const bool fileRead = check.checkFile();
        const bool hostFound = fileRead && check.checkHost();
        const bool libraryLoaded = check.checkClientLibrary();
        check.checkRecord(recordFile ? std::optional<std::filesystem::path>(*recordFile)
                                     : std::nullopt);
        if (hostFound && libraryLoaded) {
            // --timeout is refused with --check, so the default limit applies. The waiter is
            // installed for this block alone.
            const InterruptibleWaiter waiter(CommandLineRequest::kDefaultTimeoutSeconds);
            check.checkServer();
        }
    } catch (const Cancelled&) {
        check.problem("interrupted.");
    } catch (...) {
        // An exception becomes a line of the report instead of leaving the function, so conclude()
        // still runs.
        check.problem(withFullStop(messageOf(std::current_exception())));
    }
    check.conclude();
    return check.passed() ? 0 : 1;
}

// The toolkit's options on Linux that take the next argument as their value: those of Qt's
// GUI and widget layers and of its X11 platform.
constexpr std::string_view kQtOptionsWithValue[] = {"platform",      "platformpluginpath",
                                                    "platformtheme", "plugin",
                                                    "session",       "qwindowgeometry",
                                                    "qwindowtitle",  "qwindowicon",
                                                    "geometry",      "title",
                                                    "icon",          "style",
                                                    "stylesheet",    "display",
                                                    "name",          "visual"};
// Those that stand alone, or carry their value after "=".
constexpr std::string_view kQtFlags[] = {"reverse", "testability",   "widgetcount", "nograb",
                                         "dograb",  "qmljsdebugger", "style",       "stylesheet"};

bool listed(std::string_view name, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// How many arguments from `argument` on belong to Qt: 0 (it is ours), 1, or 2 with its value.
int qtArguments(std::string_view argument) {
    // An empty argument, a lone "-" and "--" count as ours; parseCommandLine then refuses them as
    // unknown options.
    if (argument.size() < 2 || argument[0] != '-' || argument == "--") {
        return 0;
    }
    const bool doubleDash = argument[1] == '-';
    const std::string_view name = argument.substr(doubleDash ? 2 : 1);
    // The whole name is compared, "=" included: "-style" takes the next argument as its value,
    // while "-style=Fusion" does not match here and counts as one argument below.
    if (listed(name, kQtOptionsWithValue)) {
        return 2;
    }
    if (!doubleDash) {
        return 1;  // every single-dash argument is the toolkit's, known to us or not
    }
    // Without "=", find gives npos and the whole name is compared. "--style=Fusion" is cut to
    // "style" and belongs to Qt; "--run" is not listed and is ours.
    return listed(name.substr(0, name.find('=')), kQtFlags) ? 1 : 0;
}

// The value of --timeout: a whole number of seconds within bounds.
std::optional<int> timeoutValue(std::string_view text) {
    // Digits alone are accepted, so signs, blanks and decimals are refused. Five digits at most
    // keep stoi within int; leading zeros count, so "00300" gives 300 but "000300" is refused.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int seconds = std::stoi(std::string(text));
    // 1 and 86400 are accepted, 0 and 86401 are not.
    if (seconds < 1 || seconds > CommandLineRequest::kLongestTimeoutSeconds) {
        return std::nullopt;
    }
    return seconds;
}

}  // namespace

// Stops at the first fault and returns it as BadUsage. The views point into the caller's
// arguments; what the request keeps is copied into strings.
CommandLineRequest parseCommandLine(const std::vector<std::string_view>& arguments) {
    using Action = CommandLineRequest::Action;
    constexpr std::string_view kTimeout = "--timeout";
    constexpr std::string_view kRecord = "--record";
    std::optional<std::string_view> option;
    std::optional<std::string_view> timeout;
    std::optional<std::string_view> record;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Our options with a value are taken before Qt's are looked for, so a file name that
        // starts with a dash is not mistaken for a toolkit option.
        if (arguments[i] == kRecord || arguments[i].starts_with("--record=")) {
            if (record) {
                return {Action::BadUsage, "give --record once"};
            }
            if (arguments[i] == kRecord) {
                if (i + 1 == arguments.size()) {
                    return {Action::BadUsage, "--record needs a file"};
                }
                // Whatever comes next is the file, even an option: "--record --run" names a file
                // "--run" and leaves no action, which is refused after the loop.
                record = arguments[++i];
            } else {
                // The 1 skips the "=": "--record=a.csv" is cut after nine characters and leaves
                // "a.csv".
                record = arguments[i].substr(kRecord.size() + 1);
            }
            // Catches both "--record=" and an empty next argument.
            if (record->empty()) {
                return {Action::BadUsage, "--record needs a file"};
            }
            continue;
        }
        if (arguments[i] == kTimeout || arguments[i].starts_with("--timeout=")) {
            if (timeout) {
                return {Action::BadUsage, "give --timeout once"};
            }
            if (arguments[i] == kTimeout) {
                if (i + 1 == arguments.size()) {
                    return {Action::BadUsage, "--timeout needs a number of seconds"};
                }
                timeout = arguments[++i];
            } else {
                // An empty value passes here and is refused by timeoutValue.
                timeout = arguments[i].substr(kTimeout.size() + 1);
            }
            continue;
        }
        if (const int taken = qtArguments(arguments[i]); taken > 0) {
            // The loop's own step accounts for one argument, so only the value is skipped here. If
            // the value is missing at the end, `i` passes the size and the loop still ends.
            i += static_cast<std::size_t>(taken - 1);
            continue;
        }
        if (option) {
            return {Action::BadUsage, "give one option at a time"};
        }
        // Any other argument lands here, even a word without a dash, and is refused below unless
        // it is one of the five names.
        option = arguments[i];
    }
    CommandLineRequest request;
    // With no option of ours the action stays Desktop, so Qt options alone still open the window.
    if (option) {
        const std::pair<std::string_view, Action> ours[] = {
            {"--run", Action::Run},   {"--dry-run", Action::DryRun},  {"--check", Action::Check},
            {"--help", Action::Help}, {"--version", Action::Version},
        };
        const auto known = std::find_if(std::begin(ours), std::end(ours),
                                        [&](const auto& entry) { return entry.first == *option; });
        if (known == std::end(ours)) {
            return {Action::BadUsage, "unknown option " + std::string(*option)};
        }
        request.action = known->second;
    }
    if (timeout) {
        // The action is judged before the number: "--check --timeout abc" is told about the
        // combination, not the value.
        if (request.action != Action::Run && request.action != Action::DryRun) {
            return {Action::BadUsage, "--timeout goes with --run or --dry-run"};
        }
        const std::optional<int> seconds = timeoutValue(*timeout);
        if (!seconds) {
            return {Action::BadUsage,
                    "--timeout takes a whole number of seconds from 1 to " +
                        std::to_string(CommandLineRequest::kLongestTimeoutSeconds)};
        }
        request.timeoutSeconds = *seconds;
    }
    if (record) {
        // A dry run writes no barcodes, so it has no record to name.
        if (request.action != Action::Run && request.action != Action::Check) {
            return {Action::BadUsage, "--record goes with --run or --check"};
        }
        request.recordFile = std::string(*record);
    }
    return request;
}

std::optional<int> runFromCommandLine(int argc, char** argv, std::string_view toolkitNote) {
    using Action = CommandLineRequest::Action;
    // The min keeps the range valid when argc is 0 and there is no program name to skip.
    const CommandLineRequest request =
        parseCommandLine(std::vector<std::string_view>(argv + std::min(argc, 1), argv + argc));
    // Every line goes through the console layer: UTF-16 to a Windows console, bytes elsewhere.
    std::optional<ConsoleOutput> console;
    // Lives until this function returns, so it covers the output of whichever action runs.
    if (request.action != Action::Desktop) {
        console.emplace();
    }
    switch (request.action) {
        case Action::Desktop:
            return std::nullopt;
        case Action::Run:
            return fill(FillMode::Write, request.timeoutSeconds, request.recordFile);
        case Action::DryRun:
            return fill(FillMode::DryRun, request.timeoutSeconds, std::nullopt);
        case Action::Check:
            return check(request.recordFile);
        case Action::Help:
            std::cout << usage(toolkitNote);
            return 0;
        case Action::Version:
            std::cout << "codbarras " << programVersion() << '\n';
            return 0;
        case Action::BadUsage:
            break;
    }
    // The reason and the usage go to standard error, so a script reading standard output gets
    // nothing from a bad command line.
    std::cerr << "codbarras: " << request.problem << '\n' << usage(toolkitNote);
    return 2;
}

}  // namespace codbarras
