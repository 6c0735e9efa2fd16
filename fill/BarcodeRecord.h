#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fill/FillRun.h"

namespace codbarras {

class AppendFile;
class Connection;

// The record of the rows the presses wrote, for printing the products' labels: one line a
// row, appended to a CSV file of the day in the user's own data folder
// (registro/AAAA-MM-DD.csv), or to a file a script names. A line says when, the database and
// the server, Codigo, Filial (empty when NULL), the barcode, and "gravado", or "talvez" for an
// UPDATE the server may still carry out after the session was given up; then the row's other
// columns (the product's name, its price...), as the server gave them.
//
// The file is what Excel in Portuguese and label programs read without questions: UTF-8 with a
// byte order mark, ";" between fields, CR LF at the end of each line, and a header line when
// the file is new. Lines are kept as the answers come and written after each group of them,
// so a program that is killed has recorded every row it knew to be written.
//
// A file that cannot be written (a spreadsheet holds it open without write sharing, no
// permission) or whose header names other columns (the table changed since) is passed over:
// the lines go to its sibling in the same folder, "AAAA-MM-DD (2).csv", else (3), and on, each
// with its own header, at the first write and at any later write that fails. The closing
// words name the file taken. A record that cannot be written anywhere never stops the press:
// the first failure is kept, and the press's closing words say it. The password is never
// recorded.
class BarcodeRecord final : public FillObserver {
public:
    static constexpr const char* kHeader =
        "DataHora;Banco;Servidor;Codigo;Filial;CodigoBarra;Situacao";
    // The file itself and its siblings (2) to (kMostFiles).
    static constexpr int kMostFiles = 100;

    // The file of the day of `moment` in the user's data folder. Throws AppendError when the
    // system names no such folder.
    static std::filesystem::path dailyFile(std::chrono::system_clock::time_point moment);
    // The file's sibling `number` in its folder: "AAAA-MM-DD (2).csv" for 2; 1 is the file.
    static std::filesystem::path sibling(const std::filesystem::path& file, int number);
    // Where a press's lines would go now, asked to write at `file`: the folders are made, the
    // files are opened for appending from `file` on, and a file the look made is removed again.
    // Whether a header names the table's columns is the press's to see.
    struct Place {
        std::filesystem::path file;  // the first file that can be written
        std::string passedOver;      // why `file` is not the one asked for; empty when it is
        std::optional<std::string> problem;  // why none can be written
    };
    static Place checkPlace(const std::filesystem::path& file);

    // The database and the server are the connection's, as the settings file gave them: bytes
    // that are not UTF-8 are recorded as the Windows-1252 characters they stand for.
    BarcodeRecord(std::filesystem::path file, const Connection& connection);
    ~BarcodeRecord() override;

    void otherColumns(const std::vector<std::string>& names) override;
    void rowsToWrite(std::uint64_t) override {}
    void rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                    const std::string& barcode, const OtherValues& others) override;
    void rowMaybeWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                         const std::string& barcode, const OtherValues& others) override;
    void rowsSettled() override;

    // The file the lines went to last: the one asked for, or the sibling taken in its place.
    const std::filesystem::path& file() const { return file_; }
    // Why a file was passed over, the first time one was; empty while none was.
    const std::string& passedOver() const { return passedOver_; }
    // Why the record could not be kept, once it could not; empty while it could.
    const std::string& problem() const { return problem_; }

private:
    void add(std::int64_t codigo, std::optional<std::int64_t> filial, const std::string& barcode,
             const char* status, const OtherValues& others);
    // The byte order mark, the header with the other columns, the line end.
    std::string headerLine() const;
    // Opens the first file from sibling `number_` on that can be written and holds this
    // header, or is new. Throws AppendError with the first file's failure when none can.
    void openFile();
    void passOver(std::string why);

    std::filesystem::path asked_;
    std::filesystem::path file_;
    int number_ = 1;  // of file_ among the siblings
    const Connection& connection_;
    std::vector<std::string> otherNames_;
    std::string pending_;  // lines not yet written
    std::unique_ptr<AppendFile> out_;
    std::string passedOver_;
    std::string problem_;
};

// One field of a line: within double quotes, and its own doubled, when it holds the separator,
// a quote or a line end.
std::string csvField(std::string_view text);

}  // namespace codbarras
