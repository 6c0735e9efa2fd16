#pragma once

#include <QObject>

class QWidget;

namespace codbarras {

// While a press is busy (its run and its boxes), the main window is kept as a modal box in
// front of it would keep it: the keys, clicks and wheel turns given to it are dropped, and
// when the window is activated the box in front is activated instead. Unlike Qt's modality,
// which drops them, close requests still reach the window; and the session's request to end
// the program becomes a close request of the window, so it is carried out the same way.
class WindowBlock final : public QObject {
public:
    explicit WindowBlock(QWidget& window);
    ~WindowBlock() override;
    WindowBlock(const WindowBlock&) = delete;
    WindowBlock& operator=(const WindowBlock&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool belongsToWindow(QObject* watched) const;
    void activateBoxInFront();

    QWidget& window_;
};

}  // namespace codbarras
