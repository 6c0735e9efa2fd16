/*
 * Opens or creates a file for appending, adds bytes at its end and reads its first bytes back,
 * with failures thrown as AppendError. The constructor refuses anything but a disk file and notes
 * whether it was empty at opening; write() and readStart() then share the one handle, which the
 * destructor closes. Opening creates a missing file but not a missing folder, so makeFolders() has
 * to come first where the folder may not exist yet.
 */
#include "osutils/AppendFile.h"

#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <string>

namespace codbarras {

namespace {

// The system's own words for an error code, without the line end it adds.
std::string systemText(DWORD code) {
    wchar_t* text = nullptr;
    // The call allocates the text itself and stores its address through the cast pointer, hence
    // the LocalFree once it is copied. Inserts are ignored because no arguments are passed for
    // them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    ::LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) {
        wide.pop_back();
    }
    if (wide.empty()) {
        return "error " + std::to_string(code);
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                              size, nullptr, nullptr);
    }
    return utf8;
}

std::string nameOf(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

[[noreturn]] void raise(const std::filesystem::path& path, DWORD code) {
    throw AppendError(nameOf(path) + ": " + systemText(code));
}

}  // namespace

std::filesystem::path userDataFolder() {
    wchar_t* folder = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
    // Filled before `folder` is freed, and left empty when the lookup fails, so that the buffer is
    // released on both ways before the throw.
    std::filesystem::path path;
    if (SUCCEEDED(found) && folder != nullptr) {
        path = std::filesystem::path(folder) / L"codbarras";
    }
    ::CoTaskMemFree(folder);
    if (path.empty()) {
        throw AppendError("the system names no local application data folder");
    }
    return path;
}

void makeFolders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw AppendError(nameOf(folder) + ": " + systemText(static_cast<DWORD>(error.value())));
    }
}

AppendFile::AppendFile(const std::filesystem::path& path) : name_(nameOf(path)) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes the system put each write at the file's
    // current end, even if another program has added to it meanwhile. FILE_READ_DATA is there for
    // readStart().
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        raise(path, ::GetLastError());
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    // A pipe or a device could hold every write until its other end reads.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        throw AppendError(name_ + ": not a regular file");
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
        // Taken before CloseHandle, which may change the last error. The handle is closed by hand
        // because a constructor that throws gets no destructor call.
        const DWORD code = ::GetLastError();
        ::CloseHandle(file);
        raise(path, code);
    }
    wasEmpty_ = size.QuadPart == 0;
}

AppendFile::~AppendFile() {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void AppendFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        // At most 1 MiB goes out per call: 2.5 MiB takes three calls when each chunk is written
        // whole, and a partial write just moves the start by `written`.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), chunk, &written,
                         nullptr) ||
            written == 0) {
            throw AppendError(name_ + ": " + systemText(::GetLastError()));
        }
        bytes.remove_prefix(written);
    }
}

std::string AppendFile::readStart(std::size_t most) const {
    std::string bytes(most, '\0');
    std::size_t got = 0;
    while (got < most) {
        // The offset given with each read leaves the appends' own position alone.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(got);
        DWORD read = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(most - got, 1 << 20));
        if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), bytes.data() + got, chunk, &read, &at)) {
            const DWORD code = ::GetLastError();
            // With an offset at the file's end, ReadFile fails with this code instead of reading
            // zero bytes; here it only means that the file is shorter than `most`.
            if (code == ERROR_HANDLE_EOF) {
                break;
            }
            throw AppendError(name_ + ": " + systemText(code));
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    bytes.resize(got);
    return bytes;
}

bool removeFile(const std::filesystem::path& path) noexcept {
    return ::DeleteFileW(path.c_str()) != 0;
}

}  // namespace codbarras
