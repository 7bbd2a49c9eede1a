#ifndef ACCESSCHECK_H
#define ACCESSCHECK_H

#include <QString>

struct Examination;
struct Node;

// Whether this login may open a device node for reading and writing, by its
// owner, group and mode against the login's groups as they are now. A group
// that /etc/group gives the user since the login started does not count until
// the next login, and the fix says so.
void checkAccess(Examination *examination, const QString &path, const Node &node,
    const QString &usualGroup, const char *section);

#endif // ACCESSCHECK_H
