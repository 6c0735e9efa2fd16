#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "app/Button.h"
#include "app/EventLoopWaiter.h"
#include "db/Connection.h"
#include "db/Fields.h"
#include "db/Session.h"
#include "db/Table.h"

// The main window: one button "Ok" and the database components it works with. The
// components are declared in the order they are created; they go in the reverse order, so
// the table closes (dropping a pending change) before the session ends.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Where the window goes at its first showing: centred on the screen with that place and
    // size (the primary one), its top-left corner never above or left of the screen's.
    static QPoint firstShowPosition(const QRect& screenGeometry);

    // One fill run: the settings file, the connection, the walk over table produto, "Acabou".
    // A run stopped by Cancelar ends with a box that counts the rows written; one stopped by
    // a close request ends without a box.
    void Button1Click(QObject* sender);

    // The box of a run stopped by Cancelar.
    static QString interruptedMessage(std::uint64_t rowsWritten);

    // True from a press until its last box is answered.
    bool busy() const { return busy_; }

    codbarras::Button* const Button1;
    codbarras::Connection ZMySqlDatabase1;
    codbarras::Session ZMySqlTransact1{ZMySqlDatabase1};
    codbarras::Table Produto{"Produto", "produto", ZMySqlDatabase1, ZMySqlTransact1};
    codbarras::IntegerField ProdutoCodigo{Produto, "Codigo"};
    codbarras::IntegerField ProdutoFilial{Produto, "Filial"};
    codbarras::StringField ProdutoCodigoBarra{Produto, "CodigoBarra", 13};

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

extern TForm1* Form1;
