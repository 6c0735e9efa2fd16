#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/Process.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/ServerTest.h"

// SIGTERM and SIGINT at the moments of a run and a check that only Linux lets a test pick:
// as soon as the program has its handlers, right after each answer of the server (a stand-in
// client library raises the signal there), while the last words wait to be written (standard
// output a full pipe), and as the program lets its session go. Each ends in the program's own
// words and exit code: before the press, interrupted with exit code 1; after it, all the press
// earned, with the press's exit code.

namespace codbarras::testing {
namespace {

const std::string kClosing =
    "Acabou\nCódigos de barras gravados: 3\n"
    "Produtos com código negativo sem código de barras: 1\n";

class LinuxStopTest : public ServerTest {
protected:
    LinuxStopTest() {
        admin().execute(
            "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra CHAR(13))");
        reset();
    }

    void reset() {
        admin().execute("DELETE FROM produto");
        admin().execute(
            "INSERT INTO produto VALUES (1, 1, '0000000000000'), (2, 1, '0000000000000'),"
            " (3, 1, '0000000000000'), (-4, 1, '0000000000000')");
    }

    std::string written() {
        return admin().scalar(
            "SELECT COUNT(*) FROM produto WHERE Codigo > 0 AND CodigoBarra <> '0000000000000'");
    }

    static void waitUntilItCatches(const Process& program, int signal) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!program.catches(signal) && std::chrono::steady_clock::now() < deadline) {
        }
    }
};

const int kSignals[] = {SIGTERM, SIGINT};

TEST_F(LinuxStopTest, AStopAsSoonAsTheProgramHasItsHandlersEndsItInterrupted) {
    for (const int signal : kSignals) {
        SCOPED_TRACE(signal);
        Process run({"--run"}, directory.path());
        waitUntilItCatches(run, signal);
        ASSERT_TRUE(run.catches(signal)) << "the program never set up its handler";
        ASSERT_EQ(::kill(run.pid(), signal), 0);
        ASSERT_TRUE(run.waitForExit(30));
        EXPECT_TRUE(run.exitedNormally()) << run.exitCode();
        EXPECT_EQ(run.exitCode(), 1);
        EXPECT_EQ(run.standardOutput(), "");
        EXPECT_EQ(run.standardError(),
                  "codbarras: interrupted; 0 barcodes written, the next run goes on\n");

        Process check({"--check"}, directory.path());
        waitUntilItCatches(check, signal);
        ASSERT_TRUE(check.catches(signal)) << "the check never set up its handler";
        ASSERT_EQ(::kill(check.pid(), signal), 0);
        ASSERT_TRUE(check.waitForExit(30));
        EXPECT_TRUE(check.exitedNormally()) << check.exitCode();
        EXPECT_EQ(check.exitCode(), 1);
        const std::string said = check.standardOutput();
        const std::string end =
            "    problem: interrupted.\nA press of Ok would fail: 1 problem above.\n";
        EXPECT_GE(said.size(), end.size());
        EXPECT_EQ(said.substr(said.size() - std::min(said.size(), end.size())), end) << said;
    }
    EXPECT_TRUE(updates().empty());
    EXPECT_EQ(written(), "0");
}

// A stop while --check waits for a silent server to answer its connection: the check says it
// was interrupted, in the words of a stop before its steps.
TEST_F(LinuxStopTest, AStopWhileTheCheckConnectsSaysItWasInterrupted) {
    directory.writeSettingsFor(databaseName(), FaultProxy::address());
    FaultProxy proxy;
    proxy.silence();
    for (const int signal : kSignals) {
        SCOPED_TRACE(signal);
        Process check({"--check"}, directory.path());
        // Its lines wait in the buffer of a pipe until the end; the steps before the server
        // take milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_EQ(::kill(check.pid(), signal), 0);
        ASSERT_TRUE(check.waitForExit(10));
        EXPECT_EQ(check.exitCode(), 1);
        const std::string said = check.standardOutput();
        // Stopped while it connected: after the server's line, before its answer.
        EXPECT_NE(said.find("\nServer: "), std::string::npos) << said;
        EXPECT_EQ(said.find("answers and accepts the login"), std::string::npos) << said;
        const std::string end =
            "    problem: interrupted.\nA press of Ok would fail: 1 problem above.\n";
        EXPECT_EQ(said.substr(said.size() - std::min(said.size(), end.size())), end) << said;
    }
}

// The stand-in client library raises the signal inside the call after the server's Nth answer
// to an UPDATE (here one a request: the first request holds one UPDATE, the next ones more), or
// as the program closes its session (N 0), after its last word.
TEST_F(LinuxStopTest, AStopRightAfterEachAnswerEndsInTheProgramsOwnWords) {
    const std::regex interrupted(
        "codbarras: interrupted; ([0-9]+) barcodes written(, maybe ([0-9]+) more)?, the next run "
        "goes on\n");
    for (const int signal : kSignals) {
        for (const int call : {1, 2, 3, 0}) {
            SCOPED_TRACE(std::to_string(signal) + " at call " + std::to_string(call));
            reset();
            Process run({"--run"}, directory.path(),
                        {{"CODBARRAS_CLIENT_LIBRARY", CODBARRAS_STAND_IN_LIBRARY},
                         {"CODBARRAS_STAND_IN_FAULT", "signal"},
                         {"CODBARRAS_STAND_IN_CALL", std::to_string(call)},
                         {"CODBARRAS_STAND_IN_SIGNAL", std::to_string(signal)}});
            ASSERT_TRUE(run.waitForExit(30));
            ASSERT_TRUE(run.exitedNormally()) << "ended by the signal: " << run.exitCode();
            if (call == 0) {
                // The words are said by then: they stand, and so does the exit code.
                EXPECT_EQ(run.exitCode(), 0) << run.standardError();
                EXPECT_EQ(run.standardOutput(), kClosing);
                EXPECT_EQ(run.standardError(), "");
                EXPECT_EQ(written(), "3");
                continue;
            }
            // During the press: the run stops with what it knows written, which the table
            // bears out, or it had nothing left to do and says so.
            if (run.exitCode() == 0) {
                EXPECT_EQ(run.standardOutput(), kClosing);
                EXPECT_EQ(written(), "3");
                continue;
            }
            EXPECT_EQ(run.exitCode(), 1);
            EXPECT_EQ(run.standardOutput(), "");
            std::smatch count;
            ASSERT_TRUE(std::regex_match(run.standardError(), count, interrupted))
                << run.standardError();
            // What it knows written is what its COMMITs' answers said; a batch whose COMMIT had
            // not gone is rolled back with the session.
            const int known = std::stoi(count[1].str());
            const int maybe = count[3].matched ? std::stoi(count[3].str()) : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const int inTable = std::stoi(written());
            EXPECT_LE(known, inTable);
            EXPECT_LE(inTable, known + maybe);
        }
    }
}

// Standard output is a full pipe, so the program's last words wait in their write until the
// test reads: the signal comes then, after the press or the check has ended.
TEST_F(LinuxStopTest, AStopWhileTheLastWordsAreWrittenChangesNothing) {
    Process reference({"--check"}, directory.path());
    ASSERT_TRUE(reference.waitForExit(30));
    ASSERT_EQ(reference.exitCode(), 0) << reference.standardOutput();
    reset();
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
        std::string written;
    };
    const Case cases[] = {
        {{"--run"}, kClosing, "3"},
        {{"--check"}, reference.standardOutput(), "0"},
    };
    for (const int signal : kSignals) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(signal) + " " + c.arguments.front());
            reset();
            Process program(c.arguments, directory.path(), {}, Process::Output::Full);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!program.writingOutput() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(program.writingOutput()) << "the words were never written";
            ASSERT_EQ(::kill(program.pid(), signal), 0);
            // The handler has run before the write goes on.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_TRUE(program.waitForExit(30));
            EXPECT_TRUE(program.exitedNormally()) << "ended by the signal: " << program.exitCode();
            EXPECT_EQ(program.exitCode(), 0) << program.standardError();
            EXPECT_EQ(program.standardOutput(), c.output);
            EXPECT_EQ(program.standardError(), "");
            EXPECT_EQ(written(), c.written);
        }
    }
}

}  // namespace
}  // namespace codbarras::testing
