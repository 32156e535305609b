/*
 * Installs Qt's own Japanese translation catalogue into the application, whatever the system
 * locale.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace qm {

bool QtTranslations::install(QCoreApplication* app)
{
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    // Parented to the application so the translator lives as long as it does; release() hands
    // ownership over.
    translator->setParent(app);
    return QCoreApplication::installTranslator(translator.release());
}

} // namespace qm
