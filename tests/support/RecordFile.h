#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace codbarras::testing {

// One line of a record file of the program, its fields as written (quotes undone).
struct RecordLine {
    std::string when;
    std::string database;
    std::string server;
    std::string codigo;
    std::string filial;
    std::string barcode;
    std::string status;
    // The row's other columns, in the header's order after the seven fixed ones.
    std::vector<std::string> others;
};

// The fields of a record file's header line; empty, and a failure, when the file does not
// begin with the UTF-8 byte order mark and a header line whose first seven fields are the fixed
// ones.
std::vector<std::string> readRecordHeader(const std::filesystem::path& file);

// The lines of a record file after its header. The file must begin with the UTF-8 byte order
// mark and the header, and every line must end in CR LF with as many fields as the header; a
// test fails where one does not. A field within double quotes may hold ";", a doubled quote
// and line ends.
std::vector<RecordLine> readRecord(const std::filesystem::path& file);

}  // namespace codbarras::testing
