#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "osutils/windows/FilePermissionRules.h"

// --check's notes on who else may change the settings, from the security descriptors of the
// file and its folder, read with the system's own calls (under Wine in CI). Wine's files keep
// no access lists of their own (it makes one from the Unix mode), so the descriptors here
// are built from their text.

namespace codbarras {
namespace {

struct Descriptor {
    explicit Descriptor(const wchar_t* sddl) {
        EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                           &held, nullptr))
            << ::GetLastError();
    }
    ~Descriptor() { ::LocalFree(held); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    PSECURITY_DESCRIPTOR held = nullptr;
};

TEST(FilePermissionsWindowsTest, NamesWhoElseMayChangeTheSettings) {
    // What the installer gives the settings folder, and what its files inherit from it.
    const wchar_t* const kSettings = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";
    const wchar_t* const kInherited = L"D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FRFX;;;BU)";
    // ProgramData's own: users may create files and folders (the folder without permissions
    // of its own inherits this).
    const wchar_t* const kProgramData =
        L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)(A;CI;WDCCDC;;;BU)"
        L"(A;OICIIO;GA;;;CO)";
    struct Case {
        const wchar_t* file;
        const wchar_t* folder;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {kInherited, kSettings, {}},
        {L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)",
         kSettings,
         {"quintrel.txt can be changed by users other than administrators (BUILTIN\\Users)."}},
        {L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)(A;;FW;;;WD)",
         kSettings,
         {"quintrel.txt can be changed by users other than administrators (Everyone)."}},
        {L"D:(A;;FA;;;SY)(A;;FA;;;BA)(D;;FW;;;BU)(A;;FR;;;BU)", kSettings, {}},
        {L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)(A;;WD;;;AU)",
         kSettings,
         {"quintrel.txt can be changed by users other than administrators (NT "
          "AUTHORITY\\Authenticated Users)."}},
        {kInherited,
         kProgramData,
         {"its folder lets users other than administrators put files there or replace "
          "quintrel.txt (BUILTIN\\Users)."}},
        {L"",
         kSettings,
         {"quintrel.txt can be changed by users other than administrators (everyone: no access "
          "list)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.file) + L" / " + c.folder);
        const Descriptor file(c.file);
        const Descriptor folder(c.folder);
        EXPECT_EQ(exposureNotes(file.held, folder.held), c.notes);
    }
    // Nothing read, nothing said.
    EXPECT_TRUE(exposureNotes(nullptr, nullptr).empty());
}

}  // namespace
}  // namespace codbarras
