// The program's fill run as the window runs it: a press of "Ok" on the main window, with the
// progress box, the wait cursor and the painting they bring, on Qt's offscreen platform. The
// closing box is answered as soon as it opens.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/MessageBoxes.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    codbarras::setUpApplication();
    int boxes = 0;
    QString text;
    codbarras::setMessageBoxObserver([&](QMessageBox& box) {
        ++boxes;
        text = box.text();
        QTimer::singleShot(0, &box, [&box] { box.accept(); });
    });
    MainWindow form;
    form.show();
    form.okButton->click();
    if (boxes != 1 || !text.startsWith(QStringLiteral("Acabou"))) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return 1;
    }
    return 0;
}
