/*
 * Reads a record file whole and splits it into lines of fields separated by semicolons. Both
 * public functions go through readLines, which checks the start of the file and hands the rest to
 * parse. Format errors are reported as test failures without stopping the test, so a caller may
 * get fewer lines than the file holds.
 */
#include "tests/support/RecordFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace codbarras::testing {

namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";
constexpr const char* kFixedHeader = "DataHora;Banco;Servidor;Codigo;Filial;CodigoBarra;Situacao";

// The lines of the text after the mark, each split into its fields; a failure for a line
// without its CR LF or a quote left open.
std::vector<std::vector<std::string>> parse(const std::string& text, std::size_t at) {
    std::vector<std::vector<std::string>> lines;
    // There is at least one field here at every step, which the calls of back() rely on.
    std::vector<std::string> fields(1);
    bool quoted = false;
    while (at < text.size()) {
        const char c = text[at];
        if (quoted) {
            // A doubled quote has to be tested before a single one, which would end the quoted
            // part: "a""b" is read as a"b.
            if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
                fields.back() += '"';
                at += 2;
            } else if (c == '"') {
                quoted = false;
                ++at;
            } else {
                fields.back() += c;
                ++at;
            }
        } else if (c == '"' && fields.back().empty()) {
            // A quote opens a quoted part while the field is still empty; after other text, as in
            // a"b, it is kept as a plain character.
            quoted = true;
            ++at;
        } else if (c == ';') {
            fields.emplace_back();
            ++at;
        } else if (text.compare(at, 2, "\r\n") == 0) {
            lines.push_back(std::move(fields));
            // The move above gave the fields away, so the next line starts again with one empty
            // field.
            fields.assign(1, "");
            at += 2;
        } else if (c == '\r' || c == '\n') {
            ADD_FAILURE() << "a line end other than CR LF outside quotes at byte " << at;
            ++at;
        } else {
            fields.back() += c;
            ++at;
        }
    }
    // After a closing CR LF just one empty field is left. Anything more is an unfinished line,
    // which is reported and not returned.
    if (quoted || fields.size() > 1 || !fields.back().empty()) {
        ADD_FAILURE() << "a line without its CR LF, or a quote left open, at the end";
    }
    return lines;
}

std::vector<std::vector<std::string>> readLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    const std::string start = std::string(kMark) + kFixedHeader;
    if (text.rfind(start, 0) != 0) {
        ADD_FAILURE() << file
                      << " does not begin with the mark and the header: " << text.substr(0, 80);
        return {};
    }
    return parse(text, kMark.size());
}

}  // namespace

std::vector<std::string> readRecordHeader(const std::filesystem::path& file) {
    const auto lines = readLines(file);
    return lines.empty() ? std::vector<std::string>() : lines.front();
}

std::vector<RecordLine> readRecord(const std::filesystem::path& file) {
    const auto lines = readLines(file);
    std::vector<RecordLine> found;
    if (lines.empty()) {
        return found;
    }
    const std::size_t width = lines.front().size();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string>& fields = lines[i];
        if (fields.size() != width) {
            ADD_FAILURE() << "line " << i << " has " << fields.size() << " fields, the header "
                          << width;
            continue;
        }
        // Indexes 0 to 6 exist because the header was checked to begin with the seven fixed names
        // and this line is as wide. With a header of nine fields, `others` gets two.
        found.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                         fields[6], std::vector<std::string>(fields.begin() + 7, fields.end())});
    }
    return found;
}

}  // namespace codbarras::testing
