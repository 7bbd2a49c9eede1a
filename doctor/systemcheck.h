#ifndef SYSTEMCHECK_H
#define SYSTEMCHECK_H

struct Examination;

// The board and the system: the model, which system it runs, whether the
// package's programs can run on its processor and its kernel.
void checkBoard(Examination *examination);
void checkSystem(Examination *examination);

#endif // SYSTEMCHECK_H
