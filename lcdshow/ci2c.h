#ifndef CI2C_H
#define CI2C_H

// One slave device on an I2C bus, reached through the Linux i2c-dev interface.
// The first failed open, bind or write of the program is reported in one line
// on standard error (device file, address, reason); later ones add nothing.
class Ci2c {
public:
    // bus: the character that ends the device file name ('1' for /dev/i2c-1).
    Ci2c(char bus, int address);
    ~Ci2c();

    Ci2c(const Ci2c &) = delete;
    Ci2c &operator=(const Ci2c &) = delete;

    // One write transaction to the slave. 0 when every byte went out, -1 otherwise.
    int writeToI2C(unsigned char *data, int length);
    // One read from the slave: the byte count, or -1.
    int readFromI2C(unsigned char *buffer, int length);

private:
    int slaveAddress;
    int descriptor;
    char devicePath[11]; // "/dev/i2c-" and the bus character
};

#endif // CI2C_H
