#include <gtest/gtest.h>

#include <QPoint>
#include <QRect>
#include <QString>

#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/ApplicationTitle.h"
#include "app/MainWindow.h"
#include "app/MessageBoxes.h"
#include "fill/DatabaseComponents.h"
#include "fill/PressProgress.h"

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

TEST(MainWindow, OpensCentredInTheAvailableAreaAndNeverLargerThanIt) {
    const std::pair<QRect, QRect> cases[] = {
        {QRect(0, 0, 800, 600), QRect(128, 112, 544, 375)},
        {QRect(0, 0, 1920, 1080), QRect(688, 352, 544, 375)},
        {QRect(0, 0, 545, 376), QRect(0, 0, 544, 375)},  // odd remainders round down
        {QRect(0, 0, 544, 375), QRect(0, 0, 544, 375)},
        // Smaller than the window: the window takes the area, never more.
        {QRect(0, 0, 500, 300), QRect(0, 0, 500, 300)},
        {QRect(0, 0, 500, 1000), QRect(0, 312, 500, 375)},
        {QRect(0, 0, 1000, 300), QRect(228, 0, 544, 300)},
        {QRect(0, 0, 400, 300), QRect(0, 0, 400, 300)},  // 800 x 600 at a scale factor of 2
        // A panel at the top takes its part of the screen.
        {QRect(0, 27, 800, 573), QRect(128, 126, 544, 375)},
        // A primary screen right of or below another: its own place counts.
        {QRect(1920, 0, 800, 600), QRect(2048, 112, 544, 375)},
        {QRect(1280, 200, 800, 600), QRect(1408, 312, 544, 375)},
        {QRect(0, 1080, 1920, 1080), QRect(688, 1432, 544, 375)},
        {QRect(-800, 0, 800, 600), QRect(-672, 112, 544, 375)},  // left of the origin
        {QRect(1920, 0, 500, 300), QRect(1920, 0, 500, 300)},    // small: its corner
    };
    for (const auto& [available, outer] : cases) {
        EXPECT_EQ(MainWindow::firstShowGeometry(available), outer)
            << available.x() << "," << available.y() << " " << available.width() << "x"
            << available.height();
    }
}

// The box after Cancelar counts what is known to be written; the UPDATE in flight when the
// run stopped, if any, is named as a possible one more.
TEST(MainWindow, InterruptedBoxStaysTrueAboutTheRowInFlight) {
    const std::tuple<std::uint64_t, std::uint64_t, const char*> cases[] = {
        {0, 0, "Interrompido: 0 códigos de barras gravados."},
        {1, 0, "Interrompido: 1 código de barras gravado."},
        {388, 0, "Interrompido: 388 códigos de barras gravados."},
        {0, 1, "Interrompido: 0 códigos de barras gravados, talvez mais 1."},
        {1, 1, "Interrompido: 1 código de barras gravado, talvez mais 1."},
        {388, 3, "Interrompido: 388 códigos de barras gravados, talvez mais 3."},
    };
    for (const auto& [written, maybeMore, firstLine] : cases) {
        EXPECT_EQ(MainWindow::interruptedMessage(written, maybeMore).toStdString(),
                  std::string(firstLine) + "\nPressione Ok de novo para continuar.");
    }
}

// The progress box's rules, shared by both windows, before the session opens: when the box
// shows, what it says, and when the server counts as silent.
TEST(PressProgress, ShowsAfterASecondAndNamesTheSilenceAfterFive) {
    using std::chrono::milliseconds;
    const struct {
        const char* name;
        milliseconds elapsed;
        milliseconds waited;
        bool stopping;
        bool shown;
        std::string stage;
        std::string silence;
    } cases[] = {
        {"just pressed", milliseconds(999), milliseconds(999), false, false,
         "Conectando a loja.example", ""},
        {"a second on", milliseconds(1000), milliseconds(1000), false, true,
         "Conectando a loja.example", ""},
        {"silent not yet", milliseconds(6000), milliseconds(4999), false, true,
         "Conectando a loja.example", ""},
        {"silent", milliseconds(6000), milliseconds(5000), false, true, "Conectando a loja.example",
         "O servidor não responde há 5 s"},
        {"silent for long", milliseconds(90000), milliseconds(61999), false, true,
         "Conectando a loja.example", "O servidor não responde há 61 s"},
        {"stopping", milliseconds(2000), milliseconds(0), true, true, "Cancelando…", ""},
    };
    DatabaseComponents components;
    components.connection.setHost("loja.example");
    PressProgress model(components.connection, components.session, components.produto);
    for (const auto& moment : cases) {
        SCOPED_TRACE(moment.name);
        const ProgressView view = model.view(moment.elapsed, moment.waited, moment.stopping);
        EXPECT_EQ(view.shown, moment.shown);
        EXPECT_EQ(view.stage, moment.stage);
        EXPECT_EQ(view.silence, moment.silence);
        EXPECT_TRUE(view.busy) << "no count of rows to write before the table is read";
        EXPECT_EQ(view.cancellable, !moment.stopping);
    }
}

// The bar, as both toolkits take it: busy (0 to 0) until the count of rows to write is known,
// and counts beyond an int held at its largest.
TEST(ProgressView, TheBarIsBusyUntilTheCountIsKnownAndStopsAtTheLargestInt) {
    const struct {
        bool busy;
        std::uint64_t written;
        std::uint64_t total;
        int maximum;
        int value;
    } cases[] = {
        {true, 5, 10, 0, 0},
        {false, 5, 10, 10, 5},
        {false, 0, 0, 0, 0},
        {false, 3'000'000'000, 5'000'000'000, INT_MAX, INT_MAX},
        {false, 7, 5'000'000'000, INT_MAX, 7},
    };
    for (const auto& bar : cases) {
        ProgressView view;
        view.busy = bar.busy;
        view.written = bar.written;
        view.total = bar.total;
        EXPECT_EQ(view.barMaximum(), bar.maximum) << bar.total;
        EXPECT_EQ(view.barValue(), bar.value) << bar.written;
    }
}

// Both windows keep their box so: none before the model shows it, then made once and shown
// at every tick.
TEST(ProgressBoxKeeper, MakesTheBoxOnceTheModelShowsItAndShowsEveryViewAfter) {
    using std::chrono::milliseconds;
    struct Box final : ProgressDisplay {
        explicit Box(std::vector<ProgressView>& shown) : shown(shown) {}
        void display(const ProgressView& view) override { shown.push_back(view); }
        std::vector<ProgressView>& shown;
    };
    DatabaseComponents components;
    components.connection.setHost("loja.example");
    const PressProgress model(components.connection, components.session, components.produto);
    int made = 0;
    std::vector<ProgressView> shown;
    const auto makeBox = [&] {
        ++made;
        return std::make_unique<Box>(shown);
    };

    ProgressBoxKeeper justPressed(model, makeBox);
    justPressed.refresh(milliseconds(0), false);
    EXPECT_EQ(made, 0);

    ProgressBoxKeeper keeper(model, makeBox,
                             ProgressBoxKeeper::Clock::now() - PressProgress::kShowAfter);
    keeper.refresh(milliseconds(300), false);
    keeper.refresh(milliseconds(6200), false);
    keeper.refresh(milliseconds(0), true);
    EXPECT_EQ(made, 1);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].stage, "Conectando a loja.example");
    EXPECT_EQ(shown[0].silence, "");
    EXPECT_EQ(shown[1].silence, "O servidor não responde há 6 s");
    EXPECT_EQ(shown[2].stage, "Cancelando…");
    EXPECT_FALSE(shown[2].cancellable);
}

}  // namespace
}  // namespace codbarras
