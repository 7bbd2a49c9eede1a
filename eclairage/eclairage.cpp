// Turns the display module's backlight blue by writing the registers of its
// backlight controller directly; the LCD controller is left alone.
#include "aideversion.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The first failed step ends the program: one line saying which step, on which
// device and address, and why.
[[noreturn]] void fail(const char *step, const char *path, int address, int error)
{
    std::fprintf(stderr, "Erreur : impossible %s `%s' (adresse 0x%02x) : %s\n", step, path, address,
        std::strerror(error));
    std::exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    const char usage[]
        = "Usage : eclairage [--help | --version]\n"
          "Met en bleu le rétroéclairage de l'afficheur (bus I2C 1, adresse 0x62), puis\n"
          "s'arrête. Sur un PC : benchrun --lcd -- eclairage.\n";
    // Alone on the command line, before any device, port or window.
    if (repondreAideVersion(argc, argv, "eclairage", usage))
        return 0;
    const char bus = '1';
    const int backlightAddress = 0x62;

    char path[11] = "/dev/i2c-";
    path[9] = bus;
    path[10] = '\0';

    const int descriptor = open(path, O_RDWR);
    if (descriptor < 0)
        fail("d'ouvrir", path, backlightAddress, errno);
    if (ioctl(descriptor, I2C_SLAVE, backlightAddress) < 0)
        fail("de lier", path, backlightAddress, errno);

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
        // A chip that does not answer fails the write (ENXIO); a short write is
        // a failure too, as the register would not be set.
        const ssize_t written = write(descriptor, pair, 2);
        if (written != 2)
            fail("d'écrire sur", path, backlightAddress, written < 0 ? errno : EIO);
    }

    return 0;
}
