#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "fill/FillRun.h"

namespace codbarras {
class Connection;
class Session;
class Table;
}  // namespace codbarras

namespace codbarras::win {

class MessageLoopWaiter;
class ProgressBox;

// The box that shows how a press is going, from about a second after it began until its
// end: the connection to the server, the reading of table produto with the rows read so far,
// or the writes with their count, and the server's silence once a wait has lasted a few
// seconds. Its "Cancelar" (a click, Space or Esc; not Enter) stops the run at its next wait
// or row; its own close button asks the main window to close. The box goes with this object,
// before the closing box or the error box opens. One at a time.
class RunProgress final : public FillObserver {
public:
    RunProgress(HWND window, const Connection& connection, const Session& session,
                const Table& table, MessageLoopWaiter& waiter);
    ~RunProgress() override;
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    void rowsToWrite(std::uint64_t count) override;
    void rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                    const std::string& barcode) override;

    // Rows written in this press so far.
    std::uint64_t rowsWritten() const { return written_; }
    // True once the table is read and the writes began: from then on the run waits on the
    // server for UPDATEs only.
    bool writesBegan() const { return totalKnown_; }

    static constexpr int kShowAfterMilliseconds = 1000;
    static constexpr int kRefreshMilliseconds = 100;
    static constexpr int kSilentAfterMilliseconds = 5000;

private:
    static void CALLBACK timerFired(HWND, UINT, UINT_PTR, DWORD);
    void refresh();
    std::string stage() const;

    HWND window_;
    const Connection& connection_;
    const Session& session_;
    const Table& table_;
    MessageLoopWaiter& waiter_;
    bool totalKnown_ = false;
    std::uint64_t total_ = 0;
    std::uint64_t written_ = 0;
    std::chrono::steady_clock::time_point started_;
    UINT_PTR timer_ = 0;
    std::unique_ptr<ProgressBox> box_;
};

}  // namespace codbarras::win
