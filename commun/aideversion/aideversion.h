#ifndef AIDEVERSION_H
#define AIDEVERSION_H

// --help and --version for the programs and tools of the package.
//
// Only a command line made of that one option is answered: the programs take
// no arguments of their own, and one started with anything else, or with
// nothing, does exactly what it did before. The answer goes to standard output
// before any device, port or window is opened; the caller then ends with status 0.

// With "--help" as the only argument, prints `usage`; with "--version", prints
// "PROGRAMME (atelier) VERSION". Returns true when it answered.
bool repondreAideVersion(int argc, char *argv[], const char *programme, const char *usage);

// Only the --version half, for a tool whose usage its own parser prints.
bool repondreVersion(int argc, char *argv[], const char *programme);

// For the tools: reports a command-line word that is no option of theirs, or an
// option left without its value, on standard error, then `usage`, and returns
// 2, the status the tool then ends with.
int optionInconnue(const char *programme, const char *option, const char *usage);

// The package's version, as "MAJOR.MINOR.PATCH".
const char *versionAtelier();

#endif // AIDEVERSION_H
