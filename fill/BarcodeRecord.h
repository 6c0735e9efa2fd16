#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fill/FillRun.h"

namespace codbarras {

class AppendFile;
class Connection;

// The record of the rows the presses wrote, for printing the products' labels: one line a
// row, appended to a CSV file of the day in the user's own data folder
// (registro/AAAA-MM-DD.csv), or to a file a script names. A line says when, the database and
// the server, Codigo, Filial (empty when NULL), the barcode, and "gravado", or "talvez" for an
// UPDATE the server may still carry out after the session was given up.
//
// The file is what Excel in Portuguese and label programs read without questions: UTF-8 with a
// byte order mark, ";" between fields, CR LF at the end of each line, and a header line when
// the file is new. Lines are kept as the answers come and written after each group of them,
// so a program that is killed has recorded every row it knew to be written. A record that
// cannot be written never stops the press: the first failure is kept, and the press's closing
// words say it. The password is never recorded.
class BarcodeRecord final : public FillObserver {
public:
    static constexpr const char* kHeader =
        "DataHora;Banco;Servidor;Codigo;Filial;CodigoBarra;Situacao";

    // The file of the day of `moment` in the user's data folder. Throws AppendError when the
    // system names no such folder.
    static std::filesystem::path dailyFile(std::chrono::system_clock::time_point moment);
    // Why the record could not be written at `file`, or nothing when it can: the folders are
    // made, the file is opened for appending, and removed again when the look made it.
    static std::optional<std::string> whyNotWritable(const std::filesystem::path& file);

    // The database and the server are the connection's, as the settings file gave them: bytes
    // that are not UTF-8 are recorded as the Windows-1252 characters they stand for.
    BarcodeRecord(std::filesystem::path file, const Connection& connection);
    ~BarcodeRecord() override;

    void rowsToWrite(std::uint64_t) override {}
    void rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                    const std::string& barcode) override;
    void rowMaybeWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                         const std::string& barcode) override;
    void rowsSettled() override;

    const std::filesystem::path& file() const { return file_; }
    // Why the record could not be kept, once it could not; empty while it could.
    const std::string& problem() const { return problem_; }

private:
    void add(std::int64_t codigo, std::optional<std::int64_t> filial, const std::string& barcode,
             const char* status);

    std::filesystem::path file_;
    const Connection& connection_;
    std::string pending_;  // lines not yet written
    std::unique_ptr<AppendFile> out_;
    std::string problem_;
};

// One field of a line: within double quotes, and its own doubled, when it holds the separator,
// a quote or a line end.
std::string csvField(std::string_view text);

}  // namespace codbarras
