#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fill/Press.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/ServerTest.h"
#include "tests/support/WaitUntil.h"

namespace codbarras::testing {
namespace {

// What a press says it wrote, against what the table holds, when the operator gives up while
// an UPDATE waits on a lock another session holds: the count names every row an answered
// UPDATE changed, twins included, and "maybe N more" every row the unanswered one may still
// write.
class PressCountTest : public ServerTest {
protected:
    PressCountTest() {
        createProduto("Codigo INT, Filial INT, CodigoBarra VARCHAR(13), INDEX (Codigo)");
        admin().execute(
            "INSERT INTO produto VALUES (5, 1, '0000000000000'), (6, 1, '0000000000000'),"
            " (7, 1, '0000000000000'), (5, 1, '0000000000000')");
    }

    int written() {
        return std::stoi(
            admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra <> '0000000000000'"));
    }
};

TEST_F(PressCountTest, AnAnsweredUpdateCountsItsTwinsAndAnUnansweredOneMayWriteThem) {
    const struct {
        const char* name;
        int lockedCode;
        std::uint64_t counted;
        std::uint64_t maybeMore;
    } cases[] = {
        {"the product after the twins locked", 7, 3, 1},
        {"the twins locked", 5, 0, 2},
    };
    for (const auto& lock : cases) {
        SCOPED_TRACE(lock.name);
        admin().execute("UPDATE produto SET CodigoBarra = '0000000000000'");
        restartProgram();
        AdminSession till(databaseName());
        till.execute("START TRANSACTION");
        till.execute("SELECT * FROM produto WHERE Codigo = " + std::to_string(lock.lockedCode) +
                     " FOR UPDATE");
        PressOutcome outcome;
        {
            CancellingWaiter operatorGivesUp([](bool) { return false; }, 1000);
            outcome = runPress(program());
        }
        EXPECT_EQ(outcome.ending, PressOutcome::Ending::Interrupted);
        EXPECT_EQ(outcome.summary.written, lock.counted);
        EXPECT_EQ(outcome.maybeMore, lock.maybeMore);
        EXPECT_EQ(written(), static_cast<int>(lock.counted));

        // Once the till lets go, the server carries out the UPDATE it held: the rows written
        // are then the count and the "maybe", no more.
        till.execute("COMMIT");
        waitUntil([&] { return written() == static_cast<int>(lock.counted + lock.maybeMore); },
                  std::chrono::seconds(20), "the held UPDATE to be carried out");
        EXPECT_EQ(press(), "Acabou");
        EXPECT_EQ(written(), 4);
        for (const Row& row : produto()) {
            EXPECT_EQ(row[2], barcodeOf(std::stoll(*row[0])));
        }
    }
}

}  // namespace
}  // namespace codbarras::testing
