#include "tests/support/RecordFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace codbarras::testing {

namespace {

constexpr const char* kStart =
    "\xEF\xBB\xBF"
    "DataHora;Banco;Servidor;Codigo;Filial;CodigoBarra;Situacao\r\n";

}  // namespace

std::vector<RecordLine> readRecord(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    std::vector<RecordLine> lines;
    if (text.rfind(kStart, 0) != 0) {
        ADD_FAILURE() << file
                      << " does not begin with the mark and the header: " << text.substr(0, 80);
        return lines;
    }
    std::size_t at = std::string(kStart).size();
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without its CR LF: " << text.substr(at);
            break;
        }
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        std::vector<std::string> fields(1);
        for (const char c : line) {
            if (c == ';') {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        if (fields.size() != 7) {
            ADD_FAILURE() << "not seven fields: " << line;
            continue;
        }
        lines.push_back(
            {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]});
    }
    return lines;
}

}  // namespace codbarras::testing
