/*
 * Applies the shared title rule to Qt strings and keeps this process's own title.
 */
#include "app/ApplicationTitle.h"

#include <QCoreApplication>

#include "fill/ShellText.h"

namespace codbarras {

QString applicationTitleFor(const QString& programFilePath) {
    return QString::fromStdU16String(codbarras::applicationTitleFor(
        programFilePath.toStdU16String(), u"/", [](std::u16string_view rest) {
            return QString::fromUtf16(rest.data(), static_cast<qsizetype>(rest.size()))
                .toLower()
                .toStdU16String();
        }));
}

QString applicationTitle() {
    // Worked out on the first call and kept, so the application object must exist by then.
    static const QString title = applicationTitleFor(QCoreApplication::applicationFilePath());
    return title;
}

}  // namespace codbarras
