/*
 * Checks where settings are looked for, how their lines are read and which errors come out, using
 * real files and handles. A test makes a TemporaryDirectory, which creates a folder and enters it,
 * so that settingsFilePath() points inside it; valuesOf() then reads the lines and readingError()
 * turns a failure into text to compare. The current directory belongs to the whole process, so
 * these tests cannot run side by side on threads of one process, and the destructor has to put the
 * old one back.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fill/SettingsFile.h"

// The settings file the Windows way, on the system's own file calls (under Wine in CI).

namespace codbarras {
namespace {

namespace fs = std::filesystem;

// A fresh folder, made the current directory for one test; the old one comes back at the end.
class TemporaryDirectory {
public:
    // `below` names one more folder under the fresh one. CreateDirectoryW makes a single level, so
    // the parent is created first. Entering may fail on a long path, which is recorded and not
    // reported here: tests that depend on it check entered().
    explicit TemporaryDirectory(const std::wstring& below = L"") {
        wchar_t temporary[MAX_PATH + 1];
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, temporary);
        EXPECT_GT(length, 0u);
        // The process number keeps parallel runs apart and the counter keeps this run's folders
        // apart, as in codbarras-1234-1, then codbarras-1234-2.
        path_ = fs::path(std::wstring(temporary, length)) /
                (L"codbarras-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++count));
        fs::create_directories(path_);
        // Joining an empty `below` still adds a closing backslash, so path_ then has an empty
        // filename; root() copes with that.
        path_ /= below;
        if (!below.empty()) {
            EXPECT_TRUE(::CreateDirectoryW(longForm(path_).c_str(), nullptr)) << ::GetLastError();
        }
        previous_ = currentDirectory();
        entered_ = ::SetCurrentDirectoryW(path_.c_str());
    }
    // The folder is left before it is removed, because Windows does not delete a process's current
    // directory.
    ~TemporaryDirectory() {
        ::SetCurrentDirectoryW(previous_.c_str());
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ignored;
        // The long form, so folders deeper than 260 characters go too.
        fs::remove_all(fs::path(longForm(root())), ignored);
    }

    const fs::path& path() const { return path_; }
    bool entered() const { return entered_; }
    fs::path settingsPath() const { return path_ / L"quintrel.txt"; }
    // Replaces what the file held. The handle shares nothing, so it must be closed before a test
    // opens the file. A failed ASSERT leaves only this method, not the test that called it.
    void writeSettings(const std::string& bytes) const {
        const HANDLE file = ::CreateFileW(longForm(settingsPath()).c_str(), GENERIC_WRITE, 0,
                                          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
        DWORD written = 0;
        EXPECT_TRUE(
            ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ::CloseHandle(file);
    }

    // The prefix lifts the 260 character limit but also turns off path clean-up, so the path must
    // be absolute and use backslashes.
    static std::wstring longForm(const fs::path& path) { return L"\\\\?\\" + path.wstring(); }
    static std::wstring currentDirectory() {
        // Asked with no buffer, the call counts the closing null; the second call does not. For
        // C:\a that is 5, then 4, and the resize drops the null.
        std::wstring text(::GetCurrentDirectoryW(0, nullptr), L'\0');
        text.resize(::GetCurrentDirectoryW(static_cast<DWORD>(text.size()), text.data()));
        return text;
    }

private:
    fs::path root() const {
        fs::path root = path_;
        // Climbs from path_ to the folder the constructor named, past `below` or an empty
        // filename. It ends only because such a name is in the path: the parent of a drive's root
        // is that root again.
        while (root.filename().wstring().rfind(L"codbarras-", 0) != 0) {
            root = root.parent_path();
        }
        return root;
    }

    static inline int count = 0;
    fs::path path_;
    std::wstring previous_;
    bool entered_ = false;
};

// Stops at the first empty value, so anything after one would not be listed.
std::vector<std::string> valuesOf(const fs::path& path) {
    SettingsFile file(path);
    std::vector<std::string> values;
    for (std::string value = file.readLine(); !value.empty(); value = file.readLine()) {
        values.push_back(value);
    }
    file.close();
    return values;
}

// The message and the code of the error that reading the file at `path` gives.
std::string readingError(const fs::path& path) {
    // Only InOutError becomes text, such as "2 File not found"; other exceptions reach the test.
    try {
        valuesOf(path);
    } catch (const InOutError& error) {
        return std::to_string(error.code()) + " " + error.what();
    }
    return "no error";
}

TEST(SettingsFileOnWindows, IsTheCurrentDirectoryJoinedWithABackslash) {
    TemporaryDirectory directory;
    ASSERT_TRUE(directory.entered());
    // Built from the system's own answer, since path() ends in a backslash here and would give
    // two.
    const std::wstring expected = TemporaryDirectory::currentDirectory() + L"\\quintrel.txt";
    EXPECT_EQ(settingsFilePath().wstring(), expected);
    directory.writeSettings("loja\r\n127.0.0.1\r\nuser\r\nsecret\r\n");
    EXPECT_EQ(valuesOf(settingsFilePath()),
              (std::vector<std::string>{"loja", "127.0.0.1", "user", "secret"}));
}

TEST(SettingsFileOnWindows, IsMatchedWithoutRegardToCase) {
    TemporaryDirectory directory;
    const HANDLE file = ::CreateFileW((directory.path() / L"QUINTREL.TXT").c_str(), GENERIC_WRITE,
                                      0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, "loja\n", 5, &written, nullptr);
    ::CloseHandle(file);
    EXPECT_EQ(valuesOf(settingsFilePath()), std::vector<std::string>{"loja"});
}

struct ErrorCase {
    const char* name;
    // Prepares the folder where the case needs it, then gives the path to read. A plain function
    // pointer, so the lambdas cannot capture.
    fs::path (*path)(const TemporaryDirectory&);
    std::string expected;
};

TEST(SettingsFileOnWindows, TheSystemsErrorCodesGiveTheirMessages) {
    const ErrorCase cases[] = {
        {"no file", [](const TemporaryDirectory& d) { return d.settingsPath(); },
         "2 File not found"},
        {"no such folder",
         [](const TemporaryDirectory& d) { return d.path() / L"nowhere" / L"quintrel.txt"; },
         "3 Invalid filename"},
        {"a folder in place of the file",
         [](const TemporaryDirectory& d) {
             fs::create_directory(d.settingsPath());
             return d.settingsPath();
         },
         "5 File access denied"},
    };
    for (const ErrorCase& errorCase : cases) {
        // A fresh folder for each case, so nothing one case creates is there for the next.
        TemporaryDirectory directory;
        EXPECT_EQ(readingError(errorCase.path(directory)), errorCase.expected) << errorCase.name;
    }
}

// Read sharing only: a file another handle has open for writing is refused with the system's
// sharing violation, and while the program reads the file nobody can open it for writing.
TEST(SettingsFileOnWindows, IsReadWithReadSharingOnly) {
    TemporaryDirectory directory;
    directory.writeSettings("loja\nhost\n");
    const std::wstring name = directory.settingsPath().wstring();
    {
        // This handle shares both reading and writing, so the refusal can only come from the
        // sharing the settings reader asks for.
        const HANDLE writer =
            ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(readingError(settingsFilePath()), "32 I/O error 32");
        ::CloseHandle(writer);
    }
    // The second writer is tried before any readLine(), so the file must be open from construction
    // on.
    SettingsFile file(settingsFilePath());
    const HANDLE writer =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) {
        ::CloseHandle(writer);
    }
    // Another reader is welcome.
    const HANDLE reader =
        ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << ::GetLastError();
    if (reader != INVALID_HANDLE_VALUE) {
        ::CloseHandle(reader);
    }
    EXPECT_EQ(file.readLine(), "loja");
    file.close();
}

// A folder path of over 260 characters: the file in it is read whole, never through a cut
// path. When the system lets such a folder be the current directory, the settings file's
// path is the whole of it.
TEST(SettingsFileOnWindows, ALongFolderPathIsReadWhole) {
    // Each name stays under the 255 characters allowed for one folder, while two of them pass 260
    // together.
    const std::wstring longName(200, L'p');
    TemporaryDirectory outer(longName);
    const fs::path inner = outer.path() / longName;
    ASSERT_TRUE(::CreateDirectoryW(TemporaryDirectory::longForm(inner).c_str(), nullptr))
        << ::GetLastError();
    const fs::path file = inner / L"quintrel.txt";
    ASSERT_GT(file.wstring().size(), 400u);
    const HANDLE handle = ::CreateFileW(TemporaryDirectory::longForm(file).c_str(), GENERIC_WRITE,
                                        0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD written = 0;
    ::WriteFile(handle, "longa\nhost\n", 11, &written, nullptr);
    ::CloseHandle(handle);

    // The path goes in without the prefix, so SettingsFile has to manage the length itself.
    EXPECT_EQ(valuesOf(file), (std::vector<std::string>{"longa", "host"}));
    // Code 2 and not 3: the long folder was found and only the file is missing.
    EXPECT_EQ(readingError(inner / L"missing.txt"), "2 File not found");
    // Systems differ in which form they accept, if either, so both are tried and a refusal is only
    // noted.
    if (::SetCurrentDirectoryW(TemporaryDirectory::longForm(inner).c_str()) ||
        ::SetCurrentDirectoryW(inner.c_str())) {
        const std::wstring path = settingsFilePath().wstring();
        // Compares the end only, as the start may or may not carry the long prefix.
        EXPECT_TRUE(path.ends_with(longName + L"\\" + longName + L"\\quintrel.txt")) << path.size();
        EXPECT_EQ(valuesOf(settingsFilePath()), (std::vector<std::string>{"longa", "host"}));
    } else {
        std::cout << "note: the system keeps current directories under 260 characters\n";
    }
}

}  // namespace
}  // namespace codbarras
