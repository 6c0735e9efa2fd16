/*
 * Shows the state of a running press in a small dialog and carries the operator's stop back to the
 * run. The timer's refresh() reads the current wait and the stop flag from the waiter and hands
 * both to the keeper, which was given a factory for the dialog. The dialog writes its stop request
 * to that same waiter, so the next refresh already sees it.
 */
#include "app/RunProgress.h"

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

#include "app/ApplicationTitle.h"
#include "app/EventLoopWaiter.h"
#include "app/TextFromBytes.h"
#include "fill/ShellText.h"

namespace codbarras {

namespace {

QString cancellingText() {
    return QString::fromUtf8(kCancellingText.data(),
                             static_cast<qsizetype>(kCancellingText.size()));
}

}  // namespace

// Not modal: see app/MessageBoxes.h. Esc and Cancelar stop the run; the close button asks
// the main window to close, which stops the run the same way and then ends the program.
class ProgressBox final : public QDialog, public ProgressDisplay {
public:
    explicit ProgressBox(QWidget& window, EventLoopWaiter& waiter)
        : QDialog(&window), window_(window), waiter_(waiter) {
        setWindowTitle(applicationTitle());
        setWindowModality(Qt::NonModal);
        stage_->setObjectName(QStringLiteral("stage"));
        silence_->setObjectName(QStringLiteral("silence"));
        silence_->hide();
        bar_->setTextVisible(false);
        // Enter right after the press must not cancel: only a click, Space or Esc does.
        cancel_->setAutoDefault(false);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(stage_);
        layout->addWidget(silence_);
        layout->addWidget(bar_);
        layout->addWidget(cancel_, 0, Qt::AlignRight);
        setMinimumWidth(380);
        connect(cancel_, &QPushButton::clicked, this, &ProgressBox::cancel);
    }

    void display(const ProgressView& view) override {
        stage_->setText(textFromBytes(view.stage));
        cancel_->setEnabled(view.cancellable);
        silence_->setVisible(!view.silence.empty());
        silence_->setText(QString::fromStdString(view.silence));
        // The range goes first, because QProgressBar ignores a value outside the range it has at
        // that moment.
        bar_->setRange(0, view.barMaximum());
        bar_->setValue(view.barValue());
        if (!isVisible()) {
            QDialog::show();
        }
    }

    // Esc arrives here. QDialog's own reject() would hide the box, while this one leaves it up to
    // show the cancelling text.
    void reject() override { cancel(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        // Ignored, so the box stays open while the main window deals with the close request.
        event->ignore();
        window_.close();
    }

private:
    // This only asks: the run goes on until it next looks at the waiter. The text and the disabled
    // button answer the click without waiting for a refresh.
    void cancel() {
        waiter_.requestStop();
        stage_->setText(cancellingText());
        cancel_->setEnabled(false);
    }

    QWidget& window_;
    EventLoopWaiter& waiter_;
    // These start without a parent; adding them to the layout in the constructor makes them
    // children of the dialog, which deletes them.
    QLabel* stage_ = new QLabel;
    QLabel* silence_ = new QLabel;
    QProgressBar* bar_ = new QProgressBar;
    QPushButton* cancel_ = new QPushButton(QStringLiteral("Cancelar"));
};

RunProgress::RunProgress(QWidget& window, const PressProgress& model, EventLoopWaiter& waiter)
    : waiter_(waiter),
      keeper_(model, [&window, &waiter] { return std::make_unique<ProgressBox>(window, waiter); }) {
    connect(&refreshTimer_, &QTimer::timeout, this, &RunProgress::refresh);
    refreshTimer_.start(static_cast<int>(PressProgress::kRefresh.count()));
}

// The timer is the last member and so goes first, before the keeper that its ticks use.
RunProgress::~RunProgress() = default;

void RunProgress::refresh() {
    keeper_.refresh(std::chrono::milliseconds(waiter_.currentWaitMilliseconds()),
                    waiter_.stopRequested());
}

}  // namespace codbarras
