#include <QAbstractScrollArea>
#include <QApplication>
#include <QFont>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "app/Application.h"
#include "app/ApplicationTitle.h"
#include "app/Unit1.h"
#include "app/WaitCursor.h"
#include "tests/gui/MessageBoxProbe.h"
#include "tests/support/WorkingDirectory.h"

using codbarras::testing::MessageBoxProbe;
using codbarras::testing::WorkingDirectory;

// The main window on the offscreen platform, whose screen is 800 x 600. The current
// directory holds no settings file, so every press ends in the error box "File not found.".
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { codbarras::setUpApplication(); }

    void windowAsDesigned() {
        TForm1 form;
        QCOMPARE(Form1, &form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(
            form.windowTitle(),
            QString::fromUtf8("Atualização da tabela produto no campo Código de Barras (MySql)"));
        QCOMPARE(QGuiApplication::primaryScreen()->size(), QSize(800, 600));
        QCOMPARE(form.frameGeometry().topLeft(), QPoint(128, 112));
        QCOMPARE(form.frameGeometry().size(), QSize(544, 375));
        QCOMPARE(form.font().pointSize(), 8);
        QCOMPARE(QFontInfo(form.font()).styleHint(), QFont::SansSerif);
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowMaximizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowStaysOnTopHint));
        QCOMPARE(QApplication::windowIcon().actualSize(QSize(32, 32)), QSize(32, 32));
    }

    void buttonAsDesigned() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QCOMPARE(form.Button1->text(), QStringLiteral("Ok"));
        QCOMPARE(form.Button1->geometry(), QRect(232, 160, 75, 25));
        QCOMPARE(form.Button1->mapTo(&form, QPoint(0, 0)), QPoint(232, 160));
        QCOMPARE(QApplication::focusWidget(), form.Button1);
        QVERIFY(!form.Button1->isDefault());
        // The only control that takes the focus.
        int focusable = 0;
        for (QWidget* widget : form.findChildren<QWidget*>()) {
            focusable += widget->focusPolicy() & Qt::TabFocus ? 1 : 0;
        }
        QCOMPARE(focusable, 1);
    }

    void clientAreaScrollsWhenSmallerThanTheButton() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* scroller = form.findChild<QScrollArea*>();
        QVERIFY(scroller);
        QVERIFY(!scroller->horizontalScrollBar()->isVisible());
        QVERIFY(!scroller->verticalScrollBar()->isVisible());
        form.resize(300, 400);
        QTRY_VERIFY(scroller->horizontalScrollBar()->isVisible());
        QVERIFY(!scroller->verticalScrollBar()->isVisible());
        form.resize(400, 150);
        QTRY_VERIFY(scroller->verticalScrollBar()->isVisible());
        // The button keeps its place from the client area's corner.
        QCOMPARE(form.Button1->geometry(), QRect(232, 160, 75, 25));
    }

    void keysPressTheButton_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("boxes");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
        QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << 1;
        QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << 0;
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0;
        QTest::newRow("Alt+Return") << int(Qt::Key_Return) << int(Qt::AltModifier) << 0;
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier) << 0;
        QTest::newRow("O") << int(Qt::Key_O) << int(Qt::NoModifier) << 0;
    }

    void keysPressTheButton() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, boxes);
        WorkingDirectory directory;
        MessageBoxProbe probe;
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(form.Button1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(int(probe.seen.size()), boxes);
        QVERIFY(form.isVisible());
    }

    void mouseClickPressesTheButton() {
        WorkingDirectory directory;
        MessageBoxProbe probe;
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(int(probe.seen.size()), 1);
    }

    void failureIsShownInTheErrorBoxAndTheWindowStaysUsable() {
        WorkingDirectory directory;
        MessageBoxProbe probe;
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.Button1->click();
        QCOMPARE(int(probe.seen.size()), 1);
        const auto& box = probe.seen.front();
        QCOMPARE(box.caption, codbarras::applicationTitle());
        QCOMPARE(box.text, QStringLiteral("File not found."));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.buttons.size(), 1);
        QCOMPARE(box.format, Qt::PlainText);
        QVERIFY(form.isEnabled());
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

        form.Button1->click();
        QCOMPARE(int(probe.seen.size()), 2);
    }

    void waitCursorIsShownOnceAndPutsBackTheCursorItFound() {
        codbarras::WaitCursor cursor;
        QGuiApplication::setOverrideCursor(QCursor(Qt::CrossCursor));  // the operator's own
        cursor.busyBegin();
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        cursor.busyBegin();  // a statement inside a run
        cursor.busyEnd();
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        cursor.busyEnd();
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
        QGuiApplication::restoreOverrideCursor();
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void applicationTitleComesFromTheProgramFile() {
        // "gui_tests": cut at no dot, lowered after its first letter.
        QCOMPARE(codbarras::applicationTitle(), QStringLiteral("gui_tests"));
    }

    void showMessageBoxAsDesigned() {
        MessageBoxProbe probe;
        codbarras::showMessage(QStringLiteral("Acabou"));
        QCOMPARE(int(probe.seen.size()), 1);
        const auto& box = probe.seen.front();
        QCOMPARE(box.caption, codbarras::applicationTitle());
        QCOMPARE(box.text, QStringLiteral("Acabou"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QStringList{QStringLiteral("&Ok")});
        QCOMPARE(box.format, Qt::PlainText);
    }

    void showMessageClosesOnItsKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier);
        QTest::newRow("O") << int(Qt::Key_O) << int(Qt::NoModifier);
        QTest::newRow("Alt+O") << int(Qt::Key_O) << int(Qt::AltModifier);
    }

    void showMessageClosesOnItsKeys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        bool leftOpen = false;
        MessageBoxProbe probe([&](QMessageBox& box) {
            QVERIFY(QTest::qWaitForWindowActive(&box));
            QCOMPARE(box.defaultButton(), box.escapeButton());
            // Should the key not close the box, this does, and the test fails.
            QTimer::singleShot(2000, &box, [&] {
                leftOpen = true;
                box.reject();
            });
            QTest::keyClick(&box, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        });
        codbarras::showMessage(QStringLiteral("Acabou"));
        QCOMPARE(int(probe.seen.size()), 1);
        QVERIFY(!leftOpen);
    }

    void closingTheBoxWindowCloses() {
        bool leftOpen = false;
        MessageBoxProbe probe([&](QMessageBox& box) {
            QTimer::singleShot(2000, &box, [&] {
                leftOpen = true;
                box.reject();
            });
            box.close();
        });
        codbarras::showMessage(QStringLiteral("Acabou"));
        QVERIFY(!leftOpen);
    }

    void closeEndsTheApplicationWithExitCodeZeroAndNoBox() {
        MessageBoxProbe probe;
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTimer::singleShot(0, &form, &QWidget::close);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!form.isVisible());
        QVERIFY(probe.seen.empty());
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
