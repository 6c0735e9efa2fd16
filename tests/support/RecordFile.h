#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace codbarras::testing {

// One line of a record file of the program, its fields as written.
struct RecordLine {
    std::string when;
    std::string database;
    std::string server;
    std::string codigo;
    std::string filial;
    std::string barcode;
    std::string status;
};

// The lines of a record file after its header. The file must begin with the UTF-8 byte order
// mark and the header, and every line must end in CR LF with seven fields; a test fails where
// one does not.
std::vector<RecordLine> readRecord(const std::filesystem::path& file);

}  // namespace codbarras::testing
