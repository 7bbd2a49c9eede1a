#ifndef DEMARRAGECALME_H
#define DEMARRAGECALME_H

// Called by the window programs (parloir, ebauche, salutfen) first thing in
// main(), before the application object exists, so that a normal start prints
// nothing a user would have to learn to ignore:
//
// - without XDG_RUNTIME_DIR (a service, a root shell, ssh without a session),
//   Qt warns and falls back to <temp>/runtime-<user>. That folder is made here
//   the way Qt wants it (owned by the user, mode 0700) and named in the
//   variable, for this process only. When it exists in another shape, nothing
//   is set and Qt's own warning says why.
// - the offscreen platform, on which the service and the tests run the
//   windows, has no window manager to pass size hints to and says so on every
//   window shown. Only that one notice is dropped; every other message goes to
//   the handler that was in place.
void preparerDemarrageCalme();

#endif // DEMARRAGECALME_H
