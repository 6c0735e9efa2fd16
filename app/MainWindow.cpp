#include "app/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/MessageBoxes.h"
#include "app/RunProgress.h"
#include "app/TextFromBytes.h"
#include "app/WindowBlock.h"
#include "db/BusyIndicator.h"
#include "db/ServerWait.h"
#include "fill/FillRun.h"
#include "fill/Press.h"
#include "fill/PressProgress.h"
#include "fill/ShellText.h"

namespace {

const QSize kOuterSize(544, 375);

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent), okButton(new codbarras::Button(QStringLiteral("Ok"))) {
    setWindowTitle(
        QStringLiteral("Atualização da tabela produto no campo Código de Barras (MySql)"));

    QFont windowFont = font();
    windowFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Sans Serif")});
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPointSize(8);
    setFont(windowFont);

    // The client area scrolls when it is smaller than the button's right and bottom edges;
    // the button keeps its place from the top-left corner.
    auto* clientArea = new QWidget;
    clientArea->setMinimumSize(307, 185);
    okButton->setParent(clientArea);
    okButton->setGeometry(232, 160, 75, 25);
    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setWidgetResizable(true);
    scroller->setWidget(clientArea);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroller);

    const QRect outer = firstShowGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    resize(outer.size());
    move(outer.topLeft());
    okButton->setFocus();

    connect(okButton, &QPushButton::clicked, this, &MainWindow::press);
}

MainWindow::~MainWindow() = default;

QRect MainWindow::firstShowGeometry(const QRect& available) {
    const QSize size = kOuterSize.boundedTo(available.size());
    return QRect(available.topLeft() + QPoint((available.width() - size.width()) / 2,
                                              (available.height() - size.height()) / 2),
                 size);
}

void MainWindow::runFill() {
    codbarras::PressOutcome outcome;
    {
        // The wait cursor stays up from the connection to the last UPDATE, rather than coming
        // and going around each statement, which a long run would pay for on every row. It is
        // back to the operator's own before either box opens, and so is the progress box gone.
        codbarras::BusyScope busy;
        codbarras::PressProgress model(components.connection, components.session,
                                       components.produto);
        const codbarras::RunProgress progress(*this, model, waiter_);
        outcome = codbarras::runPress(components, codbarras::FillMode::Write, &model);
    }
    if (quitRequested_) {
        return;
    }
    // A record that could not be written, or went to a sibling file, is said below the closing
    // words.
    const std::string notice = codbarras::recordNotice(outcome);
    const QString noticeLine =
        notice.empty() ? QString() : QChar(u'\n') + QString::fromUtf8(notice.c_str());
    switch (outcome.ending) {
        case codbarras::PressOutcome::Ending::Done:
            codbarras::showMessage(
                codbarras::textFromBytes(codbarras::closingMessage(outcome.summary)) + noticeLine);
            break;
        case codbarras::PressOutcome::Ending::Interrupted:
            codbarras::showMessage(interruptedMessage(outcome.summary.written, outcome.maybeMore) +
                                   noticeLine);
            break;
        case codbarras::PressOutcome::Ending::Failed:
            codbarras::showErrorBox(outcome.message, notice);
            break;
    }
}

QString MainWindow::interruptedMessage(std::uint64_t rowsWritten, std::uint64_t maybeMore) {
    return QString::fromStdString(codbarras::interruptedMessage(rowsWritten, maybeMore));
}

namespace {

// The waiter the database layer uses while a press runs; the plain one before and after.
class InstalledWaiter {
public:
    explicit InstalledWaiter(codbarras::ServerWaiter& waiter) {
        codbarras::setServerWaiter(&waiter);
    }
    ~InstalledWaiter() { codbarras::setServerWaiter(nullptr); }
    InstalledWaiter(const InstalledWaiter&) = delete;
    InstalledWaiter& operator=(const InstalledWaiter&) = delete;
};

// The Ok button disabled for a scope; enabled again after, with the focus it had.
class ButtonOff {
public:
    explicit ButtonOff(QPushButton& button)
        : button_(button), hadFocus_(button.window()->focusWidget() == &button) {
        button_.setEnabled(false);
    }
    ~ButtonOff() {
        button_.setEnabled(true);
        if (hadFocus_) {
            button_.setFocus();
        }
    }
    ButtonOff(const ButtonOff&) = delete;
    ButtonOff& operator=(const ButtonOff&) = delete;

private:
    QPushButton& button_;
    bool hadFocus_;
};

}  // namespace

void MainWindow::press() {
    // Input is kept from the window during a press; this holds for a click made from code.
    if (busy_) {
        return;
    }
    {
        busy_ = true;
        waiter_.reset();
        // The button shows that a press is under way; the window itself stays enabled, as a
        // disabled window ignores its close button on some desktops.
        const ButtonOff buttonOff(*okButton);
        const codbarras::WindowBlock block(*this);
        const InstalledWaiter installed(waiter_);
        try {
            runFill();
        } catch (...) {
            // A failure is shown and the window stays usable; nothing escapes into the event
            // loop. After a close request nothing more is shown.
            if (!quitRequested_) {
                codbarras::showErrorBox(codbarras::messageOf(std::current_exception()));
            }
        }
        busy_ = false;
    }
    if (quitRequested_) {
        close();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (busy_) {
        quitRequested_ = true;
        waiter_.requestStopNow();
        codbarras::closeOpenBoxes();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownBefore_) {
        shownBefore_ = true;
        sinceFirstShow_.start();
        QTimer::singleShot(0, this, &MainWindow::fitOuterSize);
    }
}

// The window manager draws its frame some time after the window is mapped, and moves the
// window when it does: the first such move fits the outer size.
bool MainWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    const bool placing = sinceFirstShow_.isValid() && sinceFirstShow_.elapsed() < 2000;
    if (placing && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        if (fitOuterSize()) {
            sinceFirstShow_.invalidate();
        }
    }
    return handled;
}

// The stored size is the outer size: where a frame is drawn, the client area gives way to it.
bool MainWindow::fitOuterSize() {
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.width() <= 0 && frame.height() <= 0) {
        return false;
    }
    sinceFirstShow_.invalidate();
    const QRect outer = firstShowGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    resize(outer.size() - frame);
    move(outer.topLeft());
    return true;
}
