#include <gtest/gtest.h>

#include <QPoint>
#include <QRect>
#include <QString>

#include <string>

#include "app/ApplicationTitle.h"
#include "app/MessageBoxes.h"
#include "app/MainWindow.h"

namespace codbarras {
namespace {

TEST(ApplicationTitle, IsTheProgramNameCutAtItsFirstDotAndLoweredAfterItsFirstLetter) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/codbarras", "codbarras"},
        {"/usr/bin/Codbarras", "Codbarras"},
        {"/opt/shop/BARCODES.EXE", "Barcodes"},
        {"/opt/shop/fill.codes.exe", "fill"},
        {"/opt/shop/fill.codes", "fill"},
        {"/opt/shop/xLOAD.exe", "xload"},  // the first character keeps its case
        {"/opt/shop/xLOAD", "xload"},
        {"relative/ÉTIQUETAS", "Étiquetas"},
        {"/opt/shop/.hidden", ""},
        {"NoDirectory", "Nodirectory"},
        {"C:/Loja/CODBARRAS.EXE", "Codbarras"},
    };
    for (const auto& [path, title] : cases) {
        EXPECT_EQ(applicationTitleFor(QString::fromUtf8(path)), QString::fromUtf8(title)) << path;
    }
}

TEST(ErrorBox, AddsAFullStopOnlyAfterCharactersAboveTheFullStop) {
    const std::pair<std::string, std::string> cases[] = {
        {"File not found", "File not found."},
        {"Ends in a full stop.", "Ends in a full stop."},
        {"Ends in a digit 5", "Ends in a digit 5."},
        {"Ends in a colon:", "Ends in a colon:."},
        {"Ends in a question?", "Ends in a question?."},
        {"Ends in an exclamation!", "Ends in an exclamation!"},
        {"Ends in a parenthesis (111)", "Ends in a parenthesis (111)"},
        {"Ends in a blank ", "Ends in a blank "},
        {"Ends in a comma,", "Ends in a comma,"},
        {"Ends in a hyphen-", "Ends in a hyphen-"},
        {"Ends in a line break\n", "Ends in a line break\n"},
        {"Ends in a slash/", "Ends in a slash/."},
        {"Termina em \xc3\xa7", "Termina em \xc3\xa7."},  // UTF-8
        {"Termina em \xe7", "Termina em \xe7."},          // Windows-1252
        {"Ends in a control character\x01", "Ends in a control character\x01"},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) {
        EXPECT_EQ(withFullStop(message), shown) << message;
    }
}

TEST(MainWindow, IsCentredOnThePrimaryScreenAtItsFirstShowingAndNeverOffIt) {
    const std::pair<QRect, QPoint> cases[] = {
        {QRect(0, 0, 800, 600), QPoint(128, 112)},
        {QRect(0, 0, 1920, 1080), QPoint(688, 352)},
        {QRect(0, 0, 545, 376), QPoint(0, 0)},  // odd remainders round down
        {QRect(0, 0, 500, 300), QPoint(0, 0)},  // smaller than the window: never negative
        {QRect(0, 0, 500, 1000), QPoint(0, 312)},
        // A primary screen right of or below another: its own place counts.
        {QRect(1920, 0, 800, 600), QPoint(2048, 112)},
        {QRect(1280, 200, 800, 600), QPoint(1408, 312)},
        {QRect(0, 1080, 1920, 1080), QPoint(688, 1432)},
        {QRect(-800, 0, 800, 600), QPoint(-672, 112)},  // left of the origin
        {QRect(1920, 0, 500, 300), QPoint(1920, 0)},    // small: its corner, not the origin
    };
    for (const auto& [screen, position] : cases) {
        EXPECT_EQ(MainWindow::firstShowPosition(screen), position)
            << screen.x() << "," << screen.y() << " " << screen.width() << "x" << screen.height();
    }
}

}  // namespace
}  // namespace codbarras
