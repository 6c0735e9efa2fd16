#include "app/RunProgress.h"

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "app/ApplicationTitle.h"
#include "app/EventLoopWaiter.h"
#include "app/TextFromBytes.h"
#include "fill/PressProgress.h"
#include "fill/ShellText.h"

namespace codbarras {

namespace {

QString cancellingText() {
    return QString::fromUtf8(kCancellingText.data(),
                             static_cast<qsizetype>(kCancellingText.size()));
}

int clamped(std::uint64_t rows) {
    return static_cast<int>(std::min<std::uint64_t>(rows, INT_MAX));
}

}  // namespace

// Not modal: see app/MessageBoxes.h. Esc and Cancelar stop the run; the close button asks
// the main window to close, which stops the run the same way and then ends the program.
class ProgressBox final : public QDialog {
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

    void display(const ProgressView& view) {
        stage_->setText(textFromBytes(view.stage));
        cancel_->setEnabled(view.cancellable);
        silence_->setVisible(!view.silence.empty());
        silence_->setText(QString::fromStdString(view.silence));
        bar_->setRange(0, view.busy ? 0 : clamped(view.total));
        bar_->setValue(view.busy ? 0 : clamped(view.written));
        if (!isVisible()) {
            QDialog::show();
        }
    }

    void reject() override { cancel(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        window_.close();
    }

private:
    void cancel() {
        waiter_.requestStop();
        stage_->setText(cancellingText());
        cancel_->setEnabled(false);
    }

    QWidget& window_;
    EventLoopWaiter& waiter_;
    QLabel* stage_ = new QLabel;
    QLabel* silence_ = new QLabel;
    QProgressBar* bar_ = new QProgressBar;
    QPushButton* cancel_ = new QPushButton(QStringLiteral("Cancelar"));
};

RunProgress::RunProgress(QWidget& window, const PressProgress& model, EventLoopWaiter& waiter)
    : window_(window), model_(model), waiter_(waiter) {
    sinceStart_.start();
    connect(&refreshTimer_, &QTimer::timeout, this, &RunProgress::refresh);
    refreshTimer_.start(static_cast<int>(PressProgress::kRefresh.count()));
}

RunProgress::~RunProgress() = default;

void RunProgress::refresh() {
    const ProgressView view = model_.view(
        std::chrono::milliseconds(sinceStart_.elapsed()),
        std::chrono::milliseconds(waiter_.currentWaitMilliseconds()), waiter_.stopRequested());
    if (!view.shown) {
        return;
    }
    if (!box_) {
        box_ = std::make_unique<ProgressBox>(window_, waiter_);
    }
    box_->display(view);
}

}  // namespace codbarras
