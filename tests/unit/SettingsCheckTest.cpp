#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fill/SettingsCheck.h"
#include "tests/support/WorkingDirectory.h"

namespace codbarras {
namespace {

using namespace std::string_literals;
using testing::WorkingDirectory;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct FileCase {
    const char* name;
    std::optional<std::string> bytes;  // none: no file at all
    bool read;                         // checkFile's answer
    bool passed;
    std::vector<std::string> said;
};

// The settings file as the check reads it: each value (never the password), and what is odd.
TEST(SettingsCheck, SaysWhatTheFileHoldsAndWhatIsOddAboutIt) {
    const std::string good = "loja\r\n192.168.0.10\r\ncaixa\r\ns3cr3t\r\n";
    const std::vector<std::string> values = {
        "  line 1, database: \"loja\"\n", "  line 2, host: \"192.168.0.10\"\n",
        "  line 3, login: \"caixa\"\n", "  line 4, password: 6 characters (not shown)\n"};
    const FileCase cases[] = {
        {"CR LF", good, true, true, values},
        {"LF", "loja\n192.168.0.10\ncaixa\ns3cr3t\n", true, true, values},
        {"no end at the last line", "loja\n192.168.0.10\ncaixa\ns3cr3t", true, true, values},
        {"blanks at either end",
         "loja \n\t192.168.0.10\ncaixa\n s3cr3t \n",
         true,
         true,
         {"  line 1, database: \"loja \"\n", "  line 2, host: \"\\x09192.168.0.10\"\n",
          "    note: the database ends with a blank, which is part of the database",
          "    note: the host begins with a blank",
          "  line 4, password: 8 characters (not shown)\n",
          "    note: the password begins and ends with a blank"}},
        {"two lines",
         "loja\n192.168.0.10\n",
         true,
         true,
         {"  line 3, login: missing\n", "  line 4, password: missing\n",
          "    note: without a login the press connects with an empty login.",
          "    note: without a password line the login is tried without a password."}},
        {"an empty line before the end",
         "loja\n\ncaixa\ns3cr3t\n",
         true,
         true,
         {"  line 2, host: missing\n",
          "    note: line 2 is empty: reading stops there, the lines after it are not read."}},
        // A press drops a CR that ends no line: the check notes it, and lets the server say
        // whether the joined value works.
        {"CR alone ends the lines",
         "loja\r192.168.0.10\rcaixa\rs3cr3t\r",
         true,
         true,
         {"    note: a line ends in CR alone (an old Mac format)", "  line 2, host: missing\n"}},
        {"CR CR LF ends the lines", "loja\r\r\n192.168.0.10\r\r\ncaixa\r\r\ns3cr3t\r\r\n", true,
         true, values},
        {"UTF-16 with its byte order mark",
         "\xff\xfel\0o\0j\0a\0\r\0\n\0"s,
         false,
         false,
         {"    problem: quintrel.txt is saved as UTF-16, which cannot be read"}},
        {"UTF-16 without one",
         "l\0o\0j\0a\0\r\0\n\0"s,
         true,
         true,
         {"    note: the values hold NUL bytes"}},
        {"NUL bytes after the values", good + std::string(200, '\0'), true, true, values},
        {"a stray NUL",
         "lo\0ja\n192.168.0.10\ncaixa\ns3cr3t\n"s,
         true,
         true,
         {"  line 1, database: \"lo\\x00ja\"\n", "    note: the values hold NUL bytes"}},
        {"empty", "", true, true, {"    note: the file holds no values"}},
        {"more than four lines",
         good + "extra\r\n",
         true,
         true,
         {"    note: the lines after the fourth are not used."}},
        {"a line too long",
         std::string(300, 'x') + "\n192.168.0.10\ncaixa\ns3cr3t\n",
         true,
         true,
         {"  line 1, database: \"" + std::string(255, 'x') + "\"\n",
          "    note: line 1 is longer than 255 characters; only the first 255 count."}},
        {"Ctrl-Z",
         "loja\n192.168.0.10\x1a\ncaixa\ns3cr3t\n",
         true,
         true,
         {"  line 3, login: missing\n", "    note: a Ctrl-Z (end of file mark) ends the reading."}},
        {"no file", std::nullopt, false, false, {"    problem: File not found.\n"}},
    };
    for (const FileCase& file : cases) {
        SCOPED_TRACE(file.name);
        WorkingDirectory directory;
        if (file.bytes) {
            directory.writeSettings(*file.bytes);
        }
        std::ostringstream out;
        SettingsCheck check(out);
        EXPECT_EQ(check.checkFile(), file.read);
        EXPECT_EQ(check.passed(), file.passed);
        const std::string said = out.str();
        EXPECT_EQ(said.rfind("Settings file: " + directory.settingsPath().string() + "\n", 0), 0u)
            << said;
        for (const std::string& part : file.said) {
            EXPECT_TRUE(contains(said, part)) << "missing: " << part << "\nin:\n" << said;
        }
        EXPECT_FALSE(contains(said, "s3cr3t")) << said;
        // Nothing odd in a good file.
        if (file.bytes == good) {
            EXPECT_FALSE(contains(said, "note:")) << said;
            EXPECT_FALSE(contains(said, "problem:")) << said;
        }
    }
}

// A UTF-8 byte order mark is named; the database is shown without it. Whether it is a problem
// follows from what the press reads: a press that keeps it in the database name fails.
TEST(SettingsCheck, NamesAByteOrderMark) {
    WorkingDirectory directory;
    directory.writeSettings("\xef\xbb\xbfloja\r\n192.168.0.10\r\ncaixa\r\ns3cr3t\r\n");
    std::ostringstream out;
    SettingsCheck check(out);
    EXPECT_TRUE(check.checkFile());
    const std::string said = out.str();
    EXPECT_TRUE(contains(said, "  line 1, database: \"loja\"\n")) << said;
    EXPECT_TRUE(contains(said,
                         "    note: the file begins with a UTF-8 byte order mark; the program "
                         "passes over it."))
        << said;
    EXPECT_TRUE(check.passed());
}

struct EncodingCase {
    const char* name;
    std::string bytes;
    std::string shown;         // the part of the output that shows the value and its note
    std::vector<int> notUtf8;  // the lines noted, in order
};

// A value that is not UTF-8 (Notepad's "ANSI") gets a note beside it, by its line, and the
// file one note on how to mend it. The value is shown as its bytes stand; the password never.
// A press still reads the bytes as they are: a note, not a problem. The host gets none: the
// server never sees it.
TEST(SettingsCheck, NotesTheLinesThatAreNotUtf8) {
    const std::string database =
        "  line 1, database: \"loj\xe3\"\n    note: line 1 is not UTF-8: a "
        "press sends its bytes as they stand, and the session speaks "
        "UTF-8 (utf8mb4), so the server refuses this database name.\n";
    const std::string login =
        "  line 3, login: \"caix\xe3\"\n    note: line 3 is not UTF-8: a press sends its bytes as "
        "they stand, and the session speaks UTF-8 (utf8mb4), so the server finds no login by "
        "this name.\n";
    const std::string password =
        "  line 4, password: 6 bytes (not shown)\n    note: line 4 is not UTF-8: a press sends "
        "its bytes as they stand, and the server matches them only with a password set in the "
        "same encoding, not with one set from a UTF-8 tool (the mysql client, HeidiSQL, "
        "phpMyAdmin).\n";
    const EncodingCase cases[] = {
        {"the database saved as ANSI",
         "loj\xe3\r\n127.0.0.1\r\nfill\r\nfill pw\r\n",
         database,
         {1}},
        {"the login", "loja\n127.0.0.1\ncaix\xe3\ns3cr3t\n", login, {3}},
        {"the password", "loja\n127.0.0.1\ncaixa\ns3cr3\xe3\n", password, {4}},
        {"the host only",
         "loja\nservidor-loj\xe3\ncaixa\ns3cr3t\n",
         "  line 2, host: \"servidor-loj\xe3\"\n  line 3",
         {}},
        {"every line",
         "loj\xe3\nservidor-loj\xe3\ncaix\xe3\ns3cr3\xe3\n",
         database + "  line 2, host: \"servidor-loj\xe3\"\n" + login + password,
         {1, 3, 4}},
        {"a blank and ANSI",
         "loj\xe3 \n127.0.0.1\ncaixa\ns3cr3t\n",
         "  line 1, database: \"loj\xe3 \"\n    note: the database ends with a blank",
         {1}},
        {"UTF-8 letters",
         "loj\xc3\xa3\n127.0.0.1\ncaix\xc3\xa3\ns3cr3\xc3\xa3\n",
         "  line 1, database: \"loj\xc3\xa3\"\n  line 2",
         {}},
        {"UTF-8 with its byte order mark, and a letter outside the BMP",
         "\xef\xbb\xbfloj\xc3\xa3\n127.0.0.1\ncaixa\ns3cr3t\xf0\x9f\x94\x91\n",
         "  line 4, password: 10 bytes (not shown)\n    note: the file begins",
         {}},
        // Not well formed: the start of a sequence cut at the line's end, an overlong "/", a
        // surrogate, a byte that continues nothing.
        {"a sequence cut short", "loj\xc3\n127.0.0.1\ncaixa\ns3cr3t\n", "", {1}},
        {"an overlong form", "loja\n127.0.0.1\ncaixa\xc0\xaf\ns3cr3t\n", "", {3}},
        {"a surrogate", "loja\n127.0.0.1\ncaixa\ns3cr3t\xed\xa0\x80\n", "", {4}},
        {"a lone continuation byte", "\xa3loja\n127.0.0.1\ncaixa\ns3cr3t\n", "", {1}},
    };
    const std::string mend =
        "    note: a line that is not UTF-8 is what Notepad's encoding \"ANSI\" writes: saving "
        "the file again in Notepad with \"Save as\" and the encoding \"UTF-8\" mends it.\n";
    for (const EncodingCase& file : cases) {
        SCOPED_TRACE(file.name);
        WorkingDirectory directory;
        directory.writeSettings(file.bytes);
        std::ostringstream out;
        SettingsCheck check(out);
        EXPECT_TRUE(check.checkFile());
        EXPECT_TRUE(check.passed());
        const std::string said = out.str();
        EXPECT_TRUE(contains(said, file.shown)) << "missing: " << file.shown << "\nin:\n" << said;
        std::vector<int> noted;
        std::istringstream lines(said);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("    note: line ", 0) == 0 && contains(line, " is not UTF-8: ")) {
                noted.push_back(std::stoi(line.substr(15)));
            }
        }
        EXPECT_EQ(noted, file.notUtf8) << said;
        EXPECT_EQ(contains(said, mend), !file.notUtf8.empty()) << said;
        EXPECT_FALSE(contains(said, "s3cr3")) << said;
        EXPECT_FALSE(contains(said, "problem:")) << said;
    }
}

// Runs `body` in a child process with a network and a resolver of its own: the loopback
// interface alone, and an /etc/resolv.conf (made in `directory`) that names 127.0.0.1 as the
// only name server. With `silentResolver` a socket there takes the questions and never
// answers; without it the questions are refused. Returns what the body wrote and its answer,
// or none when the child could not set this up (not root, no namespaces).
struct ChildAnswer {
    bool answer;
    std::string said;
    double seconds;
};
template <typename Body>
std::optional<ChildAnswer> withResolver(const std::filesystem::path& directory, bool silentResolver,
                                        Body body) {
    const auto conf = directory / "resolv.conf";
    std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n";
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return std::nullopt;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            _exit(2);
        }
        const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq loopback{};
        std::strcpy(loopback.ifr_name, "lo");
        if (control < 0 || ioctl(control, SIOCGIFFLAGS, &loopback) != 0) {
            _exit(2);
        }
        loopback.ifr_flags |= IFF_UP;
        if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0) {
            _exit(2);
        }
        if (silentResolver) {
            const int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(53);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (silent < 0 ||
                bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                _exit(4);
            }
        }
        std::ostringstream out;
        const bool answer = body(out);
        const std::string said = out.str();
        if (write(pipeEnds[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) {
            _exit(3);
        }
        _exit(answer ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) {
        return std::nullopt;
    }
    EXPECT_LE(WEXITSTATUS(status), 1) << "the child failed at step " << WEXITSTATUS(status);
    return ChildAnswer{WEXITSTATUS(status) == 0, said, seconds};
}

struct HostCase {
    const char* name;
    std::string host;
    bool silentResolver;
    bool found;
    std::string said;
    double atMostSeconds;
};

// The host's name is looked up in bounded time: a resolver that never answers is given up
// after the bound, one that refuses is reported at once.
TEST(SettingsCheck, LooksTheHostUpWithinItsBound) {
    const HostCase cases[] = {
        {"an address", "127.0.0.1", false, true, "  an address, used as it is\n", 1},
        {"this machine", "localhost", false, true, "Host: this machine, through its local socket",
         1},
        {"a silent resolver", "loja.example", true, false,
         "    problem: Unknown server host 'loja.example' (the name service gave no answer within "
         "2 s).",
         4},
        {"a refusing resolver", "loja.example", false, false,
         "    problem: Unknown server host 'loja.example'", 2},
    };
    for (const HostCase& host : cases) {
        SCOPED_TRACE(host.name);
        WorkingDirectory directory;
        directory.writeSettings("loja\n" + host.host + "\ncaixa\ns3cr3t\n");
        const auto child =
            withResolver(directory.path(), host.silentResolver, [](std::ostream& out) {
                SettingsCheck check(out);
                return check.checkFile() && check.checkHost(std::chrono::seconds(2));
            });
        if (!child) {
            GTEST_SKIP() << "no namespaces for a stand-in resolver (needs root)";
        }
        EXPECT_EQ(child->answer, host.found) << child->said;
        EXPECT_TRUE(contains(child->said, host.said)) << child->said;
        EXPECT_LT(child->seconds, host.atMostSeconds);
        if (host.silentResolver) {
            EXPECT_GE(child->seconds, 2.0);
        }
    }
}

}  // namespace
}  // namespace codbarras
