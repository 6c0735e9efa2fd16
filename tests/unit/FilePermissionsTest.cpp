/*
 * Sets real modes on a temporary settings file and its folder, then compares the notes that
 * result. The first test calls settingsFileExposure directly with pairs of modes; the second goes
 * through SettingsCheck, to show that a note reaches the output without failing the check.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fill/SettingsCheck.h"
#include "osutils/FilePermissions.h"
#include "tests/support/WorkingDirectory.h"

// --check's notes on who else may change or read the settings file, from the file's and its
// folder's modes.

namespace codbarras::testing {
namespace {

namespace fs = std::filesystem;
using enum fs::perms;

TEST(FilePermissions, NamesWhoElseMayChangeOrReadTheSettings) {
    struct Case {
        fs::perms file;
        fs::perms folder;
        // In the order expected: who can change the file comes before who can read it.
        std::vector<std::string> notes;
    };
    const fs::perms privateFolder = owner_all;
    // Reading by the group draws no note, but reading by every user does, because the file holds
    // the password. For the folder, write permission is what counts: read and search for everyone
    // pass silently in the second row.
    const Case cases[] = {
        {owner_read | owner_write, privateFolder, {}},
        {owner_read, owner_all | group_read | group_exec | others_read | others_exec, {}},
        {owner_read | owner_write | group_read, privateFolder, {}},
        {owner_read | owner_write | others_read,
         privateFolder,
         {"quintrel.txt, which holds the password, can be read by every user (chmod o-r "
          "quintrel.txt)."}},
        {owner_read | owner_write | group_write,
         privateFolder,
         {"quintrel.txt can be changed by its group (chmod go-w quintrel.txt)."}},
        {owner_read | owner_write | group_read | group_write | others_read | others_write,
         privateFolder,
         {"quintrel.txt can be changed by its group and every other user (chmod go-w "
          "quintrel.txt).",
          "quintrel.txt, which holds the password, can be read by every user (chmod o-r "
          "quintrel.txt)."}},
        {owner_read | owner_write,
         owner_all | others_all,
         {"its folder lets every other user put files there or replace quintrel.txt (chmod "
          "go-w on the folder)."}},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so no modes carry over from the one before.
        WorkingDirectory directory;
        directory.writeSettings("loja\n");
        // The modes are set after the file is written, since one row leaves its owner with read
        // permission alone.
        fs::permissions(directory.settingsPath(), c.file);
        fs::permissions(directory.path(), c.folder);
        // Prints the file's mode in decimal: owner read and write, octal 600, shows as 384.
        SCOPED_TRACE(static_cast<int>(c.file));
        EXPECT_EQ(settingsFileExposure(directory.settingsPath()), c.notes);
    }
}

// A note, not a problem: the check still passes.
TEST(FilePermissions, TheCheckNamesItAndStillPasses) {
    WorkingDirectory directory;
    directory.writeSettings("loja\r\n192.168.0.10\r\ncaixa\r\ns3cr3t\r\n");
    fs::permissions(directory.settingsPath(), owner_read | owner_write | others_read);
    std::ostringstream out;
    SettingsCheck check(out);
    EXPECT_TRUE(check.checkFile());
    EXPECT_TRUE(check.passed());
    // Searching back from position 0 can match only at the start, so this pins the note directly
    // under the path and leaves the rest of the output open.
    EXPECT_EQ(out.str().rfind("Settings file: " + directory.settingsPath().string() +
                                  "\n    note: quintrel.txt, which holds the password, can be "
                                  "read by every user (chmod o-r quintrel.txt).\n",
                              0),
              0u)
        << out.str();
}

}  // namespace
}  // namespace codbarras::testing
