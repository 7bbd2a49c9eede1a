#ifndef PACKAGEDFONTS_H
#define PACKAGEDFONTS_H

// Makes this process see the fonts as the atelier package sets them up: the
// system's fontconfig setup plus the package's own rules (packaging/fonts),
// which a build tree has not installed. Called before the application object
// exists, as fontconfig reads its setup once.
void usePackagedFonts();

#endif // PACKAGEDFONTS_H
