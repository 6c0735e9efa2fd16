#include "app/ApplicationTitle.h"

#include <QCoreApplication>

namespace codbarras {

QString applicationTitleFor(const QString& programFilePath) {
    QString name = programFilePath.mid(programFilePath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype firstDot = name.indexOf(QLatin1Char('.'));
    if (firstDot >= 0) {
        name.truncate(firstDot);
    }
    if (name.isEmpty()) {
        return name;
    }
    return name.left(1) + name.mid(1).toLower();
}

QString applicationTitle() {
    static const QString title = applicationTitleFor(QCoreApplication::applicationFilePath());
    return title;
}

}  // namespace codbarras
