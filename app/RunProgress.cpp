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
#include "db/Connection.h"
#include "db/Session.h"
#include "db/Table.h"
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

    void display(const QString& stage, int value, int maximum, qint64 silentSeconds) {
        if (waiter_.stopRequested()) {
            stage_->setText(cancellingText());
            cancel_->setEnabled(false);
        } else {
            stage_->setText(stage);
        }
        silence_->setVisible(silentSeconds > 0);
        if (silentSeconds > 0) {
            silence_->setText(QString::fromStdString(silentServerText(silentSeconds)));
        }
        bar_->setRange(0, maximum);
        bar_->setValue(value);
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

RunProgress::RunProgress(QWidget& window, const Connection& connection, const Session& session,
                         const Table& table, EventLoopWaiter& waiter)
    : window_(window), connection_(connection), session_(session), table_(table), waiter_(waiter) {
    sinceStart_.start();
    connect(&refreshTimer_, &QTimer::timeout, this, &RunProgress::refresh);
    refreshTimer_.start(kRefreshMilliseconds);
}

RunProgress::~RunProgress() = default;

void RunProgress::rowsToWrite(std::uint64_t count) {
    totalKnown_ = true;
    total_ = count;
}

void RunProgress::rowWritten(std::int64_t, std::optional<std::int64_t>, const std::string&) {
    ++written_;
}

QString RunProgress::stage() const {
    if (!session_.isOpen()) {
        return textFromBytes(connectingText(connection_.host()));
    }
    if (!table_.active() || !totalKnown_) {
        return QString::fromStdString(readingText(table_.rowsRead()));
    }
    return QString::fromStdString(writingText(written_, total_));
}

void RunProgress::refresh() {
    if (!box_ && sinceStart_.elapsed() < kShowAfterMilliseconds) {
        return;
    }
    if (!box_) {
        box_ = std::make_unique<ProgressBox>(window_, waiter_);
    }
    const qint64 waited = waiter_.currentWaitMilliseconds();
    const qint64 silentSeconds = waited >= kSilentAfterMilliseconds ? waited / 1000 : 0;
    // A busy bar until the count of rows to write is known.
    const bool writing = session_.isOpen() && table_.active() && totalKnown_;
    box_->display(stage(), writing ? clamped(written_) : 0, writing ? clamped(total_) : 0,
                  silentSeconds);
}

}  // namespace codbarras
