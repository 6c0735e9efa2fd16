/*
 * Reads the file through a 64 KiB buffer and cuts it into lines; ended_ remembers that the end was
 * met, so later calls give empty values.
 */
#include "fill/SettingsFile.h"

namespace codbarras {

namespace {
constexpr char kCtrlZ = 26;
}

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

std::string SettingsFile::readLine() {
    std::string value;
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
        // Characters past the limit are still consumed: a line of 300 yields 255, and the next
        // call starts on the following line.
        if (c != '\r' && value.size() < kMaxValueLength) {
            value += c;
        }
    }
    return value;
}

}  // namespace codbarras
