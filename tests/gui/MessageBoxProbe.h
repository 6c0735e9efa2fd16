#pragma once

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

#include "app/MessageBoxes.h"

namespace codbarras::testing {

// What a test saw of one message box.
struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QStringList buttons;
    QMessageBox::StandardButtons standardButtons;
    bool modal;
    Qt::TextFormat format;
};

// Watches every box the program opens: records it, then answers it with `answer` (by
// default Esc) once its event loop runs, so no test waits on a modal box.
class MessageBoxProbe {
public:
    using Answer = std::function<void(QMessageBox&)>;

    explicit MessageBoxProbe(Answer answer = nullptr) : answer_(std::move(answer)) {
        setMessageBoxObserver([this](QMessageBox& box) {
            QStringList buttons;
            for (QAbstractButton* button : box.buttons()) {
                buttons << button->text();
            }
            seen.push_back({box.windowTitle(), box.text(), box.icon(), buttons,
                            box.standardButtons(), box.isModal(), box.textFormat()});
            QPointer<QMessageBox> open(&box);
            QTimer::singleShot(0, &box, [this, open] {
                if (open) {
                    answer_ ? answer_(*open) : open->reject();
                }
            });
        });
    }
    ~MessageBoxProbe() { setMessageBoxObserver(nullptr); }

    std::vector<SeenBox> seen;

private:
    Answer answer_;
};

}  // namespace codbarras::testing
