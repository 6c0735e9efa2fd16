#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "db/Connection.h"
#include "fill/BarcodeRecord.h"
#include "osutils/LocalTime.h"
#include "tests/support/RecordFile.h"
#include "tests/support/WorkingDirectory.h"

namespace codbarras {
namespace {

using testing::WorkingDirectory;

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The lines of a record file, without their CR LF; each line must end in one.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "a line without its CR LF";
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

TEST(CsvField, QuotesOnlyWhatTheSeparatorALineEndOrAQuoteWouldBreak) {
    const std::pair<std::string, std::string> cases[] = {
        {"loja", "loja"},
        {"", ""},
        {"caixa 1", "caixa 1"},
        {"lo;ja", "\"lo;ja\""},
        {"a \"b\"", "\"a \"\"b\"\"\""},
        {"linha\r\nnova", "\"linha\r\nnova\""},
        {"só", "só"},
    };
    for (const auto& [text, field] : cases) {
        EXPECT_EQ(csvField(text), field) << text;
    }
}

// 2026-12-17 00:00:00 UTC, and mid-July, in zones east and west of UTC, with half hours and
// with summer time.
TEST(LocalTime, WritesTheMomentWithTheOffsetInForce) {
    const struct {
        const char* zone;
        std::time_t moment;
        const char* stamp;
    } cases[] = {
        {"UTC", 1797465600, "2026-12-17T00:00:00+00:00"},
        {"America/Sao_Paulo", 1797465600, "2026-12-16T21:00:00-03:00"},
        {"Asia/Kolkata", 1797465600, "2026-12-17T05:30:00+05:30"},
        {"Europe/Lisbon", 1797465600, "2026-12-17T00:00:00+00:00"},
        {"Europe/Lisbon", 1784116800, "2026-07-15T13:00:00+01:00"},
    };
    const char* before = std::getenv("TZ");
    const std::string kept = before != nullptr ? before : "";
    for (const auto& zone : cases) {
        ::setenv("TZ", zone.zone, 1);
        ::tzset();
        const auto moment = std::chrono::system_clock::from_time_t(zone.moment);
        EXPECT_EQ(localTimestamp(moment), zone.stamp) << zone.zone;
        EXPECT_EQ(localDate(moment), std::string(zone.stamp).substr(0, 10)) << zone.zone;
    }
    if (before != nullptr) {
        ::setenv("TZ", kept.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

class BarcodeRecordTest : public ::testing::Test {
protected:
    BarcodeRecordTest() {
        connection.setDatabase("lo;ja");
        connection.setHost("caixa\xe7.example");  // a host saved in Windows-1252
    }
    WorkingDirectory directory;
    Connection connection;
};

// A new file gets the byte order mark and the header once; every row a line of its own, in
// the order the answers came, written when a group of answers was read.
TEST_F(BarcodeRecordTest, AppendsOneLineARowAfterAHeaderInANewFile) {
    const std::filesystem::path file = directory.recordFolder() / "2026-12-17.csv";
    {
        BarcodeRecord record(file, connection);
        record.rowWritten(123, 1, "7000000001239", {});
        record.rowWritten(123, std::nullopt, "7000000001239", {});
        EXPECT_FALSE(std::filesystem::exists(file)) << "written before the answers were read";
        record.rowsSettled();
        record.rowMaybeWritten(124, 2, "7000000001246", {});
        record.rowsSettled();
        EXPECT_EQ(record.problem(), "");
    }
    {
        BarcodeRecord again(file, connection);
        again.rowWritten(7, -3, "7000000000072", {});
        again.rowsSettled();
    }
    const std::string text = contents(file);
    ASSERT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    const std::vector<std::string> lines = linesOf(text.substr(3));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], BarcodeRecord::kHeader);
    const std::string where = ";\"lo;ja\";caixa\xC3\xA7.example;";
    const std::vector<std::string> rest = {
        "123;1;7000000001239;gravado", "123;;7000000001239;gravado", "124;2;7000000001246;talvez",
        "7;-3;7000000000072;gravado"};
    static const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2})");
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& line = lines[i + 1];
        const std::size_t first = line.find(';');
        EXPECT_TRUE(std::regex_match(line.substr(0, first), stamp)) << line;
        EXPECT_EQ(line.substr(first), where + rest[i]);
    }
}

// A place where no file can be made (a file stands where a folder should) never stops the
// walk: the record keeps the first failure and writes nothing more.
TEST_F(BarcodeRecordTest, APlaceThatCannotBeWrittenIsReportedNotThrown) {
    std::filesystem::create_directories(directory.recordFolder().parent_path());
    std::ofstream(directory.recordFolder()) << "in the way";
    const std::filesystem::path file = directory.recordFolder() / "2026-12-17.csv";
    ASSERT_TRUE(BarcodeRecord::checkPlace(file).problem.has_value());
    BarcodeRecord record(file, connection);
    record.rowWritten(1, 1, "7000000000010", {});
    EXPECT_NO_THROW(record.rowsSettled());
    const std::string problem = record.problem();
    EXPECT_EQ(problem.rfind(directory.recordFolder().string(), 0), 0u) << problem;
    record.rowWritten(2, 1, "7000000000027", {});
    record.rowsSettled();
    EXPECT_EQ(record.problem(), problem) << "the first failure stays";
}

// The check makes the folders and leaves no empty file behind, which would cost the first
// press its header; an existing record stays as it is.
TEST_F(BarcodeRecordTest, TheCheckOfThePlaceLeavesNoFileBehind) {
    const std::filesystem::path file = directory.recordFolder() / "2026-12-17.csv";
    EXPECT_EQ(BarcodeRecord::checkPlace(file).problem, std::nullopt);
    EXPECT_TRUE(std::filesystem::is_directory(directory.recordFolder()));
    EXPECT_FALSE(std::filesystem::exists(file));
    std::ofstream(file, std::ios::binary) << "kept";
    EXPECT_EQ(BarcodeRecord::checkPlace(file).problem, std::nullopt);
    EXPECT_EQ(BarcodeRecord::checkPlace(file).file, file);
    EXPECT_EQ(contents(file), "kept");
}

TEST(BarcodeRecordSibling, IsNamedAfterTheFileWithItsNumber) {
    const struct {
        const char* file;
        int number;
        const char* sibling;
    } cases[] = {
        {"/r/2026-12-18.csv", 1, "/r/2026-12-18.csv"},
        {"/r/2026-12-18.csv", 2, "/r/2026-12-18 (2).csv"},
        {"/r/2026-12-18.csv", 13, "/r/2026-12-18 (13).csv"},
        {"/r/hoje", 3, "/r/hoje (3)"},
        {"/r/etiquetas.de.hoje.csv", 2, "/r/etiquetas.de.hoje (2).csv"},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(BarcodeRecord::sibling(one.file, one.number), std::filesystem::path(one.sibling))
            << one.file << " " << one.number;
    }
}

// The other columns follow the fixed ones, in the header and on each line: values as given,
// quoted where the separator, a quote or a line end would break them, empty for NULL, and
// bytes that are not UTF-8 as the Windows-1252 characters they stand for.
TEST_F(BarcodeRecordTest, TheOtherColumnsFollowTheFixedOnes) {
    const std::filesystem::path file = directory.recordFolder() / "2026-12-17.csv";
    {
        BarcodeRecord record(file, connection);
        record.otherColumns({"Descricao", "Preco", "Na;me"});
        record.rowWritten(
            1, 1, "7000000000010",
            {std::string("Caf\xC3\xA9 \"forte\"; 500 g"), std::string("12.50"), std::nullopt});
        record.rowWritten(2, std::nullopt, "7000000000027",
                          {std::string("linha\r\nnova"), std::nullopt, std::string("p\xE3o")});
        record.rowsSettled();
        EXPECT_EQ(record.problem(), "");
        EXPECT_EQ(record.passedOver(), "");
        EXPECT_EQ(record.file(), file);
    }
    EXPECT_EQ(testing::readRecordHeader(file),
              (std::vector<std::string>{"DataHora", "Banco", "Servidor", "Codigo", "Filial",
                                        "CodigoBarra", "Situacao", "Descricao", "Preco", "Na;me"}));
    const std::vector<testing::RecordLine> lines = testing::readRecord(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].others,
              (std::vector<std::string>{"Caf\xC3\xA9 \"forte\"; 500 g", "12.50", ""}));
    EXPECT_EQ(lines[1].others, (std::vector<std::string>{"linha\r\nnova", "", "p\xC3\xA3o"}));
    const std::string text = contents(file);
    EXPECT_NE(text.find(";gravado;\"Caf\xC3\xA9 \"\"forte\"\"; 500 g\";12.50;\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(";Situacao;Descricao;Preco;\"Na;me\"\r\n"), std::string::npos) << text;
}

// A file that cannot be opened (here a folder of its name, which root cannot write either) or
// whose header names other columns is passed over for the next sibling, which gets its own
// header; a sibling whose header matches is appended to. The reason for the first file passed
// over is kept.
TEST_F(BarcodeRecordTest, AFileThatCannotTakeTheLinesIsPassedOverForASibling) {
    const std::filesystem::path file = directory.recordFolder() / "2026-12-17.csv";
    std::filesystem::create_directories(file);  // the day's file is a folder
    {
        BarcodeRecord record(file, connection);
        record.otherColumns({"Descricao"});
        record.rowWritten(1, 1, "7000000000010", {std::string("um")});
        record.rowsSettled();
        EXPECT_EQ(record.problem(), "");
        EXPECT_EQ(record.file(), BarcodeRecord::sibling(file, 2));
        EXPECT_EQ(record.passedOver().rfind(file.string() + ": ", 0), 0u) << record.passedOver();
        EXPECT_EQ(BarcodeRecord::checkPlace(file).file, BarcodeRecord::sibling(file, 2));
    }
    {
        // The same columns: appended to (2).
        BarcodeRecord record(file, connection);
        record.otherColumns({"Descricao"});
        record.rowWritten(2, 1, "7000000000027", {std::string("dois")});
        record.rowsSettled();
        EXPECT_EQ(record.file(), BarcodeRecord::sibling(file, 2));
    }
    {
        // Other columns: (2) is passed over for its header, (3) is new.
        BarcodeRecord record(file, connection);
        record.otherColumns({"Descricao", "Preco"});
        record.rowWritten(3, 1, "7000000000034", {std::string("tres"), std::string("3.00")});
        record.rowsSettled();
        EXPECT_EQ(record.file(), BarcodeRecord::sibling(file, 3));
    }
    const auto codesIn = [](const std::filesystem::path& path) {
        std::vector<std::string> found;
        for (const auto& line : testing::readRecord(path)) {
            found.push_back(line.codigo + ":" + (line.others.empty() ? "" : line.others.front()));
        }
        return found;
    };
    EXPECT_EQ(codesIn(BarcodeRecord::sibling(file, 2)),
              (std::vector<std::string>{"1:um", "2:dois"}));
    EXPECT_EQ(codesIn(BarcodeRecord::sibling(file, 3)), (std::vector<std::string>{"3:tres"}));
    EXPECT_EQ(testing::readRecordHeader(BarcodeRecord::sibling(file, 3)),
              (std::vector<std::string>{"DataHora", "Banco", "Servidor", "Codigo", "Filial",
                                        "CodigoBarra", "Situacao", "Descricao", "Preco"}));
}

// A write that fails once the file is open (here past the process's file size limit, which
// binds root too) sends those lines and the rest to the next sibling: no line is lost.
TEST_F(BarcodeRecordTest, AWriteThatFailsMidPressGoesOnInASibling) {
    const std::filesystem::path file = directory.recordFolder() / "2026-12-17.csv";
    BarcodeRecord record(file, connection);
    record.rowWritten(1, 1, "7000000000010", {});
    record.rowsSettled();
    ASSERT_EQ(record.file(), file);
    const auto size = std::filesystem::file_size(file);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto keptSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = size;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    record.rowWritten(2, 1, "7000000000027", {});
    record.rowsSettled();
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, keptSignal);
    record.rowWritten(3, 1, "7000000000034", {});
    record.rowsSettled();
    EXPECT_EQ(record.problem(), "");
    EXPECT_EQ(record.file(), BarcodeRecord::sibling(file, 2));
    EXPECT_EQ(record.passedOver().rfind(file.string() + ": ", 0), 0u) << record.passedOver();
    std::vector<std::string> first;
    for (const auto& line : testing::readRecord(file)) {
        first.push_back(line.codigo);
    }
    std::vector<std::string> second;
    for (const auto& line : testing::readRecord(BarcodeRecord::sibling(file, 2))) {
        second.push_back(line.codigo);
    }
    EXPECT_EQ(first, (std::vector<std::string>{"1"}));
    EXPECT_EQ(second, (std::vector<std::string>{"2", "3"}));
}

TEST_F(BarcodeRecordTest, TheDaysFileIsInTheUsersDataFolder) {
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(BarcodeRecord::dailyFile(now), directory.recordFolder() / (localDate(now) + ".csv"));
}

}  // namespace
}  // namespace codbarras
