/*
 * Turns the command line into one action and an exit code. runFromCommandLine accepts at most one
 * option; help, version and usage errors are answered on the spot, while the two run options go to
 * fill. That connects, calls fillBarcodes with the observer that suits the mode, and turns a
 * summary or an exception into text and 0 or 1. An empty result means that no option was given and
 * the window is wanted.
 */
#include "app/CommandLine.h"

#include <iostream>
#include <string_view>

#include <QString>

#include "app/InterruptibleWaiter.h"
#include "app/MessageBoxes.h"
#include "fill/FillRun.h"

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
    "Exit codes: 0 done, 1 the run failed (the reason is on standard error), 2 bad usage.\n";

// Lists each row as the run reaches it.
class DryRunListing final : public FillObserver {
public:
    void rowsToWrite(std::uint64_t) override { std::cout << "Codigo\tFilial\tCodigoBarra\n"; }
    void rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                    const std::string& barcode) override {
        // A row with code 42 and a NULL branch is listed as 42, NULL and its barcode, parted by
        // tabs.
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
    // SIGTERM and SIGINT stop the run at once, with nothing half-written.
    InterruptibleWaiter waiter;
    // Declared after the waiter and so destroyed before it: the waiter is still installed while
    // the connection and its fields go.
    FillComponents components;
    DryRunListing listing;
    WrittenCount count;
    try {
        connectWithSettingsFile(components.database);
        // The cast gives both choices one pointer type. A dry run never reaches count, so its zero
        // is still right if that run is interrupted.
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
        // Zero also covers a run that found nothing to write or passed over negative codes; the
        // text tells them apart.
        return 0;
    } catch (const Cancelled&) {
        // Rows already listed go out ahead of the error line.
        std::cout.flush();
        // The next run can go on because a written row no longer holds the placeholder, and
        // fillBarcodes passes it over.
        std::cerr << "codbarras: interrupted; " << count.written
                  << " barcodes written, the next run goes on\n";
        return 1;
    } catch (...) {
        std::cout.flush();
        std::cerr << withFullStop(messageOf(std::current_exception())).toStdString() << '\n';
        return 1;
    }
}

}  // namespace

std::optional<int> runFromCommandLine(int argc, char** argv) {
    std::optional<std::string_view> option;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // A single dash belongs to the window toolkit (-platform, -style, ...).
        if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-') {
            continue;
        }
        // Any second option is refused, even the same one twice, before anything has run.
        if (option) {
            std::cerr << "codbarras: give one option at a time\n" << kUsage;
            return 2;
        }
        // A word without dashes, an empty argument or a lone "-" is kept here too, and ends below
        // as an unknown option.
        option = argument;
    }
    if (!option) {
        return std::nullopt;
    }
    if (*option == "--run") {
        return fill(FillMode::Write);
    }
    if (*option == "--dry-run") {
        return fill(FillMode::DryRun);
    }
    if (*option == "--help") {
        std::cout << kUsage;
        return 0;
    }
    if (*option == "--version") {
        std::cout << "codbarras " << CODBARRAS_VERSION << '\n';
        return 0;
    }
    std::cerr << "codbarras: unknown option " << *option << '\n' << kUsage;
    return 2;
}

}  // namespace codbarras
