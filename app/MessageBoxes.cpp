#include "app/MessageBoxes.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/ApplicationTitle.h"
#include "app/TextFromBytes.h"

namespace codbarras {

namespace {

MessageBoxObserver& observer() {
    static MessageBoxObserver installed;
    return installed;
}

void run(QMessageBox& box) {
    if (observer()) {
        observer()(box);
    }
    box.exec();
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

void showErrorBox(const std::string& message) {
    QMessageBox box(QMessageBox::Critical, applicationTitle(), textFromBytes(withFullStop(message)),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    run(box);
}

std::string withFullStop(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        message += '.';
    }
    return message;
}

std::string messageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void runShowingErrors(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        showErrorBox(messageOf(std::current_exception()));
    }
}

}  // namespace codbarras
