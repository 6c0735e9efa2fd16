#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fill/FillRun.h"

namespace codbarras {

class Connection;
class Session;
class Table;

// What the progress box shows at one moment of a press. Texts are UTF-8, with the host's bytes
// as the settings file gave them.
struct ProgressView {
    bool shown = false;
    std::string stage;    // what the press waits for
    std::string silence;  // how long the server has been silent; empty while it is not
    bool busy = true;     // a busy bar: the count of rows to write is not known yet
    std::uint64_t written = 0;
    std::uint64_t total = 0;
    bool cancellable = true;  // false once a stop was asked for

    // The bar as both toolkits take it: 0 to barMaximum(), where a range of 0 to 0 is a busy
    // bar; counts beyond an int stop at its largest.
    int barMaximum() const;
    int barValue() const;
};

// The progress box's rules, one set for every window: it shows about a second after the press
// began, is brought up to date every tenth of a second, and says the server is silent once one
// wait has lasted five seconds. Its stage follows the press: the connection to the host, the
// rows read of table produto, then the writes with their count.
class PressProgress final : public FillObserver {
public:
    static constexpr std::chrono::milliseconds kShowAfter{1000};
    static constexpr std::chrono::milliseconds kRefresh{100};
    static constexpr std::chrono::milliseconds kSilentAfter{5000};

    PressProgress(const Connection& connection, const Session& session, const Table& table);

    void rowsToWrite(std::uint64_t count) override;
    void rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                    const std::string& barcode, const OtherValues& others) override;

    // The box `elapsed` after the press began, while the current wait on the server has lasted
    // `waited`; `stopping` once Cancelar or a close request asked the press to stop.
    ProgressView view(std::chrono::milliseconds elapsed, std::chrono::milliseconds waited,
                      bool stopping) const;

private:
    const Connection& connection_;
    const Session& session_;
    const Table& table_;
    std::optional<std::uint64_t> total_;
    std::uint64_t written_ = 0;
};

// A window's progress box as its shell makes it: it shows one view at a time.
class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    virtual void display(const ProgressView& view) = 0;
};

// One press's progress box, kept the same way by every window: the press's clock starts here,
// and at every tick of the window's timer refresh() asks the model what to show, makes the
// window's box (`makeBox`) the first time there is something, and has it show the view. The
// box goes with this object.
class ProgressBoxKeeper final {
public:
    using Clock = std::chrono::steady_clock;
    using MakeBox = std::function<std::unique_ptr<ProgressDisplay>()>;

    ProgressBoxKeeper(const PressProgress& model, MakeBox makeBox,
                      Clock::time_point started = Clock::now());

    // `waited`: how long the current wait on the server has lasted; `stopping`: a stop was
    // asked for.
    void refresh(std::chrono::milliseconds waited, bool stopping);

private:
    const PressProgress& model_;
    MakeBox makeBox_;
    Clock::time_point started_;
    std::unique_ptr<ProgressDisplay> box_;
};

}  // namespace codbarras
