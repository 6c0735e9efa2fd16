#include "fill/SettingsFile.h"

#include <cerrno>
#include <string_view>

namespace codbarras {

namespace {
constexpr char kCtrlZ = 26;
// Every value would reach the server with a NUL byte after each character.
constexpr const char* kUtf16Message =
    "quintrel.txt is saved as UTF-16, which cannot be read: save it again with the encoding "
    "ANSI or UTF-8 (in Notepad: File, Save As, Encoding \"ANSI\" or \"UTF-8\")";
}  // namespace

SettingsFile::SettingsFile(const std::filesystem::path& path) : file_(path) {}

// The file closes with its member, on every path.
SettingsFile::~SettingsFile() = default;

void SettingsFile::close() {
    file_.close();
}

bool SettingsFile::fill() {
    position_ = 0;
    length_ = file_.read(buffer_, sizeof buffer_);
    return length_ > 0;
}

void SettingsFile::readStart() {
    started_ = true;
    // Only regular files are read, and a regular file gives at once the bytes asked for that
    // it has: a mark at its start is in the first read whole.
    if (!fill()) {
        return;
    }
    const std::string_view start(buffer_, length_);
    if (start.starts_with("\xEF\xBB\xBF")) {
        position_ = 3;  // Notepad's "UTF-8 with BOM": the names follow
    } else if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) {
        throw InOutError(EILSEQ, kUtf16Message);
    }
}

std::string SettingsFile::readLine() {
    std::string value;
    if (!started_) {
        readStart();
    }
    while (!ended_) {
        if (position_ == length_ && !fill()) {
            ended_ = true;
            break;
        }
        const char c = buffer_[position_++];
        if (c == '\n') {
            break;
        }
        if (c == kCtrlZ) {
            ended_ = true;
            break;
        }
        if (c != '\r' && value.size() < kMaxValueLength) {
            value += c;
        }
    }
    return value;
}

}  // namespace codbarras
