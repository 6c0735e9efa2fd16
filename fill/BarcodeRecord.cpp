#include "fill/BarcodeRecord.h"

#include <system_error>

#include "db/Connection.h"
#include "fill/ShellText.h"
#include "osutils/AppendFile.h"
#include "osutils/LocalTime.h"

namespace codbarras {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

std::string nameOf(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

}  // namespace

std::string csvField(std::string_view text) {
    if (text.find_first_of(";\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

std::filesystem::path BarcodeRecord::dailyFile(std::chrono::system_clock::time_point moment) {
    return userDataFolder() / "registro" / (localDate(moment) + ".csv");
}

std::optional<std::string> BarcodeRecord::whyNotWritable(const std::filesystem::path& file) {
    try {
        makeFolders(file.parent_path());
        bool madeByTheLook = false;
        {
            const AppendFile out(file);
            madeByTheLook = out.wasEmpty();
        }
        // An empty file the look itself made would give the first press no header.
        if (madeByTheLook && !removeFile(file)) {
            return nameOf(file) + ": made by the check and not removed again";
        }
    } catch (const AppendError& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

BarcodeRecord::BarcodeRecord(std::filesystem::path file, const Connection& connection)
    : file_(std::move(file)), connection_(connection) {}

BarcodeRecord::~BarcodeRecord() = default;

void BarcodeRecord::rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                               const std::string& barcode) {
    add(codigo, filial, barcode, "gravado");
}

void BarcodeRecord::rowMaybeWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                                    const std::string& barcode) {
    add(codigo, filial, barcode, "talvez");
}

void BarcodeRecord::add(std::int64_t codigo, std::optional<std::int64_t> filial,
                        const std::string& barcode, const char* status) {
    if (!problem_.empty()) {
        return;
    }
    pending_.append(localTimestamp(std::chrono::system_clock::now()))
        .append(";")
        .append(csvField(utf8FromBytes(connection_.database())))
        .append(";")
        .append(csvField(utf8FromBytes(connection_.host())))
        .append(";")
        .append(std::to_string(codigo))
        .append(";")
        .append(filial ? std::to_string(*filial) : "")
        .append(";")
        .append(barcode)
        .append(";")
        .append(status)
        .append(kLineEnd);
}

void BarcodeRecord::rowsSettled() {
    if (pending_.empty() || !problem_.empty()) {
        return;
    }
    try {
        if (!out_) {
            makeFolders(file_.parent_path());
            auto out = std::make_unique<AppendFile>(file_);
            if (out->wasEmpty()) {
                out->write(std::string(kByteOrderMark).append(kHeader).append(kLineEnd));
            }
            out_ = std::move(out);
        }
        out_->write(pending_);
    } catch (const AppendError& error) {
        problem_ = error.what();
        out_.reset();
    } catch (const std::exception& error) {
        problem_ = nameOf(file_) + ": " + error.what();
        out_.reset();
    }
    pending_.clear();
}

}  // namespace codbarras
