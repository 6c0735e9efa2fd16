/*
 * Drives the main window and the message boxes on a live QApplication, checking layout, keyboard
 * and mouse input, focus, cursor and closing. A box blocks its caller until it is closed, so a
 * MessageBoxProbe has to exist before the press or call that opens one. The probe answers the box
 * from inside that call and keeps a record, which the test reads once the call has returned. What
 * is true only while a box is open is copied out in the probe's callback. Tests that press the
 * button first set up a WorkingDirectory, whose contents decide which error the press meets.
 */
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QFont>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <map>
#include <utility>

#include "app/Application.h"
#include "app/ApplicationTitle.h"
#include "app/MainWindow.h"
#include "app/WaitCursor.h"
#include "tests/gui/MessageBoxProbe.h"
#include "tests/support/WorkingDirectory.h"

using codbarras::testing::MessageBoxProbe;
using codbarras::testing::WorkingDirectory;

// The main window on the offscreen platform, whose primary screen is 800 x 600. The current
// directory holds no settings file, so every press ends in the error box "File not found.".
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, after QTEST_MAIN has built the QApplication, so each window
    // and box below is created with the application already set up.
    void initTestCase() { codbarras::setUpApplication(); }

    // Checks the window's title, place, size, font, title bar buttons and icon sizes. The wait for
    // exposure comes first because the frame's geometry is only dependable once the window is on
    // screen.
    void windowAsDesigned() {
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(
            form.windowTitle(),
            QString::fromUtf8("Atualização da tabela produto no campo Código de Barras (MySql)"));
        // Centred on the primary screen, wherever that screen stands.
        const QRect primary = QGuiApplication::primaryScreen()->geometry();
        // Keyed by the primary screen's top left corner. The 544 x 375 frame on 800 x 600 leaves
        // (800-544)/2 = 128 and (600-375)/2 = 112, rounded down; a screen standing at (1280, 200)
        // adds that corner, giving (1408, 312).
        const std::map<std::pair<int, int>, QPoint> centredAt = {
            {{0, 0}, QPoint(128, 112)},        // screen-800x600*.json
            {{1280, 200}, QPoint(1408, 312)},  // screen-two-screens.json
        };
        QCOMPARE(primary.size(), QSize(800, 600));
        // Checked before the lookup below, because at() throws for a missing key, whereas this
        // fails with a readable message.
        QVERIFY2(centredAt.count({primary.x(), primary.y()}), "a screen layout without a case");
        QCOMPARE(form.frameGeometry().topLeft(), centredAt.at({primary.x(), primary.y()}));
        QCOMPARE(form.screen(), QGuiApplication::primaryScreen());
        QCOMPARE(form.frameGeometry().size(), QSize(544, 375));
        QCOMPARE(form.font().pointSize(), 8);
        QCOMPARE(QFontInfo(form.font()).styleHint(), QFont::SansSerif);
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowMaximizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowStaysOnTopHint));
        // Drawn for every size a desktop asks for, so none is scaled up and blurred.
        const QList<QSize> iconSizes = QApplication::windowIcon().availableSizes();
        for (const int size : {16, 32, 48, 64, 128, 256}) {
            QVERIFY2(iconSizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
        }
    }

    void buttonAsDesigned() {
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QCOMPARE(form.okButton->text(), QStringLiteral("Ok"));
        QCOMPARE(form.okButton->geometry(), QRect(232, 160, 75, 25));
        // geometry() is relative to the button's parent and mapTo() to the window. The two agree
        // only while the widgets in between add no offset and nothing is scrolled.
        QCOMPARE(form.okButton->mapTo(&form, QPoint(0, 0)), QPoint(232, 160));
        QCOMPARE(QApplication::focusWidget(), form.okButton);
        // Return presses the button because it has the focus, not because it is a default button;
        // keysPressTheButton checks that it does.
        QVERIFY(!form.okButton->isDefault());
        // The only control that takes the focus.
        int focusable = 0;
        // The search is recursive, so the scroll area and its inner widgets count too.
        // Qt::TabFocus is a single bit that StrongFocus and WheelFocus also contain, while a
        // widget with ClickFocus alone is not counted.
        for (QWidget* widget : form.findChildren<QWidget*>()) {
            focusable += widget->focusPolicy() & Qt::TabFocus ? 1 : 0;
        }
        QCOMPARE(focusable, 1);
    }

    // The button ends at x = 232+75 = 307 and y = 160+25 = 185. A width of 300 cuts it off and
    // needs the horizontal bar, while a height of 400 leaves room to spare; a height of 150 then
    // needs the vertical bar. The bars may appear only after events are processed, hence the
    // retrying checks.
    void clientAreaScrollsWhenSmallerThanTheButton() {
        MainWindow form;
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
        QCOMPARE(form.okButton->geometry(), QRect(232, 160, 75, 25));
    }

    // Each row gives a key, its modifiers and the number of boxes it must open. Key and modifiers
    // travel as int and are cast back in the test.
    void keysPressTheButton_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("boxes");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
        // The keypad's Enter key carries KeypadModifier, which must not block the press as Shift,
        // Ctrl and Alt do in the rows below.
        QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << 1;
        QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << 0;
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0;
        QTest::newRow("Alt+Return") << int(Qt::Key_Return) << int(Qt::AltModifier) << 0;
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier) << 0;
        QTest::newRow("O") << int(Qt::Key_O) << int(Qt::NoModifier) << 0;
    }

    // A press runs to its end inside keyClick, box included, so the count can be compared straight
    // afterwards. The last check matters most for the Esc row: the key must not close the window
    // either.
    void keysPressTheButton() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, boxes);
        WorkingDirectory directory;
        MessageBoxProbe probe;
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(form.okButton, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(int(probe.seen.size()), boxes);
        QVERIFY(form.isVisible());
    }

    void mouseClickPressesTheButton() {
        WorkingDirectory directory;
        MessageBoxProbe probe;
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // With no position given, the click lands on the button's centre.
        QTest::mouseClick(form.okButton, Qt::LeftButton);
        QCOMPARE(int(probe.seen.size()), 1);
    }

    void failureIsShownInTheErrorBoxAndTheWindowStaysUsable() {
        WorkingDirectory directory;
        MessageBoxProbe probe;
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.okButton->click();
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

        // A second press must open a second box, which shows that the failed one left the button
        // usable.
        form.okButton->click();
        QCOMPARE(int(probe.seen.size()), 2);
    }

    // During a press the Ok button shows it cannot be pressed, to the eye and to assistive
    // technology; the window stays enabled, so its close button keeps working. After the
    // press the button is enabled again and has the focus back.
    void okButtonIsDisabledDuringAPressAndTheWindowIsNot() {
        // The three flags start at the opposite of what is expected, so the test also fails if the
        // callback never runs. They are read while the box is open, which is still within the
        // press; afterwards the button is enabled again and the state would be gone.
        WorkingDirectory directory;
        const auto accessibleDisabled = [](QWidget* widget) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            return accessible != nullptr && accessible->state().disabled;
        };
        MainWindow form;
        bool buttonEnabled = true;
        bool buttonAccessibleDisabled = false;
        bool windowEnabled = false;
        MessageBoxProbe probe([&](QMessageBox& box) {
            buttonEnabled = form.okButton->isEnabled();
            buttonAccessibleDisabled = accessibleDisabled(form.okButton);
            windowEnabled = form.isEnabled();
            box.reject();
        });
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(form.okButton->isEnabled());
        QVERIFY(!accessibleDisabled(form.okButton));
        form.okButton->click();
        QCOMPARE(int(probe.seen.size()), 1);
        QVERIFY(!buttonEnabled);
        QVERIFY(buttonAccessibleDisabled);
        QVERIFY(windowEnabled);
        QVERIFY(form.okButton->isEnabled());
        QVERIFY(!accessibleDisabled(form.okButton));
        // The window's own focusWidget() holds whether or not the window is active.
        // QApplication::focusWidget() needs an active window, so the window is activated first and
        // the check retried.
        QCOMPARE(form.focusWidget(), form.okButton);
        form.activateWindow();
        QTRY_COMPARE(QApplication::focusWidget(), form.okButton);
        // Return presses it again.
        QTest::keyClick(form.okButton, Qt::Key_Return);
        QCOMPARE(int(probe.seen.size()), 2);
    }

    // A settings value that is not UTF-8 reaches the box whole: the client library names the
    // host it could not find, and its Windows-1252 letter shows as that letter.
    void bytesThatAreNotUtf8ShowAsWindows1252() {
        WorkingDirectory directory;
        // The host line mixes two encodings: \xe7 followed by "s" is not valid UTF-8, while
        // \xc3\xa7 is the UTF-8 form of the same letter. Both must show as that letter, so the
        // fallback applies to the stray byte alone; reading the whole text as Windows-1252 would
        // turn the valid pair into two characters.
        directory.writeSettings("loja\nh\xe7st\xc3\xa7\nlogin\nsecret\n");
        MessageBoxProbe probe;
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.okButton->click();
        QCOMPARE(int(probe.seen.size()), 1);
        const QString text = probe.seen.front().text;
        QVERIFY2(text.contains(QString::fromUtf8("'h\u00e7st\u00e7'")), qPrintable(text));
        QVERIFY2(!text.contains(QChar::ReplacementCharacter), qPrintable(text));
    }

    void waitCursorIsShownOnceAndPutsBackTheCursorItFound() {
        // Built before the cross cursor is set, so what comes back at the end is the cursor found
        // at busyBegin, not one remembered at construction.
        codbarras::WaitCursor cursor;
        QGuiApplication::setOverrideCursor(QCursor(Qt::CrossCursor));  // the operator's own
        cursor.busyBegin();
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        cursor.busyBegin();  // a statement inside a run
        // Begins and ends are counted: two begins and one end leave one open, so the wait cursor
        // stays. The second end brings the count to zero and uncovers the cross.
        cursor.busyEnd();
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        cursor.busyEnd();
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
        // Removes the test's own cursor. Nothing may be left on the application-wide stack, as
        // other tests expect no override cursor.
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
        // The ampersand makes O the button's mnemonic, which the key tests below rely on.
        QCOMPARE(box.buttons, QStringList{QStringLiteral("&Ok")});
        QCOMPARE(box.format, Qt::PlainText);
    }

    void showMessageClosesOnItsKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier);
        // QMessageBox accepts a button's mnemonic without Alt as well.
        QTest::newRow("O") << int(Qt::Key_O) << int(Qt::NoModifier);
        QTest::newRow("Alt+O") << int(Qt::Key_O) << int(Qt::AltModifier);
    }

    void showMessageClosesOnItsKeys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        bool leftOpen = false;
        MessageBoxProbe probe([&](QMessageBox& box) {
            // A failed check inside the callback is recorded against the running test but returns
            // from the callback only.
            QVERIFY(QTest::qWaitForWindowActive(&box));
            // The single button is both default and escape button, so Return and Esc both reach
            // it.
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

    // The window manager draws the caption beside its icon and three buttons: each box is at
    // least as wide as the caption in a bold font plus 120 pixels for those (four of 24 pixels
    // and margins). Before, "Acabou" opened about 110 pixels wide and its caption showed as "..".
    void boxesHoldTheirWholeCaption_data() {
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("Acabou") << false << QStringLiteral("Acabou");
        QTest::newRow("error box") << true << QStringLiteral("File not found");
        // 200 letters without a space to break at: this row tests the upper limit, the width of
        // the available screen.
        QTest::newRow("long text") << false << QString(200, QLatin1Char('x'));
    }

    void boxesHoldTheirWholeCaption() {
        QFETCH(bool, error);
        QFETCH(QString, text);
        QFont bold = QApplication::font();
        bold.setBold(true);
        const int floor = QFontMetrics(bold).horizontalAdvance(codbarras::applicationTitle()) + 120;
        int width = 0;
        QString shownText;
        int buttons = 0;
        MessageBoxProbe probe([&](QMessageBox& box) {
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            width = box.width();
            shownText = box.text();
            buttons = int(box.buttons().size());
            box.reject();
        });
        if (error) {
            codbarras::showErrorBox(text.toStdString());
        } else {
            codbarras::showMessage(text);
        }
        QVERIFY2(width >= floor, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(floor)));
        QVERIFY(width <= QGuiApplication::primaryScreen()->availableGeometry().width());
        // The error box ends its text with a full stop, so "File not found" shows as "File not
        // found."; a plain message is shown unchanged.
        QCOMPARE(shownText, error ? text + QLatin1Char('.') : text);
        QCOMPARE(buttons, 1);
    }

    void closingTheBoxWindowCloses() {
        bool leftOpen = false;
        MessageBoxProbe probe([&](QMessageBox& box) {
            QTimer::singleShot(2000, &box, [&] {
                leftOpen = true;
                box.reject();
            });
            // QMessageBox ignores a close request when it has no escape button; here the only
            // button serves as one.
            box.close();
        });
        codbarras::showMessage(QStringLiteral("Acabou"));
        QVERIFY(!leftOpen);
    }

    void closeEndsTheApplicationWithExitCodeZeroAndNoBox() {
        MessageBoxProbe probe;
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Queued so that the close happens inside exec(). Closing the last window then ends the
        // loop with code 0, whereas a quit requested before the loop starts has no effect.
        QTimer::singleShot(0, &form, &QWidget::close);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!form.isVisible());
        QVERIFY(probe.seen.empty());
    }
};

// Supplies main(), which builds the QApplication and runs the private slots. The moc output is
// included after it because the Q_OBJECT class is defined in this source and must be complete by
// then.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
