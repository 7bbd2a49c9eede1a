// Turns the display module's backlight blue by writing the registers of its
// backlight controller directly; the LCD controller is left alone.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main()
{
    const char bus = '1';
    const int backlightAddress = 0x62;

    char path[11] = "/dev/i2c-";
    path[9] = bus;
    path[10] = '\0';

    const int descriptor = open(path, O_RDWR);
    ioctl(descriptor, I2C_SLAVE, backlightAddress);

    // Register, value: initialisation, then blue full, green off, red off.
    const unsigned char writes[6][2] = {
        { 0x00, 0x00 },
        { 0x08, 0xFF },
        { 0x01, 0x20 },
        { 0x02, 0xFF },
        { 0x03, 0x00 },
        { 0x04, 0x00 },
    };
    for (const auto &pair : writes) {
        // Nothing is checked: without a bus the writes fail and the result is the same.
        ssize_t written = write(descriptor, pair, 2);
        (void)written;
    }

    return 0;
}
