#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "fill/Press.h"
#include "osutils/LocalTime.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/RecordFile.h"
#include "tests/support/ServerTest.h"
#include "tests/support/WaitUntil.h"

namespace codbarras::testing {
namespace {

// One line of the record: Codigo, Filial, the barcode and its status.
using Line = std::tuple<std::string, std::string, std::string, std::string>;

// The record of the presses of a test, against the rows they wrote.
class RecordTest : public ServerTest {
protected:
    std::filesystem::path recordFile() const {
        return directory.recordFolder() / (localDate(std::chrono::system_clock::now()) + ".csv");
    }

    // The lines after the header; each names this test's database and server.
    std::vector<Line> lines() const {
        std::vector<Line> found;
        for (const RecordLine& line : readRecord(recordFile())) {
            EXPECT_EQ(line.database, databaseName());
            EXPECT_EQ(line.server, TestServer::address());
            found.emplace_back(line.codigo, line.filial, line.barcode, line.status);
        }
        return found;
    }

    static Line written(int code, const std::string& branch = "1") {
        return {std::to_string(code), branch, barcodeOf(code), "gravado"};
    }

    // The codes of the rows holding their barcode.
    std::vector<Line> rowsWritten() {
        std::vector<Line> rows;
        for (const Row& row : produto()) {
            if (row[2] != "0000000000000") {
                rows.push_back(written(std::stoi(*row[0]), row[1].value_or("")));
            }
        }
        return rows;
    }
};

// A press that writes: a line for each row, as the table holds them, and the count of the
// closing words.
TEST_F(RecordTest, EveryRowAPressWritesHasItsLine) {
    createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
    admin().execute(
        "INSERT INTO produto VALUES (1, 1, '0000000000000'), (2, NULL, '0000000000000'),"
        " (3, 1, '7891234567895'), (4, 1, '0000000000000')");
    const PressOutcome outcome = runPress(program());
    EXPECT_EQ(outcome.ending, PressOutcome::Ending::Done);
    EXPECT_EQ(outcome.recordFile, recordFile());
    EXPECT_EQ(outcome.recordProblem, "");
    EXPECT_EQ(lines(), (std::vector<Line>{written(1), written(2, ""), written(4)}));
    EXPECT_EQ(outcome.summary.written, 3u);

    // A press with nothing to write adds nothing; the next rows are appended.
    EXPECT_EQ(press(), "Acabou");
    admin().execute("INSERT INTO produto VALUES (5, 1, '0000000000000')");
    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(lines(), (std::vector<Line>{written(1), written(2, ""), written(4), written(5)}));
}

// Twins without a key: one UPDATE, a line for each row it wrote.
TEST_F(RecordTest, EachTwinHasItsLine) {
    createProduto("Codigo INT, Filial INT, CodigoBarra VARCHAR(13)");
    admin().execute(
        "INSERT INTO produto VALUES (8, 1, '0000000000000'), (8, 1, '0000000000000'),"
        " (9, 2, '0000000000000'), (8, 1, '0000000000000')");
    EXPECT_EQ(press(), "Acabou");
    EXPECT_EQ(updates().size(), 2u);
    EXPECT_EQ(lines(), (std::vector<Line>{written(8), written(8), written(8), written(9, "2")}));
}

// A press that ends in an error: the rows written before it.
TEST_F(RecordTest, APressThatFailsRecordsWhatItWroteBefore) {
    createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
    admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_1_to_200");
    admin().execute(
        "CREATE TRIGGER recusa BEFORE UPDATE ON produto FOR EACH ROW IF OLD.Codigo = 4 THEN"
        " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'Produto bloqueado'; END IF");
    EXPECT_EQ(press(), "Produto: Produto bloqueado");
    EXPECT_EQ(lines(), (std::vector<Line>{written(1), written(2), written(3)}));
    EXPECT_EQ(lines(), rowsWritten());
}

// Given up while an UPDATE waits on a lock another session holds. On a table that takes
// transactions the batch in flight has not sent its COMMIT: the server rolls it back, so the
// record holds the rows of the batches committed before it and no "talvez", and once the lock
// goes the table holds just those. Without transactions each answered UPDATE is final and the
// unanswered ones are "talvez": once the lock goes the table holds the sure rows and some of the
// maybe ones.
TEST_F(RecordTest, AnUpdateGivenUpOnIsRecordedAsMaybe) {
    // Far enough into the table that batches come before the held one's, however the link
    // sizes the first.
    constexpr int kHeld = 150;
    for (const std::string engine : {"InnoDB", "MyISAM"}) {
        SCOPED_TRACE(engine);
        const bool transactional = engine == "InnoDB";
        createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
        admin().execute("ALTER TABLE produto ENGINE=" + engine);
        admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_1_to_200");
        std::filesystem::remove(recordFile());
        restartProgram();
        HeldUpdates till(admin(), databaseName(), kHeld, transactional);
        PressOutcome outcome;
        {
            CancellingWaiter operatorGivesUp([](bool) { return false; }, 1000);
            outcome = runPress(program());
        }
        EXPECT_EQ(outcome.ending, PressOutcome::Ending::Interrupted);
        // A press that committed nothing leaves no record.
        const std::vector<Line> recorded =
            std::filesystem::exists(recordFile()) ? lines() : std::vector<Line>{};
        std::vector<Line> sure;
        std::vector<Line> maybe;
        for (const Line& line : recorded) {
            (std::get<3>(line) == "gravado" ? sure : maybe).push_back(line);
        }
        ASSERT_EQ(maybe.size(), outcome.maybeMore);
        if (transactional) {
            EXPECT_TRUE(maybe.empty());
            // The batches before the held product's, in order.
            ASSERT_LT(sure.size(), static_cast<std::size_t>(kHeld));
            for (std::size_t i = 0; i < sure.size(); ++i) {
                EXPECT_EQ(sure[i], written(static_cast<int>(i) + 1));
            }
            EXPECT_EQ(rowsWritten(), sure);
            till.letGo();
            waitForTheProgramsSessionsToEnd();
            EXPECT_EQ(rowsWritten(), sure) << "the batch given up on was rolled back";
            continue;
        }
        ASSERT_EQ(sure.size(), static_cast<std::size_t>(kHeld - 1));
        for (std::size_t i = 0; i < sure.size(); ++i) {
            EXPECT_EQ(sure[i], written(static_cast<int>(i) + 1));
        }
        ASSERT_FALSE(maybe.empty());
        EXPECT_EQ(std::get<0>(maybe.front()), std::to_string(kHeld));
        for (const Line& line : maybe) {
            EXPECT_EQ(std::get<3>(line), "talvez");
            EXPECT_EQ(std::get<2>(line), barcodeOf(std::stoi(std::get<0>(line))));
        }
        till.letGo();
        // The held UPDATE goes on once the lock is gone; the table then holds the sure rows and
        // some of the maybe ones.
        waitUntil([&] { return rowsWritten().size() > sure.size(); }, std::chrono::seconds(20),
                  "the held UPDATE to be carried out");
        const std::vector<Line> now = rowsWritten();
        EXPECT_LE(now.size(), sure.size() + maybe.size());
        for (std::size_t i = 0; i < sure.size(); ++i) {
            EXPECT_EQ(now[i], sure[i]);
        }
    }
}

// A record that cannot be written never stops a press: the press ends as it would, and its
// closing words say why.
TEST_F(RecordTest, ARecordThatCannotBeWrittenIsSaidAndTheFillGoesOn) {
    createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
    admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_1_to_3");
    std::filesystem::create_directories(directory.recordFolder().parent_path());
    std::ofstream(directory.recordFolder()) << "a file where the folder goes";
    const PressOutcome outcome = runPress(program());
    EXPECT_EQ(outcome.ending, PressOutcome::Ending::Done);
    EXPECT_EQ(outcome.summary.written, 3u);
    EXPECT_EQ(rowsWritten().size(), 3u);
    const std::string notice = recordNotice(outcome);
    EXPECT_EQ(notice.rfind("Registro não gravado: " + directory.recordFolder().string(), 0), 0u)
        << notice;
}

}  // namespace
}  // namespace codbarras::testing
