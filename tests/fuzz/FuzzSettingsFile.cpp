// The settings file reader on any bytes, checked against a reader written apart from it from
// the rules: a line ends at LF; every CR is dropped; a Ctrl-Z ends its value and the file;
// a value keeps its first 255 characters; reading stops at the first empty value; a UTF-8 byte
// order mark at the start is passed over, and a UTF-16 one refuses the file.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fill/SettingsFile.h"

namespace {

bool startsWith(const std::uint8_t* data, std::size_t size, const std::string& mark) {
    return size >= mark.size() &&
           std::equal(mark.begin(), mark.end(), data,
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::vector<std::string> referenceValues(const std::uint8_t* data, std::size_t size) {
    if (startsWith(data, size, "\xEF\xBB\xBF")) {
        data += 3;
        size -= 3;
    }
    std::vector<std::string> values;
    std::string value;
    std::size_t kept = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        const bool end = i == size;
        const char c = end ? '\n' : static_cast<char>(data[i]);
        if (c == '\r') {
            continue;
        }
        if (c == '\n' || c == 26) {
            if (value.empty()) {
                return values;
            }
            values.push_back(value);
            value.clear();
            kept = 0;
            if (c == 26 || end) {
                return values;
            }
            continue;
        }
        if (kept++ < 255) {
            value += c;
        }
    }
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int file = memfd_create("quintrel.txt", MFD_CLOEXEC);
    if (file < 0 || write(file, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    const bool utf16 = startsWith(data, size, "\xFF\xFE") || startsWith(data, size, "\xFE\xFF");
    std::vector<std::string> values;
    try {
        codbarras::SettingsFile settings("/proc/self/fd/" + std::to_string(file));
        for (std::string value = settings.readLine(); !value.empty(); value = settings.readLine()) {
            if (value.size() > 255 || value.find_first_of("\r\n\x1a") != std::string::npos) {
                std::abort();
            }
            values.push_back(value);
        }
        settings.close();
    } catch (const codbarras::InOutError&) {
        if (!utf16) {
            std::abort();
        }
        close(file);
        return 0;
    }
    close(file);
    if (utf16) {
        std::abort();
    }
    if (values != referenceValues(data, size)) {
        std::abort();
    }
    return 0;
}
