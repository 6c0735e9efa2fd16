#include "headless/CommandLine.h"

#include <algorithm>
#include <iostream>
#include <span>
#include <string_view>
#include <utility>

#include "fill/FailureText.h"
#include "fill/FillRun.h"
#include "headless/InterruptibleWaiter.h"
#include "osutils/Console.h"

namespace codbarras {

namespace {

constexpr std::string_view kUsage =
    "Usage: codbarras [--run | --dry-run | --help | --version]\n"
    "\n"
    "Gives every product of table produto whose CodigoBarra is 0000000000000 its own\n"
    "EAN-13 barcode. The connection settings come from quintrel.txt in the current\n"
    "directory: database, host, login and password, one a line.\n"
    "\n"
    "Without an option the program opens its window.\n"
    "  --run      one fill run without a window; prints the closing text\n"
    "  --dry-run  lists the barcodes a run would write (code, branch, barcode), writes nothing\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "\n"
    "The window toolkit's own options (-platform offscreen, -style Fusion, -display :1, ...)\n"
    "are passed to Qt.\n"
    "\n"
    "Exit codes: 0 done, 1 the run failed (the reason is on standard error), 2 bad usage.\n";

// Lists each row as the run reaches it.
class DryRunListing final : public FillObserver {
public:
    void rowsToWrite(std::uint64_t) override { std::cout << "Codigo\tFilial\tCodigoBarra\n"; }
    void rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                    const std::string& barcode) override {
        std::cout << codigo << '\t' << (filial ? std::to_string(*filial) : "NULL") << '\t'
                  << barcode << '\n';
    }
};

// Counts the rows written, for the line an interrupted run leaves.
class WrittenCount final : public FillObserver {
public:
    void rowsToWrite(std::uint64_t) override {}
    void rowWritten(std::int64_t, std::optional<std::int64_t>, const std::string&) override {
        ++written;
    }
    std::uint64_t written = 0;
};

int fill(FillMode mode) {
    // SIGTERM and SIGINT (Ctrl+C on Windows) stop the run at once, with nothing half-written.
    InterruptibleWaiter waiter;
    const ConsoleOutput console;
    DatabaseComponents components;
    DryRunListing listing;
    WrittenCount count;
    try {
        connectWithSettingsFile(components.connection);
        const FillSummary summary = fillBarcodes(
            components.produto, components.codigo, components.filial, components.codigoBarra, mode,
            mode == FillMode::DryRun ? static_cast<FillObserver*>(&listing) : &count);
        if (mode == FillMode::DryRun) {
            std::cout << "Produtos que receberiam código de barras: " << summary.written << '\n';
            if (const std::string notice = negativeCodesNotice(summary); !notice.empty()) {
                std::cout << notice << '\n';
            }
        } else {
            std::cout << closingMessage(summary) << '\n';
        }
        return 0;
    } catch (const Cancelled&) {
        std::cout.flush();
        std::cerr << "codbarras: interrupted; " << count.written
                  << " barcodes written, the next run goes on\n";
        return 1;
    } catch (...) {
        std::cout.flush();
        // The message's bytes as they came: a terminal or a log shows them its own way.
        std::cerr << withFullStop(messageOf(std::current_exception())) << '\n';
        return 1;
    }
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
    if (argument.size() < 2 || argument[0] != '-' || argument == "--") {
        return 0;
    }
    const bool doubleDash = argument[1] == '-';
    const std::string_view name = argument.substr(doubleDash ? 2 : 1);
    if (listed(name, kQtOptionsWithValue)) {
        return 2;
    }
    if (!doubleDash) {
        return 1;  // every single-dash argument is the toolkit's, known to us or not
    }
    return listed(name.substr(0, name.find('=')), kQtFlags) ? 1 : 0;
}

}  // namespace

CommandLineRequest parseCommandLine(const std::vector<std::string_view>& arguments) {
    using Action = CommandLineRequest::Action;
    std::optional<std::string_view> option;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (const int taken = qtArguments(arguments[i]); taken > 0) {
            i += static_cast<std::size_t>(taken - 1);
            continue;
        }
        if (option) {
            return {Action::BadUsage, "give one option at a time"};
        }
        option = arguments[i];
    }
    if (!option) {
        return {Action::Desktop, {}};
    }
    const std::pair<std::string_view, Action> ours[] = {
        {"--run", Action::Run},
        {"--dry-run", Action::DryRun},
        {"--help", Action::Help},
        {"--version", Action::Version},
    };
    for (const auto& [name, action] : ours) {
        if (*option == name) {
            return {action, {}};
        }
    }
    return {Action::BadUsage, "unknown option " + std::string(*option)};
}

std::optional<int> runFromCommandLine(int argc, char** argv) {
    using Action = CommandLineRequest::Action;
    const CommandLineRequest request =
        parseCommandLine(std::vector<std::string_view>(argv + std::min(argc, 1), argv + argc));
    switch (request.action) {
        case Action::Desktop:
            return std::nullopt;
        case Action::Run:
            return fill(FillMode::Write);
        case Action::DryRun:
            return fill(FillMode::DryRun);
        case Action::Help:
            std::cout << kUsage;
            return 0;
        case Action::Version:
            std::cout << "codbarras " << CODBARRAS_VERSION << '\n';
            return 0;
        case Action::BadUsage:
            break;
    }
    std::cerr << "codbarras: " << request.problem << '\n' << kUsage;
    return 2;
}

}  // namespace codbarras
