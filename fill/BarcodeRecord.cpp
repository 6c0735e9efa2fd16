/*
 * Records barcode writes as lines of a semicolon-separated file. rowWritten and rowMaybeWritten
 * only add lines to pending_; rowsSettled writes them in one go, opening the file at the first
 * need. When a file cannot be used or has another header, the next numbered sibling is tried, up
 * to kMostFiles. After the last one fails, problem_ holds the reason, and later lines are neither
 * gathered nor written.
 */
#include "fill/BarcodeRecord.h"

#include <system_error>

#include "db/Connection.h"
#include "fill/ShellText.h"
#include "osutils/AppendFile.h"
#include "osutils/LocalTime.h"

namespace codbarras {

namespace {

// The UTF-8 mark at the start lets spreadsheet programs such as Excel read accented letters
// correctly.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

// Copies the UTF-8 bytes of the name, since path::string() on Windows would convert to the
// system's code page.
std::string nameOf(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

}  // namespace

// Quotes only a text that holds a separator, a quote or a line break, and doubles its quotes: a;"b
// becomes "a;""b".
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

// Number 1 is the file itself; number 2 of "x.csv" is "x (2).csv" in the same folder.
std::filesystem::path BarcodeRecord::sibling(const std::filesystem::path& file, int number) {
    if (number <= 1) {
        return file;
    }
    std::filesystem::path name = file.stem();
    name += " (" + std::to_string(number) + ")";
    name += file.extension();
    return file.parent_path() / name;
}

BarcodeRecord::Place BarcodeRecord::checkPlace(const std::filesystem::path& file) {
    Place place{file, "", std::nullopt};
    try {
        makeFolders(file.parent_path());
    } catch (const AppendError& error) {
        place.problem = error.what();
        return place;
    }
    for (int number = 1; number <= kMostFiles; ++number) {
        const std::filesystem::path candidate = sibling(file, number);
        try {
            bool madeByTheLook = false;
            {
                // The inner scope closes the file before removeFile is called on it.
                const AppendFile out(candidate);
                madeByTheLook = out.wasEmpty();
            }
            // An empty file the look itself made would give the first press no header.
            if (madeByTheLook && !removeFile(candidate)) {
                place.problem = nameOf(candidate) + ": made by the check and not removed again";
                return place;
            }
            place.file = candidate;
            return place;
        } catch (const AppendError& error) {
            // Only the first reason is kept, which is about the file asked for.
            if (place.passedOver.empty()) {
                place.passedOver = error.what();
            }
        }
    }
    // No candidate could be opened, so the first reason becomes the problem instead of a note
    // about a file passed over.
    place.problem = place.passedOver;
    place.passedOver.clear();
    return place;
}

// file_ is copied from asked_, so asked_ must be declared before it in the class.
BarcodeRecord::BarcodeRecord(std::filesystem::path file, const Connection& connection)
    : asked_(std::move(file)), file_(asked_), connection_(connection) {}

// Lines still in pending_ are not written here, so rowsSettled must follow the last row.
BarcodeRecord::~BarcodeRecord() = default;

// Comes before the rows it applies to, as add takes the number of extra fields from otherNames_.
// The same names again leave the open file in use.
void BarcodeRecord::otherColumns(const std::vector<std::string>& names) {
    if (names == otherNames_) {
        return;
    }
    otherNames_ = names;
    // Lines of another header start again from the file asked for.
    out_.reset();
    file_ = asked_;
    number_ = 1;
    passedOver_.clear();
}

void BarcodeRecord::rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                               const std::string& barcode, const OtherValues& others) {
    add(codigo, filial, barcode, "gravado", others);
}

void BarcodeRecord::rowMaybeWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                                    const std::string& barcode, const OtherValues& others) {
    add(codigo, filial, barcode, "talvez", others);
}

void BarcodeRecord::add(std::int64_t codigo, std::optional<std::int64_t> filial,
                        const std::string& barcode, const char* status, const OtherValues& others) {
    if (!problem_.empty()) {
        return;
    }
    // The time is that of this call, not of the later write to disk. A missing filial leaves its
    // field empty, so the fields after it keep their places.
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
        .append(status);
    // Every line has a field for each other column, empty for NULL.
    for (std::size_t i = 0; i < otherNames_.size(); ++i) {
        pending_.append(";");
        // A row that kept fewer values than there are names, or none, still gets all its
        // separators.
        if (i < others.size() && others[i]) {
            pending_.append(csvField(utf8FromBytes(*others[i])));
        }
    }
    pending_.append(kLineEnd);
}

std::string BarcodeRecord::headerLine() const {
    std::string header = std::string(kByteOrderMark).append(kHeader);
    for (const std::string& name : otherNames_) {
        header.append(";").append(csvField(utf8FromBytes(name)));
    }
    return header.append(kLineEnd);
}

void BarcodeRecord::passOver(std::string why) {
    if (passedOver_.empty()) {
        passedOver_ = std::move(why);
    }
}

void BarcodeRecord::openFile() {
    makeFolders(asked_.parent_path());
    const std::string header = headerLine();
    // number_ lives on between calls, so a file once passed over is not tried again until
    // otherColumns sets it back to 1.
    for (; number_ <= kMostFiles; ++number_) {
        const std::filesystem::path candidate = sibling(asked_, number_);
        try {
            auto out = std::make_unique<AppendFile>(candidate);
            // The header compared includes its line end, so a file whose header goes on with more
            // columns does not match by its beginning alone.
            if (out->wasEmpty()) {
                out->write(header);
            } else if (out->readStart(header.size()) != header) {
                passOver(nameOf(candidate) + ": o cabeçalho não é o das colunas da tabela");
                continue;
            }
            file_ = candidate;
            out_ = std::move(out);
            return;
        } catch (const AppendError& error) {
            passOver(error.what());
        }
    }
    // Also reached when number_ was already past kMostFiles; passedOver_ then still holds the
    // first reason.
    throw AppendError(passedOver_);
}

void BarcodeRecord::rowsSettled() {
    if (pending_.empty() || !problem_.empty()) {
        return;
    }
    try {
        // Ends because each failed write raises number_, until openFile finds no file left and
        // throws to the outer catch.
        for (;;) {
            if (!out_) {
                openFile();
            }
            try {
                out_->write(pending_);
                break;
            } catch (const AppendError& error) {
                // All the lines go to the next sibling: a line cut short here is whole there.
                passOver(error.what());
                out_.reset();
                ++number_;
            }
        }
    } catch (const AppendError& error) {
        problem_ = error.what();
        out_.reset();
    } catch (const std::exception& error) {
        // The file's name is put in front because this message comes from a general exception that
        // may not name it.
        problem_ = nameOf(file_) + ": " + error.what();
        out_.reset();
    }
    // Cleared after a failure too: problem_ then stops both add and this method, so the lines
    // would never be written.
    pending_.clear();
}

}  // namespace codbarras
