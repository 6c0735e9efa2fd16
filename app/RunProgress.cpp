#include "app/RunProgress.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QProgressBar>
#include <QProgressDialog>

#include <algorithm>
#include <climits>

#include "app/ApplicationTitle.h"

namespace codbarras {

namespace {

// A progress box that the operator cannot close: the run goes on regardless.
class ProgressBox final : public QProgressDialog {
public:
    using QProgressDialog::QProgressDialog;

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
    void keyPressEvent(QKeyEvent*) override {}
};

int clamped(std::uint64_t rows) {
    return static_cast<int>(std::min<std::uint64_t>(rows, INT_MAX));
}

}  // namespace

RunProgress::RunProgress(QWidget* window) : window_(window) {}

RunProgress::~RunProgress() = default;

void RunProgress::rowsToWrite(std::uint64_t count) {
    total_ = count;
    sinceStart_.start();
    sinceRefresh_.start();
}

void RunProgress::rowWritten(std::int64_t, std::optional<std::int64_t>, const std::string&) {
    ++written_;
    if (sinceRefresh_.elapsed() >= kRefreshMilliseconds) {
        refresh();
        sinceRefresh_.restart();
    }
}

void RunProgress::refresh() {
    if (!box_) {
        if (sinceStart_.elapsed() < kShowAfterMilliseconds) {
            return;
        }
        box_ = std::make_unique<ProgressBox>(
            window_, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        box_->setWindowTitle(applicationTitle());
        box_->setCancelButton(nullptr);
        box_->setWindowModality(Qt::ApplicationModal);
        box_->setAutoReset(false);
        box_->setAutoClose(false);
        box_->setMinimumDuration(0);
        // The count is drawn by the bar itself: a label that changed at every refresh would
        // lay the box out anew each time.
        box_->setLabelText(QString::fromUtf8("Gravando códigos de barras"));
        auto* bar = new QProgressBar;
        bar->setFormat(QString::fromUtf8("%v de %m"));
        box_->setBar(bar);
        box_->setRange(0, clamped(total_));
        box_->show();
    }
    box_->setValue(clamped(written_));
    // Paint and handle the window system; input waits until the run is over.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace codbarras
