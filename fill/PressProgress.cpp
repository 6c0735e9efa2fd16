/*
 * Turns the running counts of a press into a snapshot for the progress box, and creates and feeds
 * that box. The fill reports through rowsToWrite() and rowWritten(), view() joins those counts
 * with the state of the session and the table, and refresh() hands the result to the window's box.
 * The model holds references, so the connection, session and table must outlive it.
 */
#include "fill/PressProgress.h"

#include <algorithm>
#include <climits>

#include "db/Connection.h"
#include "db/Session.h"
#include "db/Table.h"
#include "fill/ShellText.h"

namespace codbarras {

namespace {

int clamped(std::uint64_t rows) {
    // The minimum is taken in 64 bits, before the cast: 3,000,000,000 rows give INT_MAX, not a
    // negative number.
    return static_cast<int>(std::min<std::uint64_t>(rows, INT_MAX));
}

}  // namespace

int ProgressView::barMaximum() const {
    return busy ? 0 : clamped(total);
}

int ProgressView::barValue() const {
    return busy ? 0 : clamped(written);
}

PressProgress::PressProgress(const Connection& connection, const Session& session,
                             const Table& table)
    : connection_(connection), session_(session), table_(table) {}

void PressProgress::rowsToWrite(std::uint64_t count) {
    total_ = count;
}

void PressProgress::rowWritten(std::int64_t, std::optional<std::int64_t>, const std::string&,
                               const OtherValues&) {
    ++written_;
}

ProgressView PressProgress::view(std::chrono::milliseconds elapsed,
                                 std::chrono::milliseconds waited, bool stopping) const {
    ProgressView view;
    view.shown = elapsed >= kShowAfter;
    // total_ is not reset once set, so the session and the table are asked too: when either
    // closes, the bar turns busy again.
    const bool writing = session_.isOpen() && table_.active() && total_.has_value();
    if (stopping) {
        view.stage = kCancellingText;
        view.cancellable = false;
    } else if (!session_.isOpen()) {
        view.stage = connectingText(connection_.host());
    } else if (!writing) {
        view.stage = readingText(table_.rowsRead());
    } else {
        view.stage = writingText(written_, *total_);
    }
    if (waited >= kSilentAfter) {
        view.silence =
            silentServerText(std::chrono::duration_cast<std::chrono::seconds>(waited).count());
    }
    view.busy = !writing;
    view.written = written_;
    view.total = total_.value_or(0);
    return view;
}

ProgressBoxKeeper::ProgressBoxKeeper(const PressProgress& model, MakeBox makeBox,
                                     Clock::time_point started)
    : model_(model), makeBox_(std::move(makeBox)), started_(started) {}

void ProgressBoxKeeper::refresh(std::chrono::milliseconds waited, bool stopping) {
    const ProgressView view =
        model_.view(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_),
                    waited, stopping);
    if (!view.shown) {
        return;
    }
    if (!box_) {
        // A press that ends before kShowAfter gets no box at all.
        box_ = makeBox_();
    }
    box_->display(view);
}

}  // namespace codbarras
