/*
 * Exercises how a settings file is read line by line into values, which errors and messages come
 * from files that cannot be read, and what a connection keeps of the values. Each test puts a
 * file, or something in its place, into a WorkingDirectory of its own, and the reader finds it
 * through the current directory. Errors are compared as text: readingError turns an outcome into a
 * string, and messageFromChild does the same in a forked process where a test needs limits, rights
 * or a timeout that must not touch the test runner. The last group goes through
 * connectWithSettingsFile with a client library path that does not exist, so a press stops after
 * the settings are taken. Descriptor counts and flags come from /proc, which ties these tests to
 * Linux.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/Connection.h"
#include "db/Errors.h"
#include "fill/FillRun.h"
#include "fill/SettingsFile.h"
#include "tests/support/WorkingDirectory.h"

namespace codbarras {
namespace {

using namespace std::string_literals;
using testing::WorkingDirectory;

// The values the program takes from a file: every line's value up to the first empty one.
std::vector<std::string> valuesOf(const std::string& bytes) {
    // Must exist before settingsFilePath() is used and outlive the reading, since the file is
    // looked up through the current directory.
    WorkingDirectory directory;
    directory.writeSettings(bytes);
    SettingsFile file(settingsFilePath());
    std::vector<std::string> values;
    // An empty string stands both for an empty line and for the end of the file, so the loop
    // cannot tell them apart. "loja\nhost\n\nuser" stops after two values, and an empty first line
    // gives none.
    for (std::string value = file.readLine(); !value.empty(); value = file.readLine()) {
        values.push_back(value);
    }
    file.close();
    return values;
}

struct ReadCase {
    const char* name;
    // A std::string rather than a C string, so that a case can hold NUL bytes; such a literal
    // needs the s suffix, or it would be cut at its first NUL.
    std::string bytes;
    std::vector<std::string> values;
};

TEST(SettingsFile, ReadsEachLineAsOneValue) {
    // Longer than the 255 characters a value may have. The 45 left over must be skipped, not
    // returned as the next value, which is why the case expects "host" right after the cut.
    const std::string longLine(300, 'x');
    // 1,048,576 characters, so nearly the whole line has to be passed over before "host" is
    // reached.
    const std::string megabyteLine(1 << 20, 'y');
    // A \x escape takes in every hex digit that follows it, so the text after one must not begin
    // with 0-9 or a-f: "\x1ahost" works because h is no hex digit. In the case of 300 CRs before
    // "ab", the CRs do not count towards the 255, or the value would come out empty.
    const ReadCase cases[] = {
        {"CR LF line ends",
         "loja\r\n127.0.0.42\r\nuser\r\nsecret\r\n",
         {"loja", "127.0.0.42", "user", "secret"}},
        {"LF line ends",
         "loja\n127.0.0.42\nuser\nsecret\n",
         {"loja", "127.0.0.42", "user", "secret"}},
        {"last line without a line end",
         "loja\nhost\nuser\nsecret",
         {"loja", "host", "user", "secret"}},
        {"a lone CR is dropped", "lo\rja\nhost\n", {"loja", "host"}},
        {"CR only line ends join into one value", "loja\rhost\ruser", {"lojahostuser"}},
        {"blanks belong to the value",
         "  loja \n host\nuser\nsecret \n",
         {"  loja ", " host", "user", "secret "}},
        {"a line of blanks is not empty", "loja\n   \nuser\n", {"loja", "   ", "user"}},
        {"an empty line ends the settings", "loja\nhost\n\nuser\nsecret\n", {"loja", "host"}},
        {"a line of a lone CR is empty", "loja\r\n\r\nuser\r\n", {"loja"}},
        {"an empty first line", "\nloja\nhost\n", {}},
        {"an empty file", "", {}},
        {"more than four lines are read", "a\nb\nc\nd\ne\nf\n", {"a", "b", "c", "d", "e", "f"}},
        {"only the first 255 characters", longLine + "\nhost\n", {longLine.substr(0, 255), "host"}},
        {"a megabyte-long line", megabyteLine + "\nhost\n", {megabyteLine.substr(0, 255), "host"}},
        {"a cut counts CRs out first", std::string(300, '\r') + "ab\n", {"ab"}},
        {"Ctrl-Z after the last line",
         "loja\nhost\nuser\nsecret\n\x1a",
         {"loja", "host", "user", "secret"}},
        {"Ctrl-Z ends its value and the file", "loja\nho\x1ast\nuser\n", {"loja", "ho"}},
        {"a line that begins with Ctrl-Z is empty", "loja\n\x1ahost\nuser\n", {"loja"}},
        {"a UTF-8 byte order mark at the start is not part of the name",
         "\xef\xbb\xbfloja\r\nhost\r\n",
         {"loja", "host"}},
        {"a UTF-8 byte order mark elsewhere is part of its value",
         "loja\n\xef\xbb\xbfhost\n",
         {"loja", "\xef\xbb\xbfhost"}},
        {"only the first of two marks is passed over",
         "\xef\xbb\xbf\xef\xbb\xbfloja\n",
         {"\xef\xbb\xbfloja"}},
        {"a mark and an empty line", "\xef\xbb\xbf\nloja\n", {}},
        {"a mark alone", "\xef\xbb\xbf", {}},
        {"a part of a mark is part of the name", "\xef\xbbloja\n", {"\xef\xbbloja"}},
        {"NUL bytes pass unchanged", "lo\0ja\nhost\n"s, {"lo\0ja"s, "host"}},
        {"8-bit bytes pass unchanged", "lojão\nhost\xe7\n", {"lojão", "host\xe7"}},
    };
    for (const ReadCase& readCase : cases) {
        // EXPECT lets the remaining cases run after a failure, and the streamed name tells which
        // one failed.
        EXPECT_EQ(valuesOf(readCase.bytes), readCase.values) << readCase.name;
    }
}

// The message of the error that reading the settings file in the current directory gives.
std::string readingError() {
    // Opening and reading are both inside the try, so a caller need not know which of the two
    // refused the file. An exception of another type is not caught and fails the test.
    try {
        SettingsFile file(settingsFilePath());
        // Stops at the first empty value, so whatever lies after an empty line has no part in the
        // outcome.
        while (!file.readLine().empty()) {
        }
        file.close();
    } catch (const InOutError& error) {
        return error.what();
    }
    return "no error";
}

TEST(SettingsFile, AUtf16FileIsRefusedSayingHowToSaveIt) {
    const std::string message =
        "quintrel.txt is saved as UTF-16, which cannot be read: save it again with the encoding "
        "ANSI or UTF-8 (in Notepad: File, Save As, Encoding \"ANSI\" or \"UTF-8\")";
    // The mark counts only as the first two bytes of the file: the same bytes on the second line,
    // or 0xFF alone, read as ordinary text.
    const struct {
        const char* name;
        std::string bytes;
        std::string outcome;
    } cases[] = {
        {"little-endian, as Notepad's \"Unicode\"", "\xff\xfel\0o\0j\0a\0\r\0\n\0"s, message},
        {"big-endian", "\xfe\xff\0l\0o\0j\0a\0\r\0\n"s, message},
        {"the mark alone", "\xff\xfe", message},
        {"the mark's bytes later in the file", "loja\n\xff\xfe\n", "no error"},
        {"one byte of a mark", "\xff", "no error"},
    };
    for (const auto& file : cases) {
        SCOPED_TRACE(file.name);
        WorkingDirectory directory;
        directory.writeSettings(file.bytes);
        EXPECT_EQ(readingError(), file.outcome);
    }
}

TEST(SettingsFile, MissingFile) {
    WorkingDirectory directory;
    EXPECT_EQ(readingError(), "File not found");
}

TEST(SettingsFile, DirectoryInPlaceOfTheFile) {
    WorkingDirectory directory;
    std::filesystem::create_directory(directory.settingsPath());
    // 21 is EISDIR on Linux, the error for reading a directory. A directory therefore gives an
    // error number, not the "is not a regular file" message that a FIFO or a device gives.
    EXPECT_EQ(readingError(), "I/O error 21");
}

TEST(SettingsFile, APathThroughAFileIsAnInvalidFilename) {
    WorkingDirectory directory;
    directory.writeSettings("loja\n");
    try {
        // The path goes on below a regular file as if it were a directory, which the system
        // refuses with ENOTDIR, not with the error for a missing file.
        SettingsFile file(directory.settingsPath() / "quintrel.txt");
        ADD_FAILURE() << "opened";
    } catch (const InOutError& error) {
        EXPECT_STREQ(error.what(), "Invalid filename");
    }
}

// Any other refusal of the system names its error number.
TEST(SettingsFile, ALinkToItselfIsAnIoErrorWithItsNumber) {
    WorkingDirectory directory;
    // A relative target is resolved from the link's own directory, so the link leads back to
    // itself and following it fails with ELOOP.
    std::filesystem::create_symlink("quintrel.txt", directory.settingsPath());
    EXPECT_EQ(readingError(), "I/O error " + std::to_string(ELOOP));
}

TEST(SettingsFile, CurrentDirectoryRemoved) {
    WorkingDirectory directory;
    const auto gone = directory.path() / "gone";
    std::filesystem::create_directory(gone);
    // The directory has to be entered before it is removed; the process is then left in a
    // directory that no longer has a name. The expected message differs from that of a file merely
    // missing.
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);
    EXPECT_EQ(readingError(), "Invalid filename");
}

// Reads the settings file in a child process prepared by `prepare`; the child reports the
// message it got through a pipe.
std::string messageFromChild(void (*prepare)(), const std::filesystem::path& directory) {
    int pipeEnds[2];
    // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(pipe(pipeEnds), 0);
    // Limits, user ids and the alarm set from here on belong to the child alone, so they cannot
    // leak into later tests.
    const pid_t child = fork();
    if (child == 0) {
        // The message goes out on standard output, which `prepare` leaves open.
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        // Entered before `prepare` runs, as that may give up the rights or the descriptors of the
        // process.
        std::filesystem::current_path(directory);
        prepare();
        alarm(10);  // a read that hangs ends the child, and the test sees no message
        const std::string message = readingError();
        [[maybe_unused]] auto written = write(STDOUT_FILENO, message.data(), message.size());
        // _exit skips destructors and exit handlers, so the child neither cleans up the parent's
        // temporary directory nor goes on to run the remaining tests.
        _exit(0);
    }
    // The parent's copy of the writing end must be closed, or the read below would never see the
    // end of the pipe.
    close(pipeEnds[1]);
    std::string message;
    char buffer[256];
    // Collects pieces of up to 256 bytes until read gives 0, once the child has ended, or -1. A
    // child that ended before writing leaves the message empty, which matches no expected text.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    // Reaps the child so that no zombie stays behind; its status is not looked at, since the
    // message already tells the outcome.
    waitpid(child, &status, 0);
    return message;
}

// The count includes the descriptor that the iteration itself holds on /proc/self/fd. That one is
// there at every call, so the number is good only for comparing two calls.
int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

void nothingToPrepare() {}

struct NotARegularFileCase {
    const char* name;
    // A plain function pointer, so the lambdas given here cannot capture anything.
    void (*make)(const std::filesystem::path& settings);
};

// Neither kind may hold the press: a FIFO waits for a writer at its opening, and /dev/zero
// gives NUL bytes without a line end for ever.
TEST(SettingsFile, AnythingButARegularFileIsRefusedAtOnce) {
    const NotARegularFileCase cases[] = {
        {"a FIFO",
         [](const std::filesystem::path& settings) {
             // ASSERT leaves only this lambda, not the test; the comparison of the message still
             // runs afterwards.
             ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
         }},
        {"a link to /dev/zero",
         [](const std::filesystem::path& settings) {
             std::filesystem::create_symlink("/dev/zero", settings);
         }},
        {"a link to /dev/null",
         [](const std::filesystem::path& settings) {
             // Reading /dev/null would end at once and look like an empty file, so this case shows
             // that the kind of file decides, not whether reading it hangs.
             std::filesystem::create_symlink("/dev/null", settings);
         }},
    };
    for (const NotARegularFileCase& notRegular : cases) {
        SCOPED_TRACE(notRegular.name);
        WorkingDirectory directory;
        notRegular.make(directory.settingsPath());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(messageFromChild(nothingToPrepare, directory.path()),
                  "quintrel.txt is not a regular file");
        // Five seconds lies below the child's ten-second alarm, so a child that hangs fails this
        // check as well as the one on the message.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

TEST(SettingsFile, ARefusedFileIsClosed) {
    WorkingDirectory directory;
    ASSERT_EQ(mkfifo(directory.settingsPath().c_str(), 0600), 0);
    // ASSERT, so that a reader that would wait on the FIFO stops the test here instead of hanging
    // the test process below.
    ASSERT_EQ(messageFromChild(nothingToPrepare, directory.path()),
              "quintrel.txt is not a regular file");
    // Known not to hang now, so it can run here and count the descriptors.
    const int before = openDescriptors();
    EXPECT_EQ(readingError(), "quintrel.txt is not a regular file");
    EXPECT_EQ(openDescriptors(), before);
}

TEST(SettingsFile, ALinkToARegularFileIsReadAsTheFile) {
    WorkingDirectory directory;
    const auto target = directory.path() / "loja.txt";
    {
        // The inner block closes the stream, which flushes the text to disk before the link is
        // read.
        std::ofstream file(target, std::ios::binary);
        file << "loja\nhost\n";
    }
    std::filesystem::create_symlink(target, directory.settingsPath());
    SettingsFile file(settingsFilePath());
    EXPECT_EQ(file.readLine(), "loja");
    EXPECT_EQ(file.readLine(), "host");
    EXPECT_EQ(file.readLine(), "");
}

// The flags of the descriptor open on `path`, from /proc; -1 when none is.
long openFlagsOf(const std::filesystem::path& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code, a descriptor whose link cannot be read gives an empty path and is
        // passed over instead of throwing.
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path) {
            std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
            // Walks the file word by word until the word "flags:"; the word after it is the value
            // in octal. On x86 Linux, 0104000 read in base 8 contains the bit 04000, which is
            // O_NONBLOCK.
            for (std::string key; info >> key;) {
                if (key == "flags:") {
                    std::string octal;
                    info >> octal;
                    return std::stol(octal, nullptr, 8);
                }
            }
        }
    }
    return -1;
}

// Opened without blocking to be safe from a FIFO, a regular file is then read blocking, as it
// always was.
TEST(SettingsFile, ARegularFileIsReadBlocking) {
    WorkingDirectory directory;
    directory.writeSettings("loja\n");
    // Has to stay open during the lookup, as /proc lists only open descriptors.
    SettingsFile file(settingsFilePath());
    const long flags = openFlagsOf(directory.settingsPath());
    // Must come before the test of the bit: -1 has all bits set and would look like a descriptor
    // opened without blocking.
    ASSERT_NE(flags, -1);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_EQ(file.readLine(), "loja");
}

TEST(SettingsFile, UnreadableFile) {
    WorkingDirectory directory;
    directory.writeSettings("loja\n");
    // Others may pass through the directory but not list it, so the child without root still
    // reaches the file and the refusal comes from the file's own permissions.
    std::filesystem::permissions(directory.path(), std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_exec);
    std::filesystem::permissions(directory.settingsPath(), std::filesystem::perms::none);
    // Root reads any file, so the child gives up root first when it has it.
    const auto dropRoot = [] {
        // The group goes first, because a process that has given up root by setuid may no longer
        // change its group. If either call fails the child ends without a message, and the test
        // fails instead of reading as root.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(1);
        }
    };
    EXPECT_EQ(messageFromChild(dropRoot, directory.path()), "File access denied");
}

TEST(SettingsFile, TooManyOpenFiles) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers probe memory through a pipe of their own, which this test takes away;
    // the plain build runs it.
    GTEST_SKIP() << "needs file descriptors the sanitizers use";
#endif
    WorkingDirectory directory;
    directory.writeSettings("loja\n");
    // Every descriptor the child may have is taken.
    const auto noMoreFiles = [] {
        const rlimit limit{64, 64};
        // Lowering the limit first keeps the loop below short.
        setrlimit(RLIMIT_NOFILE, &limit);
        // dup takes the lowest free descriptor each time and gives -1 when none is left under the
        // limit. Standard output is already the pipe by then, so the message can still be sent.
        while (dup(STDIN_FILENO) >= 0) {
        }
    };
    EXPECT_EQ(messageFromChild(noMoreFiles, directory.path()), "Too many open files");
}

// Without a client library the connection cannot open, which lets these tests see what a
// press leaves behind before it reaches a server.
class SettingsIntoConnection : public ::testing::Test {
protected:
    // Runs after the fixture's members are constructed, so the variable has to be looked up when
    // the connection opens, not when it is created.
    void SetUp() override { setenv("CODBARRAS_CLIENT_LIBRARY", "/nonexistent/libmariadb.so.3", 1); }
    // The environment belongs to the whole process, so the path would otherwise still be set for
    // later tests.
    void TearDown() override { unsetenv("CODBARRAS_CLIENT_LIBRARY"); }

    // Catches std::exception, since a press may fail on the file or on the client library. Several
    // tests drop the result and call this only for the settings it leaves in the connection.
    static std::string pressWith(Connection& connection) {
        try {
            connectWithSettingsFile(connection);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "connected";
    }

    WorkingDirectory directory;
    Connection connection;
};

TEST_F(SettingsIntoConnection, FourLinesGiveTheFourSettings) {
    directory.writeSettings("loja\r\n127.0.0.42\r\nlogin\r\nsecret\r\nignored\r\n");
    // The first press checks the type of the error, the second its text; the second reads the same
    // file again and leaves the same settings. The fifth line is never taken.
    EXPECT_THROW(connectWithSettingsFile(connection), ClientLibraryError);
    EXPECT_EQ(pressWith(connection), "Dynamic library /nonexistent/libmariadb.so.3 not found");
    EXPECT_EQ(connection.database(), "loja");
    EXPECT_EQ(connection.host(), "127.0.0.42");
    EXPECT_EQ(connection.login(), "login");
    // Unlike EXPECT_EQ, this does not print the stored password when it fails.
    EXPECT_TRUE(connection.password() == "secret");
    EXPECT_FALSE(connection.connected());
}

TEST_F(SettingsIntoConnection, ValuesTheFileDoesNotGiveKeepTheirEarlierValues) {
    directory.writeSettings("loja\nhost\nlogin\nsecret\n");
    pressWith(connection);
    // The empty third line ends the settings, so only the database and the host are replaced.
    // "newlogin" is not reached and does not move up into the login's place.
    directory.writeSettings("outra\nhost2\n\nnewlogin\n");
    pressWith(connection);
    EXPECT_EQ(connection.database(), "outra");
    EXPECT_EQ(connection.host(), "host2");
    EXPECT_EQ(connection.login(), "login");
    EXPECT_TRUE(connection.password() == "secret");

    // No value at all is given here, so even the database keeps the name from the press before.
    directory.writeSettings("");
    pressWith(connection);
    EXPECT_EQ(connection.database(), "outra");
}

TEST_F(SettingsIntoConnection, AMissingFileChangesNoSetting) {
    directory.writeSettings("loja\nhost\nlogin\nsecret\n");
    pressWith(connection);
    // The first press has filled the settings; with the file gone, the second fails before it has
    // a value to store.
    std::filesystem::remove(directory.settingsPath());
    EXPECT_EQ(pressWith(connection), "File not found");
    EXPECT_EQ(connection.database(), "loja");
    EXPECT_EQ(connection.host(), "host");
}

TEST_F(SettingsIntoConnection, AUtf16FileChangesNoSetting) {
    directory.writeSettings("loja\nhost\nlogin\nsecret\n");
    pressWith(connection);
    directory.writeSettings("\xff\xfeo\0u\0t\0r\0a\0\n\0"s);
    // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
    // message begins with these words.
    EXPECT_EQ(pressWith(connection).rfind("quintrel.txt is saved as UTF-16", 0), 0u);
    EXPECT_EQ(connection.database(), "loja");
}

TEST_F(SettingsIntoConnection, TheFileIsClosedAfterAFailedOpening) {
    directory.writeSettings("loja\nhost\nlogin\nsecret\n");
    // Counted before the first press, so a descriptor left open by either of the two presses would
    // raise the count.
    const int before = openDescriptors();
    pressWith(connection);
    pressWith(connection);
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace codbarras
