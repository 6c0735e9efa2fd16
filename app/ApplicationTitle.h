#pragma once

#include <QString>

namespace codbarras {

// The title rule: the program file's name without its directory, cut before its first ".",
// every character after the first in lower case ("BARCODES.EXE" gives "Barcodes").
QString applicationTitleFor(const QString& programFilePath);

// This process's title, fixed from its own program file: the caption of every message box.
QString applicationTitle();

}  // namespace codbarras
