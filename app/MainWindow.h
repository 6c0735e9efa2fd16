#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "app/Button.h"
#include "app/EventLoopWaiter.h"
#include "fill/DatabaseComponents.h"

// The main window: one button "Ok" and the database components it works with.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The outer place and size of the window at its first showing, on a screen whose area
    // free for windows is `available` (the primary screen's): 544 x 375 where that fits,
    // else no larger than the area, centred in it.
    static QRect firstShowGeometry(const QRect& available);

    // One fill run: the settings file, the connection, the walk over table produto, "Acabou".
    // A run stopped by Cancelar ends with a box that counts the rows written; one stopped by
    // a close request ends without a box.
    void runFill();

    // The box of a run stopped by Cancelar. `maybeMore`: rows that the UPDATEs in flight when
    // the run stopped may still write, as the server may or may not carry them out.
    static QString interruptedMessage(std::uint64_t rowsWritten, std::uint64_t maybeMore);

    // True from a press until its last box is answered.
    bool busy() const { return busy_; }

    codbarras::Button* const okButton;
    codbarras::DatabaseComponents components;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    // A close request is always carried out. During a press it stops the run (as Cancelar
    // does) and ends any open box; the window closes once the press has unwound.
    void closeEvent(QCloseEvent* event) override;

private:
    // True once the outer size has been fitted to the window manager's frame.
    bool fitOuterSize();

    void press();

    bool shownBefore_ = false;
    QElapsedTimer sinceFirstShow_;
    // The database layer waits on the server through this during a press.
    codbarras::EventLoopWaiter waiter_;
    bool busy_ = false;
    bool quitRequested_ = false;
};
