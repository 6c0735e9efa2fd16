#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace codbarras::testing {

// What the progress box of a window shows now; nothing when it is not up.
struct ProgressView {
    bool shown = false;
    QString stage;
    QString silence;  // empty while the server answers
    QPushButton* cancel = nullptr;
    QDialog* box = nullptr;
};

inline ProgressView progressOf(QWidget& window) {
    for (QDialog* box : window.findChildren<QDialog*>()) {
        auto* stage = box->findChild<QLabel*>(QStringLiteral("stage"));
        if (stage == nullptr || !box->isVisible()) {
            continue;
        }
        auto* silence = box->findChild<QLabel*>(QStringLiteral("silence"));
        ProgressView view;
        view.shown = true;
        view.stage = stage->text();
        view.silence = silence != nullptr && silence->isVisible() ? silence->text() : QString();
        view.box = box;
        for (QPushButton* button : box->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Cancelar")) {
                view.cancel = button;
            }
        }
        return view;
    }
    return {};
}

// Looks at the window every few milliseconds while a press runs (the timer fires only while
// the run lets the event loop turn) and records the longest gap between two looks.
class RunWatcher {
public:
    using Look = std::function<void(const ProgressView&)>;

    explicit RunWatcher(QWidget& window, Look look = nullptr) : window_(window) {
        look_ = std::move(look);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longestGap_ = std::max(longestGap_, sinceLook_.restart());
            const ProgressView view = progressOf(window_);
            if (view.shown && firstShownAt_ < 0) {
                firstShownAt_ = sincePress_.elapsed();
            }
            if (look_) {
                look_(view);
            }
        });
    }

    // Call just before the press.
    void start() {
        sincePress_.start();
        sinceLook_.start();
        timer_.start(10);
    }
    void stop() { timer_.stop(); }

    qint64 sincePress() const { return sincePress_.elapsed(); }
    // When the progress box was first seen, from the press; -1 if never.
    qint64 firstShownAt() const { return firstShownAt_; }
    qint64 longestGap() const { return longestGap_; }

private:
    QWidget& window_;
    Look look_;
    QTimer timer_;
    QElapsedTimer sincePress_;
    QElapsedTimer sinceLook_;
    qint64 firstShownAt_ = -1;
    qint64 longestGap_ = 0;
};

}  // namespace codbarras::testing
