#ifndef POLICESETROITES_H
#define POLICESETROITES_H

#include <QStringList>

// Narrow faces for the two windows whose texts were laid out for narrow letters.
//
// salutfen's form asks for Ubuntu Condensed at 50 points, which Debian does
// not carry: the face fontconfig gives instead (DejaVu Sans) is far too wide,
// and the label shows "Hello Wo". parloir's status label, in the default face,
// cuts its second line the same way. The forms keep their fonts; the programs
// themselves tell Qt which installed faces to take, so that the windows show
// their whole texts however they are started (from a build tree, the demo, a
// service), with no font setup outside the process.

// The narrow faces, best first: PT Sans Narrow (fonts-paratype), then Nimbus
// Sans Narrow (fonts-urw-base35).
QStringList policesEtroites();

// salutfen: where a widget asks for Ubuntu Condensed and none is installed, Qt
// takes the first narrow face that is. An installed Ubuntu Condensed still wins.
void remplacerPoliceCondensee();

// parloir: the application's default face becomes the first installed narrow
// face, at the default size; without any, the default stays. Called once the
// application object exists.
void prendrePoliceEtroite();

#endif // POLICESETROITES_H
