#ifndef LIGNECONSOLE_H
#define LIGNECONSOLE_H

#include <sys/types.h>

// Whether a serial line is the system console.
//
// relevex, sondeat and guetteur write XBee frames on /dev/ttyS0. On a PC that
// device is often the system console, and on a Raspberry Pi it is the login
// console as long as console=serial0 stays on the kernel's command line: the
// frames would land on the console. The three programs call
// refuserLigneConsole() before they use the line. The check lives here, once,
// so that the three refuse exactly the same lines with the same words.

// The console devices the kernel lists, in the format of /proc/consoles: one
// console a line, its device numbers "MAJOR:MINOR" as the last field (a
// console without a device has none). /dev/console (5:1) always counts as
// one. A list that cannot be read names no console.
bool estConsole(dev_t peripherique, const char *listeConsoles);

// Compares the numbers of the device at `chemin` (the link followed) with
// those of the consoles in `listeConsoles`, without opening it: nothing is
// written and no line setting or modem line changes. When it is a console, prints one line on
// standard error that names `programme` and the fix, and returns true: the program then ends with
// status 1. A path that is not a character device is not refused here: the program's own open
// reports it as before.
bool refuserLigneConsole(
    const char *chemin, const char *programme, const char *listeConsoles = "/proc/consoles");

// Whether the serial line is a terminal at all. A /dev/ttyS0 that is a regular
// file (left by a copy, or by a program run where the device was missing)
// would be overwritten with frames, and another device written to. When
// `chemin` is there but is no terminal, prints one line on standard error that
// names `programme`, what the path is and the fix, and returns true: the
// program then ends with status 1, having written nothing. A path that does
// not exist is not refused here: the program's own open reports it.
bool refuserLigneNonTerminal(const char *chemin, const char *programme);

#endif // LIGNECONSOLE_H
