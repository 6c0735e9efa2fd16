#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "osutils/LocalTime.h"
#include "tests/program/Process.h"
#include "tests/program/ProgramShop.h"
#include "tests/support/RecordFile.h"
#include "tests/support/ServerTest.h"

// The Linux program with a day's record file it cannot write. Root, who runs the tests in CI,
// passes over permissions, so the file is made immutable: no one may open it for writing.

namespace codbarras::testing {
namespace {

namespace fs = std::filesystem;

// The file immutable while the holder lives; why not, when the file system or the process's
// capabilities do not allow it.
class Immutable {
public:
    explicit Immutable(const fs::path& file) : file_(file) { why_ = set(true); }
    ~Immutable() {
        if (why_.empty()) {
            set(false);
        }
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;

    // Empty when the file is immutable.
    const std::string& whyNot() const { return why_; }

private:
    std::string set(bool on) const {
        const int descriptor = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) {
            return std::string("open: ") + std::strerror(errno);
        }
        std::string why;
        int flags = 0;
        if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0) {
            why = std::string("FS_IOC_GETFLAGS: ") + std::strerror(errno);
        } else {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            if (::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) != 0) {
                why = std::string("FS_IOC_SETFLAGS: ") + std::strerror(errno);
            }
        }
        ::close(descriptor);
        return why;
    }

    fs::path file_;
    std::string why_;
};

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class RecordHeldProgramTest : public ServerTest {
protected:
    RecordHeldProgramTest() { makeProgramShop(admin()); }

    fs::path daysFile() const {
        return directory.recordFolder() / (localDate(std::chrono::system_clock::now()) + ".csv");
    }
};

// The day's file cannot be opened for writing: every row the run writes is in its sibling
// "(2)", with its own header, and the closing text names that file and says why; the day's
// file is as it was.
TEST_F(RecordHeldProgramTest, ADaysFileThatCannotBeWrittenSendsEveryRowToASibling) {
    {
        Process first({"--run"}, directory.path());
        ASSERT_TRUE(first.waitForExit(60));
        ASSERT_EQ(first.exitCode(), 0) << first.standardError();
    }
    ASSERT_EQ(readRecord(daysFile()).size(), 3u);
    const std::string before = contents(daysFile());
    admin().execute(
        "INSERT INTO produto VALUES (7,1,'0000000000000'), (8,1,'0000000000000'),"
        " (9,NULL,'0000000000000')");

    const Immutable held(daysFile());
    if (!held.whyNot().empty()) {
        GTEST_SKIP() << "the day's file cannot be made immutable here (" << held.whyNot()
                     << "), and root writes any file whatever its permissions";
    }
    ASSERT_FALSE(std::ofstream(daysFile(), std::ios::app).is_open()) << "the file is writable";
    Process second({"--run"}, directory.path());
    ASSERT_TRUE(second.waitForExit(60));
    EXPECT_EQ(second.exitCode(), 0) << second.standardError();
    const fs::path sibling =
        directory.recordFolder() / (localDate(std::chrono::system_clock::now()) + " (2).csv");
    EXPECT_EQ(second.standardOutput(),
              "Acabou\nCódigos de barras gravados: 3\n"
              "Produtos com código negativo sem código de barras: 1\n"
              "Registro gravado em outro arquivo: " +
                  sibling.string() + "\n" + daysFile().string() + ": Operation not permitted\n");
    std::vector<std::string> rows;
    for (const RecordLine& line : readRecord(sibling)) {
        rows.push_back(line.codigo + "/" + line.filial + "/" + line.status);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"7/1/gravado", "8/1/gravado", "9//gravado"}));
    EXPECT_EQ(contents(daysFile()), before);
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
              "1")
        << "only the negative code waits";
}

}  // namespace
}  // namespace codbarras::testing
