#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "fill/Press.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/ServerTest.h"
#include "tests/support/WaitUntil.h"

namespace codbarras::testing {
namespace {

// What a press says it wrote, against what the table holds, when the operator gives up while
// an UPDATE waits on a lock another session holds. On a table that takes transactions the count
// names every row of the batches committed before, twins included, and the batch given up on,
// whose COMMIT never went, is rolled back: no "maybe". Without transactions the count names every
// row an answered UPDATE changed, and "maybe N more" every row the unanswered ones (the held one
// and those sent after it in its request) may still write.
class PressCountTest : public ServerTest {
protected:
    int written() {
        return std::stoi(
            admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra <> '0000000000000'"));
    }
    int waiting(int code) {
        return std::stoi(admin().scalar(
            "SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000' AND Codigo = " +
            std::to_string(code)));
    }
};

TEST_F(PressCountTest, AnAnsweredUpdateCountsItsTwinsAndAnUnansweredOneMayWriteThem) {
    const struct {
        const char* engine;
        const char* name;
        int lockedCode;
        int lockedRows;
        // Without a value: the rows of the batches before the held one, as the link sized them.
        std::optional<std::uint64_t> counted;
        // Without transactions the held UPDATE's rows may be written, and those of the UPDATEs
        // sent after it in its batch (one row each here).
        bool maybe;
    } cases[] = {
        {"InnoDB", "the product after the twins locked", 7, 1, std::nullopt, false},
        {"InnoDB", "the twins locked", 5, 2, 0, false},
        {"MyISAM", "the product after the twins locked", 7, 1, 3, true},
        {"MyISAM", "the twins locked", 5, 2, 0, true},
    };
    for (const auto& lock : cases) {
        SCOPED_TRACE(std::string(lock.engine) + ", " + lock.name);
        createProduto("Codigo INT, Filial INT, CodigoBarra VARCHAR(13), INDEX (Codigo)");
        admin().execute("ALTER TABLE produto ENGINE=" + std::string(lock.engine));
        admin().execute(
            "INSERT INTO produto VALUES (5, 1, '0000000000000'), (6, 1, '0000000000000'),"
            " (7, 1, '0000000000000'), (5, 1, '0000000000000')");
        restartProgram();
        log = GeneralLog();
        HeldUpdates till(admin(), databaseName(), lock.lockedCode,
                         std::string(lock.engine) == "InnoDB");
        PressOutcome outcome;
        {
            CancellingWaiter operatorGivesUp([](bool) { return false; }, 1000);
            outcome = runPress(program());
        }
        EXPECT_EQ(outcome.ending, PressOutcome::Ending::Interrupted);
        if (lock.counted) {
            EXPECT_EQ(outcome.summary.written, *lock.counted);
        }
        const std::string held = "UPDATE produto SET CodigoBarra= '" + barcodeOf(lock.lockedCode) +
                                 "' WHERE Codigo=" + std::to_string(lock.lockedCode) +
                                 " AND Filial=1 AND CodigoBarra='0000000000000'";
        const std::uint64_t maybeMore =
            lock.maybe ? lock.lockedRows + sentAfterInItsBatch(held).size() : 0;
        EXPECT_EQ(outcome.maybeMore, maybeMore);

        // Once the till lets go, the server carries out the UPDATE it held, or rolls back the
        // batch given up on: the rows written are then the count and the "maybe", no more.
        if (lock.maybe) {
            // The held UPDATE holds the whole table meanwhile: it is read once the till lets go.
            till.letGo();
            waitUntil([&] { return waiting(lock.lockedCode) == 0; }, std::chrono::seconds(20),
                      "the held UPDATE to be carried out");
            EXPECT_GE(written(), static_cast<int>(outcome.summary.written) + lock.lockedRows);
            EXPECT_LE(written(), static_cast<int>(outcome.summary.written + maybeMore));
        } else {
            EXPECT_EQ(written(), static_cast<int>(outcome.summary.written));
            EXPECT_EQ(waiting(lock.lockedCode), lock.lockedRows);
            till.letGo();
            waitForTheProgramsSessionsToEnd();
            EXPECT_EQ(written(), static_cast<int>(outcome.summary.written))
                << "the batch given up on was rolled back";
        }
        EXPECT_EQ(press(), "Acabou");
        EXPECT_EQ(written(), 4);
        for (const Row& row : produto()) {
            EXPECT_EQ(row[2], barcodeOf(std::stoll(*row[0])));
        }
    }
}

}  // namespace
}  // namespace codbarras::testing
