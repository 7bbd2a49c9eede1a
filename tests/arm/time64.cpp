// The whole project is built with 64-bit time and file offsets, 32-bit ARM
// included (the toolchain files set _TIME_BITS and _FILE_OFFSET_BITS): this
// file stops the build where they do not hold. What the programs make of a
// date past 2038 is tested on the programs themselves (tst_relevex_y2038).
#include <ctime>
#include <sys/types.h>

static_assert(sizeof(time_t) == 8, "time_t must be 64 bits");
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits");
