#include "osutils/Console.h"

#include <windows.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "osutils/windows/ConsoleText.h"

namespace codbarras {

namespace {

std::string withCrLf(std::string_view bytes) {
    std::string lines;
    lines.reserve(bytes.size() + bytes.size() / 16);
    for (const char c : bytes) {
        if (c == '\n') {
            lines += '\r';
        }
        lines += c;
    }
    return lines;
}

std::wstring decode(UINT codePage, DWORD flags, std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    const int size = static_cast<int>(bytes.size());
    const int length = ::MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    if (::MultiByteToWideChar(codePage, flags, bytes.data(), size, text.data(), length) != length) {
        return {};
    }
    return text;
}

// The length of the well-formed UTF-8 sequence of two or more bytes at the start of `bytes`,
// or 0.
std::size_t utf8SequenceLength(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || length > bytes.size() || lead > 0xF4) {
        return 0;
    }
    return decode(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.substr(0, length)).empty() ? 0 : length;
}

// How many bytes at the end of `bytes` may be the start of a UTF-8 sequence that the next
// write completes.
std::size_t unfinishedTail(std::string_view bytes) {
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (c < 0x80) {
            return 0;
        }
        if (c >= 0xC0) {
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            return length > back ? back : 0;
        }
    }
    return 0;
}

// A stream buffer that hands what it holds to writeOut() or writeError() at every flush.
class WriterBuffer final : public std::streambuf {
public:
    explicit WriterBuffer(void (*write)(std::string_view)) : write_(write) {}
    ~WriterBuffer() override { flush(true); }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            held_ += traits_type::to_char_type(c);
            if (held_.size() >= 4096) {
                flush(false);
            }
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        held_.append(text, static_cast<std::size_t>(count));
        if (held_.size() >= 4096) {
            flush(false);
        }
        return count;
    }
    int sync() override {
        flush(false);
        return 0;
    }

private:
    // A UTF-8 sequence cut by the buffer's end waits for its rest, unless this is the last.
    void flush(bool last) {
        const std::size_t keep = last ? 0 : unfinishedTail(held_);
        if (held_.size() > keep) {
            write_(std::string_view(held_).substr(0, held_.size() - keep));
            held_.erase(0, held_.size() - keep);
        }
    }

    void (*write_)(std::string_view);
    std::string held_;
};

void writeTo(DWORD which, std::string_view bytes) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        // A closed or broken output is not the run's failure: the run goes on.
        writeText(handle, bytes);
    }
}

// A standard handle that names nothing usable (never given, or closed).
bool unset(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ||
           ::GetFileType(handle) == FILE_TYPE_UNKNOWN;
}

}  // namespace

std::wstring consoleText(std::string_view bytes) {
    const std::string lines = withCrLf(bytes);
    const std::string_view all(lines);
    std::wstring text;
    std::size_t other = 0;  // where the stretch of bytes for the code page began
    std::size_t at = 0;
    while (at < all.size()) {
        if (static_cast<unsigned char>(all[at]) < 0x80) {
            ++at;  // ASCII reads the same either way
            continue;
        }
        const std::size_t length = utf8SequenceLength(all.substr(at));
        if (length == 0) {
            ++at;
            continue;
        }
        text += decode(CP_ACP, 0, all.substr(other, at - other));
        text += decode(CP_UTF8, 0, all.substr(at, length));
        at += length;
        other = at;
    }
    text += decode(CP_ACP, 0, all.substr(other));
    return text;
}

bool writeText(HANDLE handle, std::string_view bytes) {
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        const std::wstring text = consoleText(bytes);
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
            if (!::WriteConsoleW(handle, text.data() + done, chunk, &written, nullptr) ||
                written == 0) {
                return false;
            }
            done += written;
        }
        return true;
    }
    const std::string lines = withCrLf(bytes);
    std::size_t done = 0;
    while (done < lines.size()) {
        DWORD written = 0;
        if (!::WriteFile(handle, lines.data() + done, static_cast<DWORD>(lines.size() - done),
                         &written, nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

void writeOut(std::string_view text) {
    writeTo(STD_OUTPUT_HANDLE, text);
}

void writeError(std::string_view text) {
    writeTo(STD_ERROR_HANDLE, text);
}

ConsoleOutput::ConsoleOutput()
    : out_(std::make_unique<WriterBuffer>(&writeOut)),
      error_(std::make_unique<WriterBuffer>(&writeError)) {
    std::cout.flush();
    std::cerr.flush();
    previousOut_ = std::cout.rdbuf(out_.get());
    previousError_ = std::cerr.rdbuf(error_.get());
}

ConsoleOutput::~ConsoleOutput() {
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(previousOut_);
    std::cerr.rdbuf(previousError_);
}

void attachParentConsole() {
    const bool outUnset = unset(STD_OUTPUT_HANDLE);
    const bool errorUnset = unset(STD_ERROR_HANDLE);
    if (!outUnset && !errorUnset) {
        return;  // both redirected: the console is not needed
    }
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;  // no console to write to: the lines not redirected go nowhere
    }
    // The console's screen for each standard handle that was not redirected; a handle that
    // cannot be opened stays unset.
    const auto open = [](DWORD which) {
        const HANDLE screen =
            ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (screen != INVALID_HANDLE_VALUE) {
            ::SetStdHandle(which, screen);
        }
    };
    if (outUnset) {
        open(STD_OUTPUT_HANDLE);
    }
    if (errorUnset) {
        open(STD_ERROR_HANDLE);
    }
}

}  // namespace codbarras
