#pragma once

#include <QObject>
#include <QTimer>

#include "fill/PressProgress.h"

class QWidget;

namespace codbarras {

class EventLoopWaiter;

// The progress box of the Qt window: it shows what the press's progress model says, when it
// says (fill/PressProgress.h), brought up to date by a timer while the press runs. Its "Cancelar"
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

    EventLoopWaiter& waiter_;
    ProgressBoxKeeper keeper_;
    QTimer refreshTimer_;
};

}  // namespace codbarras
