#pragma once

#include <QElapsedTimer>

#include <cstdint>
#include <memory>

#include "fill/FillRun.h"

class QProgressDialog;
class QWidget;

namespace codbarras {

// Shows how far a long run has come: a modal box with the rows written out of the rows to
// write, opened once the run has lasted long enough to be noticed. Meanwhile the windows keep
// being painted, but take no input, and the run cannot be cancelled. The box goes with this
// object, before the closing box or the error box opens.
class RunProgress final : public FillObserver {
public:
    explicit RunProgress(QWidget* window);
    ~RunProgress() override;
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    void rowsToWrite(std::uint64_t count) override;
    void rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                    const std::string& barcode) override;

    // How long a run writes before the box opens, and how often it is brought up to date.
    static constexpr int kShowAfterMilliseconds = 800;
    static constexpr int kRefreshMilliseconds = 200;

private:
    void refresh();

    QWidget* window_;
    std::uint64_t total_ = 0;
    std::uint64_t written_ = 0;
    QElapsedTimer sinceStart_;
    QElapsedTimer sinceRefresh_;
    std::unique_ptr<QProgressDialog> box_;
};

}  // namespace codbarras
