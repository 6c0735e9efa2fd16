#include "app/MessageBoxes.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <vector>

#include "app/ApplicationTitle.h"

namespace codbarras {

namespace {

MessageBoxObserver& observer() {
    static MessageBoxObserver installed;
    return installed;
}

std::vector<QPointer<QMessageBox>>& openBoxes() {
    static std::vector<QPointer<QMessageBox>> boxes;
    return boxes;
}

// Shows the box without modality and waits in a loop of its own until it is answered.
void run(QMessageBox& box) {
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

void showErrorBox(const QString& message) {
    QMessageBox box(QMessageBox::Critical, applicationTitle(), withFullStop(message),
                    QMessageBox::Ok);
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

QWidget* openBox() {
    return openBoxes().empty() ? nullptr : openBoxes().back().data();
}

QString withFullStop(QString message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') {
        message += QLatin1Char('.');
    }
    return message;
}

QString messageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace codbarras
