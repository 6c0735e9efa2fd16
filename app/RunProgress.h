#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>

class QWidget;

namespace codbarras {

class EventLoopWaiter;
class PressProgress;
class ProgressBox;

// The progress box of the Qt window: it shows what the press's progress model says (see
// fill/PressProgress.h), brought up to date by a timer while the press runs. Its "Cancelar"
// stops the run at its next wait or row; its own close button asks the main window to close.
// The box goes with this object, before the closing box or the error box opens.
class RunProgress final : public QObject {
public:
    RunProgress(QWidget& window, const PressProgress& model, EventLoopWaiter& waiter);
    ~RunProgress() override;
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

private:
    void refresh();

    QWidget& window_;
    const PressProgress& model_;
    EventLoopWaiter& waiter_;
    QElapsedTimer sinceStart_;
    QTimer refreshTimer_;
    std::unique_ptr<ProgressBox> box_;
};

}  // namespace codbarras
