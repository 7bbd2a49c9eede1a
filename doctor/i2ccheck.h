#ifndef I2CCHECK_H
#define I2CCHECK_H

struct Examination;

// I2C bus 1, which the display programs open: that it is the bus of the
// header's GPIO 2 and 3, that i2c-dev gives it a node this login may open,
// and that the display module's chips answer where the programs look.
void checkI2c(Examination *examination);

#endif // I2CCHECK_H
