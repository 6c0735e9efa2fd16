/*
 * Turns the permission bits of the settings file and of its folder into readable notes, each
 * naming the chmod that removes the exposure; a path that stat() cannot examine adds no note.
 */
#include "osutils/FilePermissions.h"

#include <sys/stat.h>

namespace codbarras {

std::vector<std::string> settingsFileExposure(const std::filesystem::path& file) {
    std::vector<std::string> notes;
    // Call it only with a group or others write bit set, since the last branch assumes others:
    // 0664 gives "its group", 0666 gives both.
    const auto writers = [](mode_t mode) {
        const bool group = (mode & S_IWGRP) != 0;
        const bool others = (mode & S_IWOTH) != 0;
        return group && others ? "its group and every other user"
               : group         ? "its group"
                               : "every other user";
    };
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0) {
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            notes.push_back(std::string("quintrel.txt can be changed by ") +
                            writers(status.st_mode) + " (chmod go-w quintrel.txt).");
        }
        if ((status.st_mode & S_IROTH) != 0) {
            notes.push_back(
                "quintrel.txt, which holds the password, can be read by every user "
                "(chmod o-r quintrel.txt).");
        }
    }
    // A bare file name has an empty parent path, which stat() would reject, so the current
    // directory is examined instead.
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    if (::stat(folder.c_str(), &status) == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        notes.push_back(std::string("its folder lets ") + writers(status.st_mode) +
                        " put files there or replace quintrel.txt (chmod go-w on the folder).");
    }
    return notes;
}

}  // namespace codbarras
