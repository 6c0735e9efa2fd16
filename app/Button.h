#pragma once

#include <QPushButton>

namespace codbarras {

// A push button that Enter and Return press as well as Space and the mouse, when neither
// Shift, Ctrl nor Alt is held. Qt's own button reacts to Enter only inside a dialog.
class Button : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace codbarras
