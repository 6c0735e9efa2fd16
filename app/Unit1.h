#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "app/Button.h"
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
    void Button1Click(QObject* sender);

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
    void closeEvent(QCloseEvent* event) override;

private:
    // True once the outer size has been fitted to the window manager's frame.
    bool fitOuterSize();

    void press();

    bool shownBefore_ = false;
    QElapsedTimer sinceFirstShow_;
    // A close request during a run is granted once the run is over.
    bool running_ = false;
    bool closeRequested_ = false;
};

extern TForm1* Form1;
