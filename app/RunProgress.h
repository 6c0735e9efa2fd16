#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>

#include "fill/FillRun.h"

class QWidget;

namespace codbarras {

class Connection;
class EventLoopWaiter;
class ProgressBox;
class Session;
class Table;

// The box that shows how a press is going, from about a second after it began until its
// end, whatever the program is waiting for: the connection to the server, the reading of
// table produto with the rows read so far, or the writes, with their count. When the server
// has not answered one wait for a few seconds it says so, with the time. Its "Cancelar"
// stops the run at its next wait or row; its own close button asks the main window to close.
// The box goes with this object, before the closing box or the error box opens.
class RunProgress final : public QObject, public FillObserver {
public:
    RunProgress(QWidget& window, const Connection& connection, const Session& session,
                const Table& table, EventLoopWaiter& waiter);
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

    // When the box opens, how often it is brought up to date, and after how long a wait it
    // says the server is silent.
    static constexpr int kShowAfterMilliseconds = 1000;
    static constexpr int kRefreshMilliseconds = 100;
    static constexpr int kSilentAfterMilliseconds = 5000;

private:
    void refresh();
    QString stage() const;

    QWidget& window_;
    const Connection& connection_;
    const Session& session_;
    const Table& table_;
    EventLoopWaiter& waiter_;
    bool totalKnown_ = false;
    std::uint64_t total_ = 0;
    std::uint64_t written_ = 0;
    QElapsedTimer sinceStart_;
    QTimer refreshTimer_;
    std::unique_ptr<ProgressBox> box_;
};

}  // namespace codbarras
