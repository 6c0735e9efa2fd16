#include "osutils/File.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

namespace codbarras {

InOutError::InOutError(int code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

std::string fileErrorMessage(int code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            return "File not found";
        case ERROR_PATH_NOT_FOUND:
            return "Invalid filename";
        case ERROR_TOO_MANY_OPEN_FILES:
            return "Too many open files";
        case ERROR_ACCESS_DENIED:
            return "File access denied";
        default:
            return "I/O error " + std::to_string(code);
    }
}

namespace {

[[noreturn]] void raise(DWORD code) {
    throw InOutError(static_cast<int>(code), fileErrorMessage(static_cast<int>(code)));
}

// The name CreateFileW is given: a path of 260 characters or more takes the "\\?\" form,
// which has no length limit (the path is already full and plain, as the current directory
// is).
std::wstring openingName(const std::filesystem::path& path) {
    std::wstring name = path.native();
    std::replace(name.begin(), name.end(), L'/', L'\\');
    const std::wstring_view longPrefix = L"\\\\?\\";
    if (name.size() < MAX_PATH || name.starts_with(longPrefix)) {
        return name;
    }
    if (name.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + name.substr(2);  // \\server\share\...
    }
    return std::wstring(longPrefix) + name;
}

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::filesystem::path settingsFilePath() {
    // The size, then the text: GetCurrentDirectoryW has no length limit of its own.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
        if (needed == 0) {
            raise(::GetLastError());
        }
        std::wstring directory(needed, L'\0');
        const DWORD length = ::GetCurrentDirectoryW(needed, directory.data());
        if (length == 0) {
            raise(::GetLastError());
        }
        if (length < needed) {
            directory.resize(length);
            if (directory.back() != L'\\') {
                directory += L'\\';
            }
            return std::filesystem::path(directory + L"quintrel.txt");
        }
        // The directory changed between the two calls: ask again.
    }
    raise(ERROR_PATH_NOT_FOUND);
}

InputFile::InputFile(const std::filesystem::path& path) {
    // Read sharing only: no other program may open the file for writing while it is read.
    const HANDLE handle =
        ::CreateFileW(openingName(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        raise(::GetLastError());
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    // A pipe or a device would hold the press for ever: only files on a disk are read.
    ::SetLastError(NO_ERROR);
    const DWORD type = ::GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        handle_ = -1;
        if (type == FILE_TYPE_UNKNOWN && error != NO_ERROR) {
            raise(error);
        }
        throw InOutError(ERROR_INVALID_FUNCTION,
                         path.filename().string() + " is not a regular file");
    }
}

InputFile::~InputFile() {
    if (handle_ != -1) {
        ::CloseHandle(handleOf(handle_));
    }
}

void InputFile::close() {
    const std::intptr_t handle = handle_;
    handle_ = -1;
    if (handle != -1 && !::CloseHandle(handleOf(handle))) {
        raise(::GetLastError());
    }
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
    DWORD count = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handleOf(handle_), buffer, wanted, &count, nullptr)) {
        raise(::GetLastError());
    }
    return count;
}

}  // namespace codbarras
