#include "policesetroites.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

QStringList policesEtroites()
{
    return { QStringLiteral("PT Sans Narrow"), QStringLiteral("Nimbus Sans Narrow") };
}

void remplacerPoliceCondensee()
{
    const QString condensee = QStringLiteral("Ubuntu Condensed");
    // Substitutes are tried after the family itself, and only once: a second
    // call must not add them twice.
    if (QFont::substitutes(condensee).isEmpty())
        QFont::insertSubstitutions(condensee, policesEtroites());
}

void prendrePoliceEtroite()
{
    const QStringList installees = QFontDatabase().families();
    for (const QString &famille : policesEtroites()) {
        if (installees.contains(famille)) {
            QFont police = QGuiApplication::font();
            police.setFamily(famille);
            QGuiApplication::setFont(police);
            return;
        }
    }
}
