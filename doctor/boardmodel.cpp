/*
 * Sorts a device-tree model string into a board kind, from which the other methods derive the
 * header's UART, its I2C controller and the guide section. The Broadcom boards share one table of
 * peripheral bases; the Pi 5 has no entry there and is answered separately. An empty result means
 * that the name is not known for that board.
 */
#include "boardmodel.h"

#include "guidesections.h"

#include <QStringList>

BoardModel BoardModel::fromModel(const QString &model)
{
    BoardModel board;
    board.text = model;
    // Prefixes are tried in order and the first match wins, so the longer Zero names must come
    // before the plain one: "Raspberry Pi Zero 2 W" would otherwise be taken for a Zero. An empty
    // model has no prefix at all and gives NoPi.
    const auto starts
        = [&model](const char *prefix) { return model.startsWith(QLatin1String(prefix)); };
    if (!starts("Raspberry Pi"))
        board.kind = NoPi;
    else if (starts("Raspberry Pi Compute Module"))
        board.kind = OtherPi; // the carrier board decides
    else if (starts("Raspberry Pi 5") || starts("Raspberry Pi 500"))
        board.kind = Pi5;
    else if (starts("Raspberry Pi 4") || starts("Raspberry Pi 400"))
        board.kind = Pi4;
    else if (starts("Raspberry Pi 3"))
        board.kind = Pi3;
    else if (starts("Raspberry Pi 2"))
        board.kind = Pi2;
    else if (starts("Raspberry Pi Zero 2"))
        board.kind = Zero2W;
    else if (starts("Raspberry Pi Zero W"))
        board.kind = ZeroW;
    else if (starts("Raspberry Pi Zero"))
        board.kind = Zero;
    else if (starts("Raspberry Pi Model"))
        board.kind = Pi1;
    else
        board.kind = OtherPi;
    return board;
}

QString BoardModel::shortName() const
{
    switch (kind) {
    case Pi1:
        return QStringLiteral("Pi 1");
    case Pi2:
        return QStringLiteral("Pi 2");
    case Pi3:
        return QStringLiteral("Pi 3");
    case Pi4:
        return QStringLiteral("Pi 4");
    case Pi5:
        return QStringLiteral("Pi 5");
    case Zero:
        return QStringLiteral("Zero");
    case ZeroW:
        return QStringLiteral("Zero W");
    case Zero2W:
        return QStringLiteral("Zero 2 W");
    case OtherPi:
        return QStringLiteral("Raspberry Pi");
    case NoPi:
        break;
    }
    return QStringLiteral("no Raspberry Pi");
}

namespace {

// Where the SoC's peripherals sit for the processor: the UARTs and the I2C
// controllers keep their offsets from one Broadcom chip to the next.
QString peripheralBase(BoardModel::Board board)
{
    // Only the top byte of the address, in hex: headerUart() appends the other six digits, so "3f"
    // and "215040.serial" make "3f215040.serial".
    switch (board) {
    case BoardModel::Pi1:
    case BoardModel::Zero:
    case BoardModel::ZeroW:
        return QStringLiteral("20"); // BCM2835
    case BoardModel::Pi2:
    case BoardModel::Pi3:
    case BoardModel::Zero2W:
        return QStringLiteral("3f"); // BCM2836, BCM2837
    case BoardModel::Pi4:
        return QStringLiteral("fe"); // BCM2711
    default:
        return {};
    }
}

} // namespace

QString BoardModel::headerUart() const
{
    // Must precede the lookup, which has no base for a Pi 5 and would give an empty name.
    if (kind == Pi5)
        return QStringLiteral("1f00030000.serial"); // UART0 of the RP1
    const QString base = peripheralBase(kind);
    if (base.isEmpty())
        return {};
    return base
        + (miniUartOnHeader() ? QStringLiteral("215040.serial") : QStringLiteral("201000.serial"));
}

QString BoardModel::headerUartKind() const
{
    if (kind == Pi5)
        return QStringLiteral("the RP1's UART0");
    return miniUartOnHeader() ? QStringLiteral("the mini UART") : QStringLiteral("the PL011");
}

const char *BoardModel::serialSection() const
{
    if (kind == Pi5)
        return GuideSection::serialPi5;
    // The numbered kinds without Bluetooth; Zero W has it and goes with the rest, as does an
    // unrecognised board.
    if (kind == Pi1 || kind == Pi2 || kind == Zero)
        return GuideSection::serialPl011Boards;
    return GuideSection::serialRaspberryPiOs;
}

QString BoardModel::headerI2cNode() const
{
    // The BSC1 controller, at the same bus address on every Broadcom SoC.
    return peripheralBase(kind).isEmpty() ? QString() : QStringLiteral("i2c@7e804000");
}
