#include <gtest/gtest.h>

#include <QPoint>
#include <QSize>
#include <QString>

#include "app/ApplicationTitle.h"
#include "app/MessageBoxes.h"
#include "app/Unit1.h"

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
    const std::pair<const char*, const char*> cases[] = {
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
        {"Termina em ç", "Termina em ç."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) {
        EXPECT_EQ(withFullStop(QString::fromUtf8(message)), QString::fromUtf8(shown)) << message;
    }
}

TEST(MainWindow, IsCentredAtItsFirstShowingAndNeverOffTheScreen) {
    const std::pair<QSize, QPoint> cases[] = {
        {QSize(800, 600), QPoint(128, 112)}, {QSize(1920, 1080), QPoint(688, 352)},
        {QSize(545, 376), QPoint(0, 0)},  // odd remainders round down
        {QSize(500, 300), QPoint(0, 0)},  // smaller than the window: never negative
        {QSize(500, 1000), QPoint(0, 312)},
    };
    for (const auto& [screen, position] : cases) {
        EXPECT_EQ(TForm1::firstShowPosition(screen), position)
            << screen.width() << "x" << screen.height();
    }
}

}  // namespace
}  // namespace codbarras
