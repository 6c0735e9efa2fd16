#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/ProgramShop.h"
#include "tests/program/ProgramUnderTest.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/LoggedWrites.h"
#include "tests/support/RecordFile.h"
#include "tests/support/ServerTest.h"
#include "tests/support/WaitUntil.h"

// The program without a window, as a script runs it: compiled into the Linux tests, where it
// runs the Linux executable, and into the Wine tests, where it runs codbarras.com under Wine
// (ProgramUnderTest). What only one system has is in LinuxHeadlessProgramTest.cpp and
// wine/WineProgramTest.cpp.

namespace codbarras::testing {
namespace {

namespace fs = std::filesystem;

class HeadlessProgramTest : public ServerTest {
protected:
    HeadlessProgramTest() { makeProgramShop(admin()); }

    static std::string lines(const std::string& text) { return ProgramUnderTest::lines(text); }
};

TEST_F(HeadlessProgramTest, RunFillsTheTableAndPrintsTheClosingText) {
    ProgramRun program({"--run"}, directory.path());
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0) << program.standardError();
    EXPECT_EQ(program.standardOutput(),
              lines("Acabou\nCódigos de barras gravados: 3\n"
                    "Produtos com código negativo sem código de barras: 1\n"));
    EXPECT_EQ(program.standardError(), "");
    const std::vector<Row> expected = {
        {"-3", "1", "0000000000000"}, {"1", "1", "7000000000010"},  {"1", "2", "7000000000010"},
        {"2", "1", "7891234567895"},  {"123", {}, "7000000001239"},
    };
    EXPECT_EQ(produto("Codigo, Filial, CodigoBarra", "Codigo IS NULL, Codigo, Filial"), expected);
    const std::vector<std::string> statements = log.programStatements();
    ASSERT_EQ(statements.size(), 6u);
    EXPECT_EQ(statements[0], "SHOW COLUMNS FROM produto");
    EXPECT_EQ(statements[3],
              "UPDATE produto SET CodigoBarra= '7000000000010' WHERE Codigo=1 AND Filial=1 AND "
              "CodigoBarra='0000000000000'");
    EXPECT_EQ(statements[4],
              "UPDATE produto SET CodigoBarra= '7000000000010' WHERE Codigo=1 AND Filial=2 AND "
              "CodigoBarra='0000000000000'");
    EXPECT_EQ(statements[5],
              "UPDATE produto SET CodigoBarra= '7000000001239' WHERE Codigo=123 AND Filial IS NULL "
              "AND CodigoBarra='0000000000000'");
}

// A product as the record and the UPDATE name it: "1,2", "123," (no branch).
using ProductKey = std::string;

ProductKey keyOfUpdate(const std::string& update) {
    static const std::regex named(R"(WHERE Codigo=(-?[0-9]+) AND Filial(?:=(-?[0-9]+)| IS NULL))");
    std::smatch found;
    if (!std::regex_search(update, found, named)) {
        ADD_FAILURE() << "an UPDATE that names no product: " << update;
        return "";
    }
    return found[1].str() + "," + found[2].str();
}

std::set<ProductKey> keysOf(const std::vector<std::string>& updates) {
    std::set<ProductKey> keys;
    for (const std::string& update : updates) {
        keys.insert(keyOfUpdate(update));
    }
    return keys;
}

// The products of the record's lines with `status`; none when the press left no record.
std::set<ProductKey> recordedKeys(const fs::path& record, const std::string& status) {
    std::set<ProductKey> keys;
    if (!fs::exists(record)) {
        return keys;
    }
    for (const RecordLine& line : readRecord(record)) {
        if (line.status == status) {
            EXPECT_TRUE(keys.insert(line.codigo + "," + line.filial).second)
                << "recorded twice: " << line.codigo << "," << line.filial;
        }
    }
    return keys;
}

// The line a stopped run ends with: the rows whose COMMIT was answered, and those whose COMMIT
// went without an answer.
std::string stoppedCount(std::size_t written, std::size_t maybe) {
    return std::to_string(written) + " barcodes written" +
           (maybe > 0 ? ", maybe " + std::to_string(maybe) + " more" : "") +
           ", the next run goes on";
}

// A stop the system sends (SIGTERM or SIGINT on Linux, Ctrl+C on Windows) while an UPDATE
// waits on the server: the run ends at once with exit code 1 and a line saying so. The session
// is given up: the batches committed before stay written, the waiting UPDATE's batch, whose
// COMMIT was never sent, is rolled back by the server, and the line and the record count
// exactly what the table holds.
class StopWhileAnUpdateWaitsTest : public HeadlessProgramTest,
                                   public ::testing::WithParamInterface<ProgramUnderTest::Stop> {};

TEST_P(StopWhileAnUpdateWaitsTest, TheRunEndsAtOnceWithNothingHalfWritten) {
    // Enough rows before the waiting one for batches to be committed before it.
    admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_200_to_499");
    admin().execute(
        "CREATE TRIGGER espera BEFORE UPDATE ON produto FOR EACH ROW BEGIN"
        " IF OLD.Codigo = 499 AND USER() LIKE 'codbarras@%' THEN DO SLEEP(60); END IF; END");
    const fs::path record = directory.path() / "hoje.csv";
    ProgramRun program({"--run", "--record", ProgramUnderTest::path(record)}, directory.path());
    std::string sleeping;
    const auto started = std::chrono::steady_clock::now();
    const std::chrono::duration<double> patience(ProgramUnderTest::patience());
    while (sleeping.empty() && std::chrono::steady_clock::now() - started < patience) {
        sleeping = admin().scalar(
            "SELECT ID FROM information_schema.PROCESSLIST WHERE STATE = 'User sleep'");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(sleeping.empty()) << "the UPDATE of product 499 never waited";
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(program.pid(), GetParam().signal), 0);
    ASSERT_TRUE(program.waitForExit());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - stopped;
    EXPECT_LT(took.count(), ProgramUnderTest::stopSlack());
    EXPECT_TRUE(program.exitedNormally());
    EXPECT_EQ(program.exitCode(), 1);
    admin().execute("KILL CONNECTION " + sleeping);

    const LoggedWrites sent = loggedWrites(log);
    const std::set<ProductKey> committed = keysOf(sent.committed);
    EXPECT_FALSE(committed.empty()) << "no batch was committed before the stop";
    ASSERT_FALSE(sent.leftOpen.empty());
    EXPECT_EQ(keyOfUpdate(sent.leftOpen.back()), "499,1");
    EXPECT_TRUE(sent.rolledBack.empty());
    // The table holds the committed rows, and no row of the batch given up.
    std::set<ProductKey> stored;
    for (const Row& row : produto("Codigo, Filial, CodigoBarra")) {
        if (row[2] == barcodeOf(std::stoll(*row[0]))) {
            stored.insert(*row[0] + "," + row[1].value_or(""));
        }
    }
    EXPECT_EQ(stored, committed);
    // The record says gravado of each row whose COMMIT was answered and talvez of a batch
    // whose COMMIT went unanswered, which the server carried out: together, what it holds.
    const std::set<ProductKey> written = recordedKeys(record, "gravado");
    const std::set<ProductKey> maybe = recordedKeys(record, "talvez");
    std::set<ProductKey> recorded = written;
    recorded.insert(maybe.begin(), maybe.end());
    EXPECT_EQ(recorded.size(), written.size() + maybe.size()) << "recorded gravado and talvez";
    EXPECT_EQ(recorded, stored);
    EXPECT_EQ(program.standardError(), lines("codbarras: interrupted; " +
                                             stoppedCount(written.size(), maybe.size()) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(TheSystemsStops, StopWhileAnUpdateWaitsTest,
                         ::testing::ValuesIn(ProgramUnderTest::stops()),
                         [](const ::testing::TestParamInfo<ProgramUnderTest::Stop>& stop) {
                             return stop.param.name;
                         });

// A stop the system sends as a run ends, at moments that sweep the time from the server's last
// answer to the program's end: the run either says everything it earned, with exit code 0, or
// that it was interrupted, with exit code 1 and a count the table bears out. Never the stop's
// own end of the process, never "Acabou" without its count. The last UPDATE waits for a row
// lock of another session, whose release starts the clock; a first run without a stop
// measures how long the program takes from there to its end.
class StopAsTheRunEndsTest : public HeadlessProgramTest,
                             public ::testing::WithParamInterface<ProgramUnderTest::Stop> {
protected:
    // Runs the program with product 123 locked; `stop` is sent `delay` after the lock's
    // release, or never. Returns the time from the release to the program's end.
    std::chrono::duration<double> runReleasingTheLock(
        std::optional<std::chrono::duration<double>> delay, const ProgramUnderTest::Stop& stop,
        Process& program, AdminSession& till) {
        const std::chrono::seconds patience(static_cast<int>(ProgramUnderTest::patience()));
        waitUntil(
            [&] {
                return admin().scalar(
                           "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER ="
                           " 'codbarras' AND INFO LIKE 'UPDATE % WHERE Codigo=123 %'") != "0";
            },
            patience, "the UPDATE of product 123 to wait for the lock");
        till.execute("ROLLBACK");
        const auto released = std::chrono::steady_clock::now();
        if (delay) {
            std::this_thread::sleep_until(released + *delay);
            // A program that has ended already is not yet reaped: the stop then reaches nothing.
            EXPECT_EQ(::kill(program.pid(), stop.signal), 0);
            // A stopped run ends within the stop's slack; one that does not is killed.
            program.waitForExit(ProgramUnderTest::stopSlack());
        } else {
            EXPECT_TRUE(program.waitForExit(ProgramUnderTest::patience()));
        }
        return std::chrono::steady_clock::now() - released;
    }
};

TEST_P(StopAsTheRunEndsTest, EveryMomentEndsInTheProgramsOwnWords) {
    const std::string closing = lines(
        "Acabou\nCódigos de barras gravados: 3\n"
        "Produtos com código negativo sem código de barras: 1\n");
    const std::regex interrupted(
        "codbarras: interrupted; ([0-9]+) barcodes written(, maybe ([0-9]+) more)?, the next run "
        "goes on" +
        lines("\n"));
    // Once the program's session has ended, the rows the server kept of it (a batch whose
    // COMMIT was not sent is rolled back with the session); then the table is made anew.
    const auto settle = [&] {
        waitUntil(
            [&] {
                return admin().scalar(
                           "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                           "USER = 'codbarras'") == "0";
            },
            std::chrono::seconds(30), "the program's session to end");
        const int kept = std::stoi(admin().scalar(
            "SELECT COUNT(*) FROM produto WHERE Codigo <> 2 AND CodigoBarra <> '0000000000000'"));
        admin().execute("UPDATE produto SET CodigoBarra = '0000000000000' WHERE Codigo <> 2");
        return kept;
    };
    std::chrono::duration<double> end{};
    {
        AdminSession till(databaseName());
        till.execute("BEGIN");
        till.rows("SELECT * FROM produto WHERE Codigo = 123 FOR UPDATE");
        ProgramRun program({"--run"}, directory.path());
        end = runReleasingTheLock(std::nullopt, GetParam(), program, till);
        ASSERT_EQ(program.exitCode(), 0) << program.standardError();
        ASSERT_EQ(program.standardOutput(), closing);
        ASSERT_EQ(settle(), 3);
    }
    constexpr int kMoments = 60;
    int said = 0;
    int stopped = 0;
    int broken = 0;
    for (int i = 0; i < kMoments; ++i) {
        // From the release to a fifth past the end the first run took.
        const std::chrono::duration<double> delay = end * 1.2 * i / (kMoments - 1);
        SCOPED_TRACE(std::to_string(delay.count() * 1000) + " ms after the release");
        AdminSession till(databaseName());
        till.execute("BEGIN");
        till.rows("SELECT * FROM produto WHERE Codigo = 123 FOR UPDATE");
        ProgramRun program({"--run"}, directory.path());
        runReleasingTheLock(delay, GetParam(), program, till);
        if (ProgramUnderTest::systemBrokeAtTheEnd(program.standardError())) {
            // After the program's last word: its words stand; the system's end of the process
            // (a hang, or an exit code of its own) is not the program's.
            ++broken;
            EXPECT_EQ(program.standardOutput(), closing);
            EXPECT_EQ(settle(), 3);
            continue;
        }
        ASSERT_TRUE(program.exitedNormally())
            << "ended by the stop itself: " << program.exitCode() << "; standard output \""
            << program.standardOutput() << "\", standard error \"" << program.standardError()
            << '"';
        std::smatch count;
        if (program.exitCode() == 0) {
            ++said;
            EXPECT_EQ(program.standardOutput(), closing);
            EXPECT_EQ(ProgramUnderTest::withoutSystemNotes(program.standardError()), "");
            EXPECT_EQ(settle(), 3);
        } else {
            ++stopped;
            EXPECT_EQ(program.exitCode(), 1);
            EXPECT_EQ(program.standardOutput(), "");
            const std::string error = ProgramUnderTest::withoutSystemNotes(program.standardError());
            ASSERT_TRUE(std::regex_match(error, count, interrupted)) << error;
            // The count is what the program knows committed, "maybe" what a COMMIT without its
            // answer may have: the table bears both out.
            const int known = std::stoi(count[1].str());
            const int maybe = count[3].matched ? std::stoi(count[3].str()) : 0;
            const int kept = settle();
            EXPECT_LE(known, kept) << error;
            EXPECT_LE(kept, known + maybe) << error;
        }
    }
    std::cout << "closing words " << said << ", interrupted " << stopped << ", the system broke "
              << broken << " of " << kMoments << " stops over " << end.count() * 1000 << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(TheSystemsStops, StopAsTheRunEndsTest,
                         ::testing::ValuesIn(ProgramUnderTest::stops()),
                         [](const ::testing::TestParamInfo<ProgramUnderTest::Stop>& stop) {
                             return stop.param.name;
                         });

// --run --timeout 5 behind a relay that falls silent: at the connection, in the table's
// answer, after the server ran an UPDATE, after it ran a COMMIT. The run ends after five
// seconds with exit code 1 and a line naming the wait; the rows stay sound, and the next run
// goes on from what the server holds. A batch whose UPDATE went unanswered never got its
// COMMIT: it is neither written nor maybe. A COMMIT that went unanswered may have written its
// batch: maybe.
enum class Silence { Connecting, Reading, Writing, Committing };

TEST_F(HeadlessProgramTest, ASilentServerEndsTheRunAtItsTimeout) {
    directory.writeSettingsFor(databaseName(), FaultProxy::address());
    const std::string update123 = "UPDATE produto SET CodigoBarra= '7000000001239'";
    const std::vector<std::pair<ProductKey, std::string>> products = {
        {"1,1", "7000000000010"}, {"1,2", "7000000000010"}, {"123,", "7000000001239"}};
    for (const Silence moment :
         {Silence::Connecting, Silence::Reading, Silence::Writing, Silence::Committing}) {
        SCOPED_TRACE(static_cast<int>(moment));
        admin().execute("UPDATE produto SET CodigoBarra = '0000000000000' WHERE Codigo <> 2");
        const GeneralLog caseLog;
        FaultProxy proxy;
        switch (moment) {
            case Silence::Connecting:
                proxy.silence();
                break;
            case Silence::Reading:
                // The open's questions travel in one request, which begins with SHOW COLUMNS.
                proxy.silenceAfter("SHOW COLUMNS", 0);
                break;
            case Silence::Writing:
                proxy.silenceAfter(update123, 0);
                break;
            case Silence::Committing:
                proxy.silenceAfter("COMMIT", 0);
                break;
        }
        const auto start = std::chrono::steady_clock::now();
        ProgramRun program({"--run", "--timeout", "5"}, directory.path());
        ASSERT_TRUE(program.waitForExit(5 + ProgramUnderTest::patience()));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took.count(), 5);
        EXPECT_LT(took.count(), 5 + ProgramUnderTest::timeoutSlack());
        EXPECT_EQ(program.exitCode(), 1);

        // What the server got: the batches whose COMMIT it ran, and the one it was left with.
        const LoggedWrites sent = loggedWrites(caseLog);
        const std::set<ProductKey> committed = keysOf(sent.committed);
        EXPECT_TRUE(sent.rolledBack.empty());
        std::size_t written = 0;
        std::size_t maybe = 0;
        std::string waitedFor;
        switch (moment) {
            case Silence::Connecting:
                waitedFor = "the connection to '" + FaultProxy::address() + "'";
                EXPECT_TRUE(committed.empty() && sent.leftOpen.empty());
                break;
            case Silence::Reading: {
                // Silent before the first question's answer: the wait is for that one.
                waitedFor = "the answer to SHOW COLUMNS FROM produto";
                EXPECT_TRUE(committed.empty() && sent.leftOpen.empty());
                break;
            }
            case Silence::Writing:
                // The server ran the UPDATE of product 123, the last of its batch; the COMMITs
                // before it were answered.
                ASSERT_FALSE(sent.leftOpen.empty());
                EXPECT_EQ(sent.leftOpen.back().rfind(update123, 0), 0u) << sent.leftOpen.back();
                waitedFor = "the answer to " + sent.leftOpen.back();
                written = committed.size();
                break;
            case Silence::Committing:
                // The first COMMIT ran on the server; its answer never came.
                EXPECT_FALSE(committed.empty());
                waitedFor = "the answer to COMMIT";
                maybe = committed.size();
                break;
        }
        EXPECT_EQ(program.standardError(),
                  lines("codbarras: no answer for 5 s while waiting for " + waitedFor + "; " +
                        stoppedCount(written, maybe) + "\n"));
        std::string stored;
        for (const auto& [key, barcode] : products) {
            stored += (stored.empty() ? "" : ",") +
                      (committed.count(key) != 0 ? barcode : std::string("0000000000000"));
        }
        EXPECT_EQ(admin().scalar("SELECT GROUP_CONCAT(CodigoBarra ORDER BY Codigo, Filial)"
                                 " FROM produto WHERE Codigo IN (1, 123)"),
                  stored);

        // The next run finishes the job, and no row is committed twice. The held link ends at
        // resume(): the server rolls back what it left open.
        proxy.clearRules();
        proxy.resume();
        ProgramRun next({"--run"}, directory.path());
        ASSERT_TRUE(next.waitForExit());
        EXPECT_EQ(next.exitCode(), 0) << next.standardError();
        EXPECT_EQ(admin().scalar("SELECT GROUP_CONCAT(CodigoBarra ORDER BY Codigo, Filial)"
                                 " FROM produto WHERE Codigo IN (1, 123)"),
                  "7000000000010,7000000000010,7000000001239");
        std::map<std::string, int> updates;
        for (const std::string& statement : loggedWrites(caseLog).committed) {
            EXPECT_EQ(++updates[statement], 1) << statement;
        }
        EXPECT_EQ(updates.size(), 3u);
    }
}

TEST_F(HeadlessProgramTest, DryRunListsTheBarcodesAndWritesNothing) {
    ProgramRun program({"--dry-run"}, directory.path());
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0) << program.standardError();
    EXPECT_EQ(program.standardOutput(),
              lines("Codigo\tFilial\tCodigoBarra\n"
                    "1\t1\t7000000000010\n"
                    "1\t2\t7000000000010\n"
                    "123\tNULL\t7000000001239\n"
                    "Produtos que receberiam código de barras: 3\n"
                    "Produtos com código negativo sem código de barras: 1\n"));
    for (const std::string& statement : log.programStatements()) {
        EXPECT_TRUE(statement.rfind("SHOW", 0) == 0 || statement.rfind("SELECT", 0) == 0)
            << statement;
    }
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
              "4");
}

TEST_F(HeadlessProgramTest, AFailureGoesToStandardErrorWithExitCodeOne) {
    admin().execute("DROP TABLE produto");
    ProgramRun program({"--run"}, directory.path());
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(program.standardOutput(), "");
    EXPECT_EQ(program.standardError(),
              lines("Table '" + databaseName() + ".produto' doesn't exist.\n"));
}

TEST_F(HeadlessProgramTest, AMissingClientLibraryIsAFailure) {
    const std::string missing = ProgramUnderTest::missingClientLibrary();
    ProgramRun program({"--run"}, directory.path(), {{"CODBARRAS_CLIENT_LIBRARY", missing}});
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(program.standardError(), lines("Dynamic library " + missing + " not found.\n"));
    EXPECT_EQ(log.programConnects(), 0);
}

// --run keeps the record of the rows it writes in the file --record names: one line a row,
// with the count of the closing words.
TEST_F(HeadlessProgramTest, RunRecordsEveryRowItWritesInTheFileNamed) {
    const fs::path record = directory.path() / "etiquetas" / "hoje.csv";
    ProgramRun program({"--run", "--record", ProgramUnderTest::path(record)}, directory.path());
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0) << program.standardError();
    EXPECT_EQ(program.standardOutput(),
              lines("Acabou\nCódigos de barras gravados: 3\n"
                    "Produtos com código negativo sem código de barras: 1\n"));
    std::vector<std::vector<std::string>> rows;
    for (const RecordLine& line : readRecord(record)) {
        EXPECT_EQ(line.database, databaseName());
        EXPECT_EQ(line.server, TestServer::address());
        rows.push_back({line.codigo, line.filial, line.barcode, line.status});
    }
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"1", "1", "7000000000010", "gravado"},
                        {"1", "2", "7000000000010", "gravado"},
                        {"123", "", "7000000001239", "gravado"},
                    }));
    EXPECT_FALSE(fs::exists(directory.recordFolder())) << "nothing in the day's file";
}

// The record and the count of a table without a key, where one UPDATE writes identical rows,
// and of a run that the server stops part way: a line for every row written, and only those.
TEST_F(HeadlessProgramTest, RunRecordsTwinsAndWhatItWroteBeforeAFailure) {
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        int exitCode;
        std::string output;
        std::string error;
        std::vector<std::vector<std::string>> recorded;  // Codigo, Filial, barcode, status
    };
    const Case cases[] = {
        {"twins",
         {"ALTER TABLE produto DROP KEY produto_filial",
          "INSERT INTO produto VALUES (5,1,'0000000000000'), (5,1,'0000000000000')"},
         0,
         "Acabou\nCódigos de barras gravados: 5\n"
         "Produtos com código negativo sem código de barras: 1\n",
         "",
         {{"1", "1", "7000000000010", "gravado"},
          {"1", "2", "7000000000010", "gravado"},
          {"123", "", "7000000001239", "gravado"},
          {"5", "1", "7000000000058", "gravado"},
          {"5", "1", "7000000000058", "gravado"}}},
        {"refused",
         {"CREATE TRIGGER recusa BEFORE UPDATE ON produto FOR EACH ROW BEGIN"
          " IF OLD.Codigo = 123 THEN SIGNAL SQLSTATE '45000'"
          " SET MESSAGE_TEXT = 'bloqueado pelo caixa'; END IF; END"},
         1,
         "",
         "Produto: bloqueado pelo caixa.\n",
         {{"1", "1", "7000000000010", "gravado"}, {"1", "2", "7000000000010", "gravado"}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        makeProgramShop(admin());
        for (const std::string& statement : test.setup) {
            admin().execute(statement);
        }
        const fs::path record = directory.path() / (std::string(test.name) + ".csv");
        ProgramRun program({"--run", "--record", ProgramUnderTest::path(record)}, directory.path());
        ASSERT_TRUE(program.waitForExit());
        EXPECT_EQ(program.exitCode(), test.exitCode);
        EXPECT_EQ(program.standardOutput(), lines(test.output));
        EXPECT_EQ(program.standardError(), lines(test.error));
        std::vector<std::vector<std::string>> recorded;
        std::size_t written = 0;
        for (const RecordLine& line : readRecord(record)) {
            recorded.push_back({line.codigo, line.filial, line.barcode, line.status});
        }
        for (const Row& row : produto()) {
            written += row[2] != "0000000000000" && row[2] != "7891234567895" ? 1 : 0;
        }
        // In the order the rows were read, which a table without a key does not fix.
        std::sort(recorded.begin(), recorded.end());
        EXPECT_EQ(recorded, test.recorded);
        EXPECT_EQ(written, test.recorded.size()) << "the table holds what the record says";
    }
}

// A record that cannot be written (a file stands where its folder goes) never stops the run:
// the barcodes are written, the exit code is the run's, and the closing words say why.
TEST_F(HeadlessProgramTest, ARecordThatCannotBeWrittenIsSaidAndTheRunGoesOn) {
    const fs::path blocker = directory.path() / "etiquetas";
    std::ofstream(blocker) << "a file where the folder goes";
    ProgramRun program({"--run", "--record", ProgramUnderTest::path(blocker / "hoje.csv")},
                       directory.path());
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0) << program.standardError();
    const std::string said = program.standardOutput();
    const std::string closing = lines(
        "Acabou\nCódigos de barras gravados: 3\n"
        "Produtos com código negativo sem código de barras: 1\n");
    EXPECT_EQ(said.rfind(closing, 0), 0u) << said;
    EXPECT_EQ(said.rfind(lines("Registro não gravado: ") + ProgramUnderTest::path(blocker),
                         closing.size()),
              closing.size())
        << said;
    EXPECT_EQ(said.find(TestServer::kPassword), std::string::npos);
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
              "1");
}

// A run killed part-way (SIGKILL: no handler runs) has recorded every row it knew to be written:
// each row the record names holds its barcode, and the rows written that it does not name are
// at most the UPDATEs sent without an answer, those of the last request.
TEST_F(HeadlessProgramTest, ARunKilledPartWayHasRecordedWhatItKnewWritten) {
    admin().execute("DELETE FROM produto");
    admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_1_to_600");
    admin().execute("CREATE TRIGGER devagar BEFORE UPDATE ON produto FOR EACH ROW DO SLEEP(0.01)");
    const fs::path record = directory.path() / "hoje.csv";
    ProgramRun program({"--run", "--record", ProgramUnderTest::path(record)}, directory.path());
    waitUntil(
        [&] {
            return std::stoi(admin().scalar(
                       "SELECT COUNT(*) FROM produto WHERE CodigoBarra <> '0000000000000'")) >= 100;
        },
        std::chrono::seconds(60), "100 rows to be written");
    ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
    ASSERT_TRUE(program.waitForExit());
    EXPECT_FALSE(program.exitedNormally());
    // What the server still runs of the last request ends by itself.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    std::set<std::string> recorded;
    for (const RecordLine& line : readRecord(record)) {
        EXPECT_EQ(line.status, "gravado");
        EXPECT_EQ(line.barcode, barcodeOf(std::stoll(line.codigo)));
        recorded.insert(line.codigo);
    }
    std::set<std::string> written;
    for (const Row& row :
         admin().rows("SELECT Codigo FROM produto WHERE CodigoBarra <> '0000000000000'")) {
        written.insert(*row[0]);
    }
    EXPECT_GE(recorded.size(), 50u);
    for (const std::string& code : recorded) {
        EXPECT_EQ(written.count(code), 1u) << "product " << code << " recorded, not written";
    }
    // The last request of UPDATEs; the server also logs what its trigger runs.
    std::size_t lastBatch = 0;
    for (const std::vector<std::string>& batch : log.programBatches()) {
        if (batch.front().rfind("UPDATE", 0) == 0) {
            lastBatch = batch.size();
        }
    }
    EXPECT_LE(written.size(), recorded.size() + lastBatch);
}

// The settings file's errors, in the system's own words.
TEST_F(HeadlessProgramTest, SettingsFileErrors) {
    fs::remove(directory.settingsPath());
    ProgramRun missing({"--run"}, directory.path());
    ASSERT_TRUE(missing.waitForExit());
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_EQ(missing.standardError(), lines("File not found.\n"));

    fs::create_directory(directory.settingsPath());
    ProgramRun folder({"--run"}, directory.path());
    ASSERT_TRUE(folder.waitForExit());
    EXPECT_EQ(folder.exitCode(), 1);
    EXPECT_EQ(folder.standardError(), lines(ProgramUnderTest::folderSettingsError() + "\n"));
    EXPECT_TRUE(log.programEntries().empty());
}

// Standard error gets a message's bytes as they came: here the client library's own text,
// which names a host given in Windows-1252 and UTF-8 on one line.
TEST(HeadlessProgram, StandardErrorGetsTheBytesAsReceived) {
    WorkingDirectory directory;
    directory.writeSettings("loja\nh\xe7st\xc3\xa7\nlogin\nsecret\n");
    ProgramRun program({"--run"}, directory.path());
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_NE(program.standardError().find("'h\xe7st\xc3\xa7'"), std::string::npos)
        << program.standardError();
    EXPECT_EQ(program.standardError().find("\xef\xbf\xbd"), std::string::npos)
        << "no replacement mark";
}

struct UsageCase {
    std::vector<std::string> arguments;
    int exitCode;
    std::string standardOutputStart;
    std::string standardErrorStart;
};

// The exit codes a script (or %ERRORLEVEL%) gets, and where each text goes. Single-dash
// arguments are the window toolkit's, passed over by the mode without a window.
TEST_F(HeadlessProgramTest, UsageAndVersion) {
    const UsageCase cases[] = {
        {{"--help"}, 0, "Usage: codbarras", ""},
        {{"-style", "Fusion", "--help", "-platform", "offscreen"}, 0, "Usage: codbarras", ""},
        {{"--version"}, 0, "codbarras 1.", ""},
        {{"--bogus"}, 2, "", "codbarras: unknown option --bogus\nUsage: codbarras"},
        {{"-style", "Fusion", "extra"}, 2, "", "codbarras: unknown option extra\nUsage: codbarras"},
        {{"--run", "--dry-run"}, 2, "", "codbarras: give one option at a time\nUsage: codbarras"},
        {{"extra"}, 2, "", "codbarras: unknown option extra\nUsage: codbarras"},
    };
    for (const UsageCase& usage : cases) {
        SCOPED_TRACE(usage.arguments.back());
        ProgramRun program(usage.arguments, directory.path());
        ASSERT_TRUE(program.waitForExit());
        EXPECT_EQ(program.exitCode(), usage.exitCode);
        const std::string output = lines(usage.standardOutputStart);
        const std::string error = lines(usage.standardErrorStart);
        EXPECT_EQ(program.standardOutput().substr(0, output.size()), output);
        EXPECT_EQ(program.standardError().substr(0, error.size()), error);
        if (usage.exitCode == 0) {
            EXPECT_EQ(program.standardError(), "");
        } else {
            EXPECT_EQ(program.standardOutput(), "");
        }
    }
    EXPECT_TRUE(log.programEntries().empty()) << "usage connects nowhere";
}

}  // namespace
}  // namespace codbarras::testing
