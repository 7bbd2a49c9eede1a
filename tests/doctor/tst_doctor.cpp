/*
 * Each row of examines() builds a healthy board in a temporary tree, lays at most one named fault
 * over it, and runs the doctor on that tree with a login made up by the test. The report must
 * contain the listed lines and exactly the listed failures. Other tests limit the run to some
 * parts, judge made-up answers of the display without a bus, and compare the section names with
 * the guide's headings. The board and fault names in the rows are the keys that makeBoard() and
 * makeFault() compare, so both sides must be spelled alike.
 */
#include "displayprobe.h"
#include "doctor.h"
#include "faketree.h"
#include "guidesections.h"
#include "report.h"
#include "systemview.h"

#include <QtTest>

// The doctor's checks in process, on trees of the test's: one healthy tree
// for each board and system, and the faults that the guide warns of, each
// made on one of them. The login is the test's own too (user pi, uid 1000).
class tst_Doctor : public QObject {
    Q_OBJECT

private slots:
    void examines_data();
    void examines();
    void limitsTheRun_data();
    void limitsTheRun();
    void judgesTheDisplay_data();
    void judgesTheDisplay();
    void guideHasEverySection();
};

namespace {

// These two numbers must agree with the dialout and i2c entries that common() writes to
// /etc/group; the nodes and the login's groups are built from them.
constexpr unsigned dialout = 20;
constexpr unsigned i2cGroup = 998;

const QByteArray tcpHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                             "retrnsmt   uid  timeout inode\n";

QByteArray listener(const QString &inode)
{
    // One socket in the kernel's table: C6C5 is the port in hexadecimal, 12*4096 + 6*256 + 197 =
    // 50885, and state 0A means listening. The inode is what ties the line to the process that
    // holds the socket.
    return "   0: 00000000:C6C5 00000000:0000 0A 00000000:00000000 00:00000000 00000000   999 "
           "       0 "
        + inode.toUtf8() + " 1 0000000000000000 100 0 0 10 0\n";
}

// What every board has: the groups, the kernel's page size, a console on the
// screen, the display's bus and the relay's service, enabled and listening.
void common(FakeTree *tree)
{
    // The login is a member of both groups here; the row's dialoutNow says separately whether the
    // running login has dialout.
    tree->write("/etc/group", "root:x:0:\ndialout:x:20:pi\ni2c:x:998:pi\npi:x:1000:\n");
    tree->write("/proc/self/smaps", "KernelPageSize:        4 kB\n");
    // The only console is 4:1, the screen, which differs from the line's 4:64.
    tree->write("/proc/consoles", "tty1                 -WU (EC p  )    4:1\n");
    tree->device("/dev/ttyS0", 4, 64, 0660, 0, dialout);
    tree->write("/sys/bus/i2c/devices/i2c-1/name", "bcm2835 (i2c@7e804000)\n");
    tree->write("/sys/class/i2c-dev/i2c-1/dev", "89:1\n");
    tree->device("/dev/i2c-1", 89, 1, 0660, 0, i2cGroup);
    tree->write("/usr/lib/systemd/system/parloir.service", "[Service]\n");
    tree->link("/etc/systemd/system/multi-user.target.wants/parloir.service",
        "/usr/lib/systemd/system/parloir.service");
    // The process holds socket 5555, the inode of the listening line written to tcp6 below. The
    // two must stay equal, or the port's holder could not be found.
    tree->process(412, "parloir", { "/usr/bin/parloir" }, "5555");
    tree->write("/proc/net/tcp", tcpHeader);
    tree->write("/proc/net/tcp6", tcpHeader + listener("5555"));
}

void package(FakeTree *tree, const QByteArray &architecture)
{
    // Another package comes first, with an architecture of its own, so the doctor has to read the
    // paragraph of atelier and not the first one. Calling this again replaces the whole file,
    // which is how a fault changes the architecture.
    tree->write("/var/lib/dpkg/status",
        "Package: adduser\nStatus: install ok installed\nArchitecture: all\n\n"
        "Package: atelier\nStatus: install ok installed\nArchitecture: "
            + architecture + "\nVersion: 1.0.0+deb12\n");
}

void raspberryPiOs(FakeTree *tree, const QByteArray &model, const QByteArray &config)
{
    // Strings of the device tree end with a NUL, which the reader has to drop: the expected model
    // lines show none.
    tree->write("/proc/device-tree/model", model + '\0');
    tree->write("/etc/rpi-issue", "Raspberry Pi reference 2024-11-19\n");
    tree->write("/boot/firmware/config.txt", "# comment\n" + config);
    tree->write("/proc/cmdline",
        "console=tty1 root=PARTUUID=1234-02 rootfstype=ext4 fsck.repair=yes rootwait\n");
}

// Debian's own image, once the guide's settings are made.
void debianImage(FakeTree *tree, const QByteArray &model, const QByteArray &settings)
{
    tree->write("/proc/device-tree/model", model + '\0');
    // The commented-out CONSOLES line stands before the active one, so a reader that ignored the
    // '#' would find "auto" instead of "tty0".
    tree->write("/etc/default/raspi-firmware",
        "# Consoles to use for "
        "logging.\n#CONSOLES=\"auto\"\nCONSOLES=\"tty0\"\n#GPU_FREQ=\"auto\"\n"
            + settings);
    // The same word is in /proc/cmdline below: this file is the setting, the command line is what
    // the running kernel was started with.
    tree->write("/etc/default/raspi-extra-cmdline", "8250.nr_uarts=1\n");
    // core_freq=360 appears only when GPU_FREQ=360 is among the settings, as if the firmware file
    // had already been regenerated from them.
    tree->write("/boot/firmware/config.txt",
        "# Do not modify this file!\narm_64bit=1\n"
            + QByteArray(settings.contains("GPU_FREQ=360") ? "core_freq=360\n" : "")
            + "enable_uart=1\nupstream_kernel=1\n");
    tree->write("/proc/cmdline",
        "console=tty0 root=LABEL=RASPIROOT rw fsck.repair=yes net.ifnames=0 rootwait "
        "8250.nr_uarts=1\n");
    // There is no "model name" line here, unlike on the 32-bit boards; the expected architecture
    // line for the Pi 4 names the board in its place.
    tree->write("/proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 38.40\nCPU architecture: 8\n");
    package(tree, "arm64");
}

void makeBoard(FakeTree *tree, const QString &board)
{
    // The common files come first, because the branches below overwrite, replace or remove some of
    // them.
    common(tree);
    if (board == QLatin1String("Pi 3")) {
        raspberryPiOs(
            tree, "Raspberry Pi 3 Model B Rev 1.2", "enable_uart=1\ndtparam=i2c_arm=on\n");
        tree->write("/proc/cpuinfo", "processor\t: 0\nmodel name\t: ARMv7 Processor rev 4 (v7l)\n");
        package(tree, "armhf");
        // Both UARTs are present, and only the device behind each tty tells them apart: ttyS0 is
        // 3f215040.serial, the one expected on the header.
        tree->tty("ttyS0", "4:64", "devices/platform/soc/3f215040.serial");
        tree->tty("ttyAMA0", "204:64", "devices/platform/soc/3f201000.serial");
    } else if (board == QLatin1String("Pi 3, Debian")
        || board == QLatin1String("Zero 2 W, Debian")) {
        // The two boards share everything but the model's name. The empty settings leave GPU_FREQ
        // unset, which is no failure on them, as that check applies only to a Pi 4.
        debianImage(tree,
            board.startsWith(QLatin1String("Pi 3")) ? "Raspberry Pi 3 Model B"
                                                    : "Raspberry Pi Zero 2 W",
            {});
        tree->tty("ttyS0", "4:64", "devices/platform/soc/3f215040.serial");
    } else if (board == QLatin1String("Pi 4, Debian")) {
        debianImage(tree, "Raspberry Pi 4 Model B", "GPU_FREQ=360\n");
        tree->tty("ttyS0", "4:64", "devices/platform/soc/fe215040.serial");
    } else if (board == QLatin1String("Pi 5")) {
        raspberryPiOs(
            tree, "Raspberry Pi 5 Model B Rev 1.0", "dtparam=uart0=on\ndtparam=i2c_arm=on\n");
        // Replaces the command line from raspberryPiOs(). Its ttyAMA10 is a console on another
        // UART than the header's ttyAMA0, so the command line check must still hold.
        tree->write("/proc/cmdline",
            "console=ttyAMA10,115200 console=tty1 root=PARTUUID=1234-02 rootwait\n");
        tree->write("/proc/self/smaps", "KernelPageSize:       16 kB\n");
        package(tree, "arm64");
        // Takes the place of the node that common() made under this name; the numbers and access
        // rights then come from ttyAMA0.
        tree->link("/dev/ttyS0", "ttyAMA0");
        tree->device("/dev/ttyAMA0", 204, 64, 0660, 0, dialout);
        tree->tty("ttyAMA0", "204:64", "devices/platform/axi/1000120000.pcie/1f00030000.serial");
        tree->tty("ttyAMA10", "204:74", "devices/platform/soc/107d001000.serial");
        // This name has no "i2c@..." address to recognise the header's bus by, so the report only
        // notes that the node exists.
        tree->write("/sys/bus/i2c/devices/i2c-1/name", "Synopsys DesignWare I2C adapter\n");
    } else if (board == QLatin1String("Zero W")) {
        // No package is recorded for this board; the row about the wrong package adds it as its
        // fault.
        raspberryPiOs(tree, "Raspberry Pi Zero W Rev 1.1", "enable_uart=1\ndtparam=i2c_arm=on\n");
        tree->write("/proc/cpuinfo",
            "processor\t: 0\nmodel name\t: ARMv6-compatible processor rev 7 (v6l)\n");
        tree->tty("ttyS0", "4:64", "devices/platform/soc/20215040.serial");
    } else if (board == QLatin1String("Pi 1")) {
        raspberryPiOs(tree, "Raspberry Pi Model B Rev 2", "dtparam=i2c_arm=on\n");
        tree->write("/proc/cpuinfo",
            "processor\t: 0\nmodel name\t: ARMv6-compatible processor rev 7 (v6l)\n");
        // As on the Pi 5, ttyS0 is only a link here, and the fault "no udev link" takes it away
        // while ttyAMA0 stays.
        tree->link("/dev/ttyS0", "ttyAMA0");
        tree->device("/dev/ttyAMA0", 204, 64, 0660, 0, dialout);
        tree->tty("ttyAMA0", "204:64", "devices/platform/soc/20201000.serial");
    } else if (board == QLatin1String("no Pi")) {
        // No model file is written in this branch, and that absence is what makes the tree a PC.
        tree->write("/proc/cmdline", "BOOT_IMAGE=/vmlinuz root=/dev/sda1 ro quiet\n");
        tree->write("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i5\n");
        tree->tty("ttyS0", "4:64", "devices/pnp0/00:01");
        tree->remove("/dev/i2c-1");
        // Takes away the I2C bus and the i2c-dev class, but the tty entries too, so ttyS0 has to
        // be written after it.
        tree->remove("/sys");
        tree->tty("ttyS0", "4:64", "devices/pnp0/00:01");
        tree->remove("/usr/lib/systemd");
        tree->remove("/etc/systemd");
        tree->remove("/proc/412");
        // A table with only its header: nothing listens, so the port is free.
        tree->write("/proc/net/tcp6", tcpHeader);
    }
}

void makeFault(FakeTree *tree, const QString &fault)
{
    if (fault == QLatin1String("stock Debian image")) {
        // The only CONSOLES line is commented out, which the doctor must report as the default,
        // "auto".
        tree->write("/etc/default/raspi-firmware", "#CONSOLES=\"auto\"\n");
        tree->remove("/etc/default/raspi-extra-cmdline");
        tree->write("/proc/cmdline",
            "console=tty0 console=ttyS1,115200 root=LABEL=RASPIROOT rw fsck.repair=yes "
            "net.ifnames=0 rootwait\n");
        // The second console is 4:65, ttyS1. /dev/ttyS0 keeps 4:64, so the check of the line as a
        // console still passes, while those of the command line and the login prompt fail.
        tree->write("/proc/consoles",
            "tty0                 -WU (E  p  )    4:1\nttyS1                -W- (EC p a)    "
            "4:65\n");
        // The two links swap roles: ttyS0 becomes a port with no hardware behind it, and the
        // header's UART turns up as ttyS1.
        tree->tty("ttyS0", "4:64", "devices/platform/serial8250");
        tree->tty("ttyS1", "4:65", "devices/platform/soc/3f215040.serial");
        tree->process(700, "agetty",
            { "/sbin/agetty", "-o", "-p -- \\u", "--keep-baud", "115200,57600,38400,9600", "ttyS1",
                "vt220" });
    } else if (fault == QLatin1String("console on the line")) {
        // The console is named by the alias serial0, not ttyS0; the doctor must still see it as
        // the line, and quotes the word as written.
        tree->write("/proc/cmdline",
            "console=serial0,115200 console=tty1 root=PARTUUID=1234-02 rootwait\n");
        // Appended, so the screen's console stays listed: the doctor must look past the first
        // entry and match 4:64.
        tree->append("/proc/consoles", "ttyS0                -W- (EC p a)    4:64\n");
        tree->process(700, "agetty",
            { "/sbin/agetty", "-o", "-p -- \\u", "--keep-baud", "115200", "ttyS0", "vt220" });
        // The link's presence stands for an enabled unit; its target does not exist in the tree.
        tree->link("/etc/systemd/system/getty.target.wants/serial-getty@ttyS0.service",
            "/lib/systemd/system/serial-getty@.service");
    } else if (fault == QLatin1String("not in dialout")) {
        // Only the group file changes. The row also leaves dialout out of the login's groups, so
        // that both agree.
        tree->write("/etc/group", "root:x:0:\ndialout:x:20:\ni2c:x:998:pi\npi:x:1000:\n");
    } else if (fault == QLatin1String("Bluetooth overlay")) {
        tree->append("/boot/firmware/config.txt", "dtoverlay=disable-bt\n");
    } else if (fault == QLatin1String("GPU clock unset")) {
        // core_freq=360 stays in config.txt: the missing setting alone must fail the check.
        tree->write("/etc/default/raspi-firmware", "CONSOLES=\"tty0\"\n#GPU_FREQ=\"auto\"\n");
    } else if (fault == QLatin1String("GPU clock not written yet")) {
        // The reverse case: GPU_FREQ is still set, but config.txt does not carry it yet.
        tree->write("/boot/firmware/config.txt", "arm_64bit=1\nenable_uart=1\n");
    } else if (fault == QLatin1String("armhf package")) {
        package(tree, "armhf");
    } else if (fault == QLatin1String("no udev link")) {
        // Only the link goes; ttyAMA0 and its entry in /sys stay, so the report can name where the
        // header's UART is.
        tree->remove("/dev/ttyS0");
    } else if (fault == QLatin1String("i2c-dev not loaded")) {
        // The bus itself stays under /sys/bus/i2c, so the doctor can still say that it is i2c-1
        // and has no node. That makes two failures, the driver and the node.
        tree->remove("/sys/class/i2c-dev");
        tree->remove("/dev/i2c-1");
    } else if (fault == QLatin1String("I2C off")) {
        // Here i2c-dev stays loaded and the bus is gone, which leaves one failure.
        tree->remove("/sys/bus/i2c/devices/i2c-1");
        tree->remove("/dev/i2c-1");
    } else if (fault == QLatin1String("header bus numbered 2")) {
        // i2c-1 now carries another controller's address, and the header's address moves to i2c-2.
        // /dev/i2c-1 still exists, so only the address shows the mix-up.
        tree->write("/sys/bus/i2c/devices/i2c-1/name", "bcm2835 (i2c@7e205000)\n");
        tree->write("/sys/bus/i2c/devices/i2c-2/name", "bcm2835 (i2c@7e804000)\n");
    } else if (fault == QLatin1String("port taken")) {
        tree->remove("/proc/412");
        // With the service no longer enabled, its check becomes n/a; the port is then the only
        // failure.
        tree->remove("/etc/systemd/system/multi-user.target.wants/parloir.service");
        tree->process(900, "nc", { "nc", "-l", "-p", "50885" }, "7777");
        // The holder listens over IPv4 this time, and the IPv6 table is emptied, so this row also
        // shows that both tables are read.
        tree->write("/proc/net/tcp", tcpHeader + listener("7777"));
        tree->write("/proc/net/tcp6", tcpHeader);
    } else if (fault == QLatin1String("port held out of sight")) {
        // The socket 5555 stays in tcp6 while no process in the tree holds it, as when another
        // user's process cannot be looked into.
        tree->remove("/proc/412");
        tree->remove("/etc/systemd/system/multi-user.target.wants/parloir.service");
    } else if (fault == QLatin1String("relay not running")) {
        tree->remove("/proc/412");
        // The service's link is left in place: it is enabled, nothing runs, and the port is free.
        tree->write("/proc/net/tcp6", tcpHeader);
    } else if (fault == QLatin1String("ports of the serial core")) {
        // Kernels since 6.5 put a port device of the serial core between the
        // UART and its tty: "<controller>:<controller id>.<port id>".
        tree->tty("ttyS0", "4:64",
            "devices/platform/soc/3f215040.serial/3f215040.serial:0/3f215040.serial:0.0");
    } else if (fault == QLatin1String("ports of the serial core, stock image")) {
        // The stock image's fault is made first and then has its two tty links replaced by the
        // longer paths; in the other order it would overwrite them.
        makeFault(tree, QStringLiteral("stock Debian image"));
        tree->tty("ttyS0", "4:64", "devices/platform/serial8250/serial8250:0/serial8250:0.0");
        tree->tty("ttyS1", "4:65",
            "devices/platform/soc/3f215040.serial/3f215040.serial:0/3f215040.serial:0.0");
    } else if (fault == QLatin1String("relay installed by a build")) {
        // cmake --install on the board, with its default prefix /usr/local.
        tree->remove("/usr/lib/systemd");
        // The process of common() still runs while its service is not enabled, which must not
        // count as a failure.
        tree->write("/usr/local/lib/systemd/system/parloir.service", "[Service]\n");
        tree->remove("/etc/systemd/system/multi-user.target.wants/parloir.service");
    } else if (fault == QLatin1String("node left to root")) {
        // The group is root and has no rights in mode 600, so membership of dialout cannot help
        // and the fix has to be another one.
        tree->device("/dev/ttyS0", 4, 64, 0600, 0, 0);
    } else if (fault == QLatin1String("console of a PC")) {
        // Only the list of consoles changes, not the command line, and no getty is added.
        tree->append("/proc/consoles", "ttyS0                -W- (EC p a)    4:64\n");
    } else {
        // A healthy row has an empty fault and passes here; a misspelt fault fails the test
        // instead of leaving the tree healthy unnoticed.
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
}

QStringList failLines(const QStringList &lines)
{
    QStringList fails;
    for (const QString &line : lines) {
        // The two spaces on each side of the word are part of the report's layout. The same filter
        // is applied to the expected and the printed lines, so a row that forgets a failure does
        // not pass.
        if (line.startsWith(QLatin1String("  FAIL  ")))
            fails << line;
    }
    return fails;
}

} // namespace

void tst_Doctor::examines_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("dialoutNow"); // the login has the group dialout now
    QTest::addColumn<QStringList>("lines"); // each must be printed, and no other FAIL line

    // %1 is the UART's device name, which differs from board to board: 3f215040 on a Pi 3,
    // fe215040 on a Pi 4, 20215040 on a Zero W.
    const QString ttyS0Header
        = QStringLiteral("  ok    /dev/ttyS0: ttyS0 is the header's UART (the mini UART, %1)");
    const QString bus = QStringLiteral(
        "  ok    /dev/i2c-1: the header's bus (i2c@7e804000) (bcm2835 (i2c@7e804000))");
    const QString relay = QStringLiteral("  ok    port 50885: parloir listens on it");
    const QString allHold = QStringLiteral("All checks hold.");
    const QString debianSerial = QStringLiteral(
        "        see: raspberry-pi.md, \"The serial line on Debian's own images\"");

    // The most detailed row: it lists the n/a lines as well. Later rows name what is particular to
    // their board, and their other ok, note and n/a lines go unchecked.
    QTest::newRow("Pi 3, Raspberry Pi OS")
        << "Pi 3" << QString() << true
        << QStringList { "  note  model: Raspberry Pi 3 Model B Rev 1.2 (Pi 3)",
               "  note  system: Raspberry Pi OS",
               "  ok    architecture: the atelier package is built for armhf (ARMv7 Processor rev "
               "4 (v7l))",
               "  ok    page size: 4 kB pages", ttyS0Header.arg("3f215040.serial"),
               "  ok    console: /dev/ttyS0 is no console of the kernel (/proc/consoles)",
               "  ok    command line: no console= on the line (/proc/cmdline)",
               "  n/a   CONSOLES: only on Debian's images",
               "  ok    login prompt: no getty on the line",
               "  ok    access: pi may open /dev/ttyS0 (group dialout, mode 660)",
               "  ok    Bluetooth overlays: none in /boot/firmware/config.txt",
               "  n/a   GPU clock: only a Pi 4 on Debian's images",
               "  ok    i2c-dev: loaded (/sys/class/i2c-dev)", bus,
               "  ok    access: pi may open /dev/i2c-1 (group i2c, mode 660)",
               "  n/a   display: not probed: a bus is probed only on the system that runs the "
               "doctor",
               "  ok    service: enabled, and parloir runs", relay, allHold };
    QTest::newRow("Pi 3, Debian")
        << "Pi 3, Debian" << QString() << true
        << QStringList { ttyS0Header.arg("3f215040.serial"),
               "  ok    CONSOLES: CONSOLES=\"tty0\" (/etc/default/raspi-firmware) puts no console "
               "on the line at the next kernel upgrade",
               bus, allHold };
    QTest::newRow("Pi 4, Debian")
        << "Pi 4, Debian" << QString() << true
        << QStringList { "  note  model: Raspberry Pi 4 Model B (Pi 4)",
               "  note  system: Debian's firmware package (/etc/default/raspi-firmware): the "
               "settings go in /etc/default",
               "  ok    architecture: the atelier package is built for arm64 (Pi 4)",
               ttyS0Header.arg("fe215040.serial"),
               "  ok    GPU clock: GPU_FREQ=\"360\", and core_freq=360 in "
               "/boot/firmware/config.txt",
               allHold };
    // The page size is accepted here because the package is arm64; the row with the armhf package
    // turns the same 16 kB into a failure.
    QTest::newRow("Pi 5")
        << "Pi 5" << QString() << true
        << QStringList {
               "  ok    page size: 16 kB pages, which arm64 programs take (32-bit ones would not)",
               "  ok    /dev/ttyS0: a link to ttyAMA0, the header's UART (the RP1's UART0, "
               "1f00030000.serial)",
               "  ok    command line: no console= on the line (/proc/cmdline)",
               "  n/a   Bluetooth overlays: only on the boards whose Bluetooth has a UART",
               "  note  /dev/i2c-1: exists (89:1)", allHold
           };
    QTest::newRow("Zero W") << "Zero W" << QString() << true
                            << QStringList { "  note  model: Raspberry Pi Zero W Rev 1.1 (Zero W)",
                                   ttyS0Header.arg("20215040.serial"), bus, allHold };
    QTest::newRow("Zero 2 W, Debian")
        << "Zero 2 W, Debian" << QString() << true
        << QStringList { "  note  model: Raspberry Pi Zero 2 W (Zero 2 W)",
               ttyS0Header.arg("3f215040.serial"), allHold };
    QTest::newRow("Pi 1, udev link") << "Pi 1" << QString() << true
                                     << QStringList { "  ok    /dev/ttyS0: a link to ttyAMA0, the "
                                                      "header's UART (the PL011, 20201000.serial)",
                                            allHold };
    // What would fail on a board, such as a missing i2c-dev or bus, is only a note here, so the
    // summary still says that all checks hold.
    QTest::newRow("no Pi")
        << "no Pi" << QString() << true
        << QStringList { "  note  model: no device tree model (/proc/device-tree/model): this is "
                         "no Raspberry Pi; what applies elsewhere is checked",
               "  note  /dev/ttyS0: ttyS0 (00:01)",
               "  ok    console: /dev/ttyS0 is no console of the kernel (/proc/consoles)",
               "  n/a   command line: not a board the guide covers", "  note  i2c-dev: not loaded",
               "  note  /dev/i2c-1: none: on a PC the display programs run in the bench (benchrun "
               "--lcd)",
               "  n/a   service: no parloir.service: the relay is not installed here",
               "  ok    port 50885: free", allHold };

    // Four failures from one untouched image: the wrong ttyS0, the command line, CONSOLES and the
    // login prompt. The summary line carries that count, so another FAIL changes it too.
    QTest::newRow("Debian's image as it comes")
        << "Pi 3, Debian"
        << "stock Debian image" << true
        << QStringList {
               "  FAIL  /dev/ttyS0: ttyS0, a port of the 8250 driver with no hardware behind it "
               "(serial8250); the header's UART (the mini UART, 3f215040.serial) is /dev/ttyS1",
               "        fix: 8250.nr_uarts=1 in /etc/default/raspi-extra-cmdline, then sudo "
               "update-initramfs -u and reboot",
               debianSerial,
               "  ok    console: /dev/ttyS0 is no console of the kernel (/proc/consoles)",
               "  FAIL  command line: console=ttyS1,115200 puts the kernel's console and a login "
               "prompt on the line",
               "        fix: CONSOLES=\"tty0\" in /etc/default/raspi-firmware, then sudo "
               "update-initramfs -u and reboot",
               "  FAIL  CONSOLES: CONSOLES=\"auto\" (/etc/default/raspi-firmware) puts the console "
               "on ttyS1 at the next kernel upgrade",
               "  FAIL  login prompt: agetty (pid 700) on ttyS1",
               "        fix: sudo systemctl disable --now serial-getty@ttyS1.service",
               "4 checks fail."
           };
    // The longer device path must give the same line as the short one, with 3f215040.serial as the
    // name and not the port's "3f215040.serial:0.0".
    QTest::newRow("Debian 13's kernel, the guide's settings")
        << "Pi 3, Debian"
        << "ports of the serial core" << true
        << QStringList { ttyS0Header.arg("3f215040.serial"), allHold };
    QTest::newRow("Debian 13's kernel, as the image comes")
        << "Pi 3, Debian"
        << "ports of the serial core, stock image" << true
        << QStringList {
               "  FAIL  /dev/ttyS0: ttyS0, a port of the 8250 driver with no hardware behind it "
               "(serial8250); the header's UART (the mini UART, 3f215040.serial) is /dev/ttyS1",
               "  FAIL  command line: console=ttyS1,115200 puts the kernel's console and a login "
               "prompt on the line",
               "  FAIL  CONSOLES: CONSOLES=\"auto\" (/etc/default/raspi-firmware) puts the console "
               "on ttyS1 at the next kernel upgrade",
               "  FAIL  login prompt: agetty (pid 700) on ttyS1", "4 checks fail."
           };
    // Three failures, not four: CONSOLES does not apply on Raspberry Pi OS, and the fix names
    // cmdline.txt instead of the files in /etc/default.
    QTest::newRow("console and login prompt on the line")
        << "Pi 3"
        << "console on the line" << true
        << QStringList {
               "  FAIL  console: /dev/ttyS0 (4:64) is a console of the kernel (/proc/consoles)",
               "        fix: remove the console=... word from /boot/firmware/cmdline.txt (sudo "
               "raspi-config nonint do_serial_cons 1), then reboot",
               "        see: raspberry-pi.md, \"The serial line on Raspberry Pi OS\"",
               "  FAIL  command line: console=serial0,115200 puts the kernel's console and a login "
               "prompt on the line",
               "  FAIL  login prompt: agetty (pid 700) on ttyS0, serial-getty@ttyS0.service "
               "enabled",
               "        fix: sudo systemctl disable --now serial-getty@ttyS0.service",
               "3 checks fail."
           };
    QTest::newRow("no dialout")
        << "Pi 3"
        << "not in dialout" << false
        << QStringList { "  FAIL  access: pi may not open /dev/ttyS0 (group dialout, mode 660)",
               "        fix: sudo usermod -aG dialout pi, then log out and in again",
               "        see: raspberry-pi.md, \"The serial line's group\"", "1 check fails." };
    // No fault in the tree: /etc/group already has the login in dialout, but the running login
    // lacks it. The message must tell this from the row above, as logging in again is enough.
    QTest::newRow("dialout since this login")
        << "Pi 3" << QString() << false
        << QStringList { "  FAIL  access: pi may not open /dev/ttyS0 (group dialout, mode 660): "
                         "/etc/group has pi in dialout, but this login started before",
               "        fix: log out and in again (or reboot); then `id` lists dialout",
               "1 check fails." };
    QTest::newRow("Bluetooth overlay")
        << "Pi 3"
        << "Bluetooth overlay" << true
        << QStringList {
               "  FAIL  Bluetooth overlays: dtoverlay=disable-bt in /boot/firmware/config.txt: the "
               "header's UART is no longer the mini UART, or talks to Bluetooth",
               "        fix: remove the line, then reboot", "1 check fails."
           };
    // This row and the next are the two halves of one check: a setting that is missing, and one
    // that is made but has not reached config.txt.
    QTest::newRow("Pi 4, GPU clock unset")
        << "Pi 4, Debian"
        << "GPU clock unset" << true
        << QStringList { "  FAIL  GPU clock: GPU_FREQ is unset in /etc/default/raspi-firmware: the "
                         "GPU's clock, which the mini UART's baud rate comes from, may change",
               "        fix: GPU_FREQ=\"360\" in /etc/default/raspi-firmware, then sudo "
               "update-initramfs -u and reboot",
               "        see: raspberry-pi.md, \"A Pi 4 on Debian's images: the GPU clock\"",
               "1 check fails." };
    QTest::newRow("Pi 4, GPU clock not written yet")
        << "Pi 4, Debian"
        << "GPU clock not written yet" << true
        << QStringList { "  FAIL  GPU clock: GPU_FREQ=\"360\", but /boot/firmware/config.txt has "
                         "no core_freq=360 yet",
               "        fix: sudo update-initramfs -u, then reboot", "1 check fails." };
    // The processor decides here: the armhf package that is right for the Pi 3 cannot run on an
    // ARMv6.
    QTest::newRow("Zero W, armhf package")
        << "Zero W"
        << "armhf package" << true
        << QStringList { "  FAIL  architecture: the atelier package is built for armhf (ARMv7 or "
                         "later), and this board's processor is an ARMv6 (ARMv6-compatible "
                         "processor rev 7 (v6l)): every program dies with \"Illegal instruction\"",
               "        see: raspberry-pi.md, \"The system and the package\"", "1 check fails." };
    // The same package fault fails another check on this board: the kernel's 16 kB pages rule out
    // 32-bit programs.
    QTest::newRow("Pi 5, armhf package")
        << "Pi 5"
        << "armhf package" << true
        << QStringList { "  FAIL  page size: the kernel has 16 kB pages, and runs no 32-bit ARM "
                         "program (armhf)",
               "        fix: take the arm64 package, or boot the 4 kB kernel: kernel=kernel8.img "
               "in config.txt",
               "1 check fails." };
    // Without the node, access cannot be judged and is n/a, so the one cause gives one failure.
    QTest::newRow("Pi 1, no udev link")
        << "Pi 1"
        << "no udev link" << true
        << QStringList { "  FAIL  /dev/ttyS0: none; the header's UART (the PL011, 20201000.serial) "
                         "is /dev/ttyAMA0",
               "        fix: give it the name ttyS0 with a udev rule",
               "        see: raspberry-pi.md, \"The serial line on the Pi 1, Pi 2 and Zero\"",
               "  n/a   access: no device /dev/ttyS0", "1 check fails." };
    QTest::newRow("i2c-dev not loaded")
        << "Pi 3, Debian"
        << "i2c-dev not loaded" << true
        << QStringList { "  FAIL  i2c-dev: not loaded: no bus has a /dev/i2c-N node",
               "        fix: sudo modprobe i2c-dev; echo i2c-dev | sudo tee "
               "/etc/modules-load.d/i2c-dev.conf",
               "  FAIL  /dev/i2c-1: the header's bus (i2c@7e804000) is i2c-1, and has no node",
               "        fix: load i2c-dev (above)", "  n/a   access: no device /dev/i2c-1",
               "2 checks fail." };
    // The same fault is made on both systems, here and in the next row, because the fix differs:
    // raspi-config on the one, a kernel module on the other.
    QTest::newRow("I2C off") << "Pi 3"
                             << "I2C off" << true
                             << QStringList {
                                    "  FAIL  /dev/i2c-1: the header's bus (i2c@7e804000) is off",
                                    "        fix: sudo raspi-config nonint do_i2c 0, then reboot",
                                    "1 check fails."
                                };
    QTest::newRow("I2C off, Debian")
        << "Pi 3, Debian"
        << "I2C off" << true
        << QStringList { "  FAIL  /dev/i2c-1: the header's bus (i2c@7e804000) is off",
               "        fix: Debian's device tree has it on: sudo modprobe i2c-bcm2835, then look "
               "at dmesg",
               "1 check fails." };
    QTest::newRow("header bus numbered 2")
        << "Pi 3, Debian"
        << "header bus numbered 2" << true
        << QStringList { "  FAIL  /dev/i2c-1: the header's bus (i2c@7e804000) is i2c-2, and the "
                         "programs open /dev/i2c-1",
               "1 check fails." };
    QTest::newRow("relay built on the board")
        << "Zero W"
        << "relay installed by a build" << true
        << QStringList { "  n/a   service: not enabled (a parloir runs): to start it at every "
                         "boot, sudo systemctl enable --now parloir",
               "  ok    port 50885: parloir listens on it", allHold };
    // The service line here lacks the "(a parloir runs)" of the row above, as its process was
    // removed.
    QTest::newRow("port taken") << "Pi 3"
                                << "port taken" << true
                                << QStringList { "  n/a   service: not enabled: to start it at "
                                                 "every boot, sudo systemctl enable --now parloir",
                                       "  FAIL  port 50885: held by nc (pid 900)",
                                       "1 check fails." };
    QTest::newRow("port held out of sight")
        << "Pi 3"
        << "port held out of sight" << true
        << QStringList {
               "  FAIL  port 50885: held by a process hidden from this login, and no parloir runs",
               "1 check fails."
           };
    QTest::newRow("relay enabled, not running")
        << "Pi 3"
        << "relay not running" << true
        << QStringList { "  FAIL  service: enabled, and no parloir runs",
               "  ok    port 50885: free", "1 check fails." };
    // This row and the next share a fault: a failure on a board, but only a note on a PC, where
    // the programs run in the bench.
    QTest::newRow("Pi 3, the line left to root")
        << "Pi 3"
        << "node left to root" << true
        << QStringList { "  FAIL  access: pi may not open /dev/ttyS0 (group root, mode 600): its "
                         "group may not open it either",
               "        fix: once nothing else holds the line (above), reboot: udev gives it to "
               "group dialout",
               "1 check fails." };
    QTest::newRow("PC, the line left to root")
        << "no Pi"
        << "node left to root" << true
        << QStringList { "  note  access: pi may not open /dev/ttyS0 (group root, mode 600): on a "
                         "PC the programs run in the bench",
               "All checks hold." };
    // Unlike the closed node above, a console on the line still fails on a PC, though the fix is
    // to use the bench and not to change the console.
    QTest::newRow("PC whose console is ttyS0")
        << "no Pi"
        << "console of a PC" << true
        << QStringList { "  FAIL  console: /dev/ttyS0 (4:64) is a console of the kernel "
                         "(/proc/consoles): the system console of this machine",
               "        fix: on a PC, run the programs in the bench: benchrun -- relevex",
               "1 check fails." };
}

void tst_Doctor::examines()
{
    QFETCH(QString, board);
    QFETCH(QString, fault);
    QFETCH(bool, dialoutNow);
    QFETCH(QStringList, lines);

    FakeTree tree;
    // Without its folder, root() would not name a place of the test's own, so nothing is written
    // before this check.
    QVERIFY(tree.isValid());
    // The order matters: a fault changes or removes files that the board has just written.
    makeBoard(&tree, board);
    makeFault(&tree, fault);
    // The login is built by hand, so the result does not depend on who runs the tests. It has the
    // i2c group in every row, and dialout only when the row says so.
    Identity identity;
    identity.uid = 1000;
    identity.name = QStringLiteral("pi");
    identity.groups = { 1000, i2cGroup };
    if (dialoutNow)
        identity.groups.push_back(dialout);

    const Doctor::Result result
        = Doctor::examine(SystemView(tree.root()), identity, Doctor::AllParts);
    const QString printed = result.lines.join(QLatin1Char('\n'));
    // The listed lines may come in any order and among others; the whole report is printed when
    // one is missing.
    for (const QString &line : lines)
        QVERIFY2(result.lines.contains(line), qPrintable("missing: " + line + "\n" + printed));
    // Failures are compared as whole lists, in order: an extra one, a missing one or a changed
    // text fails the row.
    QCOMPARE(failLines(result.lines), failLines(lines));
    // The doctor's own count must agree with the lines it prints.
    QCOMPARE(result.failures, failLines(lines).size());
}

void tst_Doctor::limitsTheRun_data()
{
    QTest::addColumn<QString>("only");
    QTest::addColumn<QStringList>("headings");
    // The heading "board" comes with every choice of parts. "system" is expected only in the last
    // row, where all three parts are named.
    QTest::newRow("serial") << "serial" << QStringList { "board", "serial line" };
    QTest::newRow("i2c") << "i2c" << QStringList { "board", "I2C" };
    QTest::newRow("relay") << "relay" << QStringList { "board", "relay" };
    QTest::newRow("serial and relay")
        << "serial,relay" << QStringList { "board", "serial line", "relay" };
    QTest::newRow("all") << "serial,i2c,relay"
                         << QStringList { "board", "system", "serial line", "I2C", "relay" };
}

void tst_Doctor::limitsTheRun()
{
    QFETCH(QString, only);
    QFETCH(QStringList, headings);
    // The Pi 3 with its I2C off: only a run that checks I2C fails.
    FakeTree tree;
    makeBoard(&tree, QStringLiteral("Pi 3"));
    makeFault(&tree, QStringLiteral("I2C off"));
    Identity identity;
    const Doctor::Result result
        = Doctor::examine(SystemView(tree.root()), identity, Doctor::partsOf(only));
    QStringList found;
    for (const QString &line : result.lines) {
        // Lines of a check are indented, and the closing summary ("1 check fails.") ends with a
        // full stop; what is left are the headings.
        if (!line.startsWith(QLatin1Char(' ')) && !line.endsWith(QLatin1Char('.')))
            found << line;
    }
    QCOMPARE(found, headings);
    // The fault counts once when the I2C part is run and not at all otherwise, which shows that
    // parts left out are not examined silently either.
    QCOMPARE(result.failures, headings.contains(QStringLiteral("I2C")) ? 1 : 0);
}

void tst_Doctor::judgesTheDisplay_data()
{
    using namespace DisplayProbe;
    // The answers travel as int, which QtTest can store in a column without the enumeration being
    // registered as a metatype; the test converts them back.
    QTest::addColumn<int>("lcd");
    QTest::addColumn<int>("backlight");
    QTest::addColumn<int>("backlightV5");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("failures");

    QTest::newRow("the module")
        << int(Answered) << int(Answered) << int(Silent)
        << "  ok    display: the LCD controller answers at 3e and the backlight at 62" << 0;
    // The backlight is silent at 62 and answers at 30. That is still a failure, because the
    // programs do not look there.
    QTest::newRow("version 5.0")
        << int(Answered) << int(Silent) << int(Answered)
        << "  FAIL  display: the LCD controller answers at 3e, the backlight at 30 (a version 5 "
           "module), where lcdshow and eclairage do not look"
        << 1;
    QTest::newRow("no backlight")
        << int(Answered) << int(Silent) << int(Silent)
        << "  FAIL  display: the LCD controller answers at 3e, no backlight at 62 or 30" << 1;
    QTest::newRow("backlight only")
        << int(Silent) << int(Answered) << int(Silent)
        << "  FAIL  display: a backlight answers at 62, no LCD controller at 3e" << 1;
    QTest::newRow("nothing") << int(Silent) << int(Silent) << int(Silent)
                             << "  FAIL  display: nothing answers at 3e, 62 or 30" << 1;
    // An address held by a driver is neither an answer nor silence, so it has a message of its
    // own, even though the backlight answers.
    QTest::newRow("a driver holds 3e") << int(HeldByDriver) << int(Answered) << int(Silent)
                                       << "  FAIL  display: a kernel driver holds 3e" << 1;
    // A bus that could not be probed says nothing about the display, so this is n/a with no
    // failure.
    QTest::newRow("no quick write")
        << int(NotProbed) << int(NotProbed) << int(NotProbed)
        << "  n/a   display: not probed: the bus makes no quick write" << 0;
}

void tst_Doctor::judgesTheDisplay()
{
    QFETCH(int, lcd);
    QFETCH(int, backlight);
    QFETCH(int, backlightV5);
    QFETCH(QString, line);
    QFETCH(int, failures);
    DisplayProbe::Answers answers;
    answers.lcd = DisplayProbe::Answer(lcd);
    answers.backlight = DisplayProbe::Answer(backlight);
    answers.backlightV5 = DisplayProbe::Answer(backlightV5);
    // The reason is the text that the n/a line repeats after "not probed:", so it must match the
    // row's.
    if (lcd == DisplayProbe::NotProbed)
        answers.reason = QStringLiteral("the bus makes no quick write");
    Report report;
    DisplayProbe::judge(&report, answers);
    // A fix may follow on further lines; only the verdict is compared.
    QCOMPARE(report.lines().first(), line);
    QCOMPARE(report.failures(), failures);
}

// Every section that a fix points at is a heading of the guide.
void tst_Doctor::guideHasEverySection()
{
    // The guide's path is compiled in, so the test reads the guide of the source tree it was
    // configured for.
    QFile guide(QStringLiteral(ATELIER_GUIDE));
    QVERIFY2(guide.open(QIODevice::ReadOnly), ATELIER_GUIDE);
    QStringList headings;
    for (const QString &line : QString::fromUtf8(guide.readAll()).split(QLatin1Char('\n'))) {
        // Both prefixes are needed, as "### " does not start with "## ". The part after the first
        // space is kept: "## The serial line's group" gives "The serial line's group".
        if (line.startsWith(QLatin1String("## ")) || line.startsWith(QLatin1String("### ")))
            headings << line.section(QLatin1Char(' '), 1);
    }
    // The names must match a heading exactly, so renaming a section in the guide fails here until
    // the doctor's list follows.
    for (const char *section : GuideSection::all)
        QVERIFY2(headings.contains(QLatin1String(section)), section);
}

QTEST_GUILESS_MAIN(tst_Doctor)
#include "tst_doctor.moc"
