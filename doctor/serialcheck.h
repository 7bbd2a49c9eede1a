#ifndef SERIALCHECK_H
#define SERIALCHECK_H

struct Examination;

// The serial line the programs open, /dev/ttyS0: that it is the UART of the
// header's GPIO 14 and 15, that neither the kernel's console nor a login
// prompt is on it, that this login may open it, and the firmware settings
// that move the UART or change its clock. The line is never opened: its node
// is stat'ed and /sys and /proc say the rest.
void checkSerial(Examination *examination);

#endif // SERIALCHECK_H
