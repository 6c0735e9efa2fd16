/*
 * Finds out who besides the system's own administrators may change the settings file or the
 * contents of its folder, and words the result as notes. settingsFileExposure() reads the two
 * security descriptors and hands them to exposureNotes(), which works on descriptors alone and so
 * needs no file. For each descriptor untrustedWith() walks the access list, drops the accounts
 * that trusted() accepts and names the others through accountName(). What cannot be read yields no
 * note, so an empty result does not prove that nobody else has access.
 */
#include "osutils/FilePermissions.h"

#include "osutils/windows/FilePermissionRules.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>

namespace codbarras {

namespace {

// Lets a unique_ptr own memory that the security functions allocate with LocalAlloc, so that every
// return path frees it.
struct LocalFreer {
    void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

// Those who may change the settings anyway: Administrators, SYSTEM, TrustedInstaller.
bool trusted(PSID sid) {
    if (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
        ::IsWellKnownSid(sid, WinLocalSystemSid)) {
        return true;
    }
    PSID installer = nullptr;
    // TrustedInstaller is recognised by its fixed service SID, built from text here. If the
    // conversion fails the answer is false, and the account is listed rather than passed over.
    if (!::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                                  &installer)) {
        return false;
    }
    const std::unique_ptr<void, LocalFreer> held(installer);
    return ::EqualSid(sid, installer) != 0;
}

// "BUILTIN\Users", "Everyone", or the SID's text when it has no name here.
std::string accountName(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    // Both lengths go in as buffer sizes and come back, on success, as the characters written
    // without the final null; a domain length of 0 therefore means that there is no domain to put
    // in front.
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    std::wstring text;
    if (::LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use)) {
        text = domainLength > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    } else {
        wchar_t* sidText = nullptr;
        if (!::ConvertSidToStringSidW(sid, &sidText)) {
            return "an account";
        }
        const std::unique_ptr<void, LocalFreer> held(sidText);
        text = sidText;
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                              size, nullptr, nullptr);
    }
    return bytes;
}

// The accounts other than the trusted ones that the descriptor's access list lets do any of
// `rights`. A missing list lets everyone.
std::vector<std::string> untrustedWith(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK rights,
                                       bool& everyone) {
    std::vector<std::string> accounts;
    everyone = false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    // On failure `everyone` is still false and the list empty, so the caller adds no note.
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) {
        return accounts;
    }
    // A missing or null list grants full access to everyone, whereas a list with no entries grants
    // none: that one passes on to the loop, which then finds no accounts.
    if (!present || list == nullptr) {
        everyone = true;
        return accounts;
    }
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(list, i, &entry)) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Only what applies to this object itself and allows.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // The SID is stored inside the entry, starting at SidStart, so this pointer is good only
        // while the descriptor lives.
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        // One shared bit is enough: an entry that grants only FILE_APPEND_DATA matches the file's
        // mask, while one that grants only FILE_READ_DATA does not.
        if ((allowed->Mask & rights) != 0 && !trusted(sid)) {
            accounts.push_back(accountName(sid));
        }
    }
    return accounts;
}

// The security descriptor of a file or folder with its access list; null when it cannot be
// read.
std::unique_ptr<void, LocalFreer> descriptorOf(const std::filesystem::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Points into the descriptor's own memory, so freeing the descriptor is enough and the list
    // must not be freed apart.
    PACL list = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
        return nullptr;
    }
    return std::unique_ptr<void, LocalFreer>(descriptor);
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

std::vector<std::string> exposureNotes(PSECURITY_DESCRIPTOR file, PSECURITY_DESCRIPTOR folder) {
    std::vector<std::string> notes;
    // The generic rights are tested too, since an entry's mask may hold them without the specific
    // rights they stand for.
    constexpr ACCESS_MASK kChangeFile = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC |
                                        WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;
    // FILE_DELETE_CHILD counts because it lets its holder delete the file whatever the file's own
    // access list says, and a new one can then take its place.
    constexpr ACCESS_MASK kChangeFolder = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                          FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER |
                                          GENERIC_WRITE | GENERIC_ALL;
    const auto named = [](bool everyone, const std::vector<std::string>& accounts) {
        return everyone ? std::string("everyone: no access list") : joined(accounts);
    };
    // Shared by both checks below; untrustedWith() resets it at each call, so the file's result
    // does not leak into the folder's.
    bool everyone = false;
    if (file != nullptr) {
        const std::vector<std::string> writers = untrustedWith(file, kChangeFile, everyone);
        if (everyone || !writers.empty()) {
            notes.push_back("quintrel.txt can be changed by users other than administrators (" +
                            named(everyone, writers) + ").");
        }
    }
    if (folder != nullptr) {
        const std::vector<std::string> writers = untrustedWith(folder, kChangeFolder, everyone);
        if (everyone || !writers.empty()) {
            notes.push_back(
                "its folder lets users other than administrators put files there or replace "
                "quintrel.txt (" +
                named(everyone, writers) + ").");
        }
    }
    return notes;
}

std::vector<std::string> settingsFileExposure(const std::filesystem::path& file) {
    // A settings file that does not exist yet gives a null descriptor and no note of its own; its
    // folder is still checked, as someone could create the file there.
    const auto fileDescriptor = ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES
                                    ? descriptorOf(file)
                                    : nullptr;
    const auto folderDescriptor = descriptorOf(file.parent_path());
    return exposureNotes(fileDescriptor.get(), folderDescriptor.get());
}

}  // namespace codbarras
