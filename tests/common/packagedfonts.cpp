/*
 * Points fontconfig at the configuration file whose path is compiled in.
 */
#include "packagedfonts.h"

#include <QByteArray>
#include <QtGlobal>

void usePackagedFonts()
{
    qputenv("FONTCONFIG_FILE", QByteArray(PACKAGED_FONTS_CONF));
}
