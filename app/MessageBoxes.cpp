#include "app/MessageBoxes.h"

#include <algorithm>

#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <vector>

#include "app/ApplicationTitle.h"
#include "app/TextFromBytes.h"

namespace codbarras {

namespace {

MessageBoxObserver& observer() {
    static MessageBoxObserver installed;
    return installed;
}

// A window manager draws the caption in the frame, beside its icon and buttons. QMessageBox
// sizes itself for its text only, which would cut the caption of a box with a short text
// such as "Acabou" to "..". So the text's label is widened until the box holds the caption
// in a bold title font and room for the icon and three buttons.
void makeRoomForTheCaption(QMessageBox& box) {
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    titleFont.setBold(true);
    const QFontMetrics title(titleFont);
    const int frameAllowance = 10 * title.height();
    const int screenWidth = box.screen()->availableGeometry().width();
    const int needed =
        std::min(title.horizontalAdvance(box.windowTitle()) + frameAllowance, screenWidth);
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label == nullptr || box.layout() == nullptr) {
        return;
    }
    box.layout()->activate();
    const int width = box.layout()->totalMinimumSize().width();
    if (width < needed) {
        label->setMinimumWidth(label->minimumSizeHint().width() + needed - width);
    }
}

std::vector<QPointer<QMessageBox>>& openBoxes() {
    static std::vector<QPointer<QMessageBox>> boxes;
    return boxes;
}

// Shows the box without modality and waits in a loop of its own until it is answered.
void run(QMessageBox& box) {
    makeRoomForTheCaption(box);
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    bool answered = false;
    QObject::connect(&box, &QDialog::finished, &loop, [&] {
        answered = true;
        loop.quit();
    });
    if (observer()) {
        observer()(box);
    }
    if (answered) {
        return;  // the observer answered it before it opened
    }
    openBoxes().emplace_back(&box);
    box.show();
    loop.exec();
    std::erase_if(openBoxes(), [&](const QPointer<QMessageBox>& open) {
        return open == nullptr || open == &box;
    });
}

}  // namespace

void setMessageBoxObserver(MessageBoxObserver newObserver) {
    observer() = std::move(newObserver);
}

void showMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text);
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QStringLiteral("&Ok"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    run(box);
}

void showErrorBox(const std::string& message, const std::string& notice) {
    QString text = textFromBytes(withFullStop(message));
    if (!notice.empty()) {
        text += QChar(u'\n') + QString::fromUtf8(notice.data(), qsizetype(notice.size()));
    }
    QMessageBox box(QMessageBox::Critical, applicationTitle(), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    run(box);
}

void closeOpenBoxes() {
    // A copy: ending a box takes it off the list.
    const auto boxes = openBoxes();
    for (const QPointer<QMessageBox>& box : boxes) {
        if (box != nullptr) {
            box->done(QDialog::Rejected);
        }
    }
}

}  // namespace codbarras
