#ifndef BOARDMODEL_H
#define BOARDMODEL_H

#include <QString>

// The Raspberry Pi board, from the model string of its device tree
// (/proc/device-tree/model), and what the set-up depends on: the processor's
// architecture, whether Bluetooth takes a UART, which UART the header's GPIO 14
// and 15 carry and which I2C controller its GPIO 2 and 3.
class BoardModel {
public:
    enum Board { NoPi, Pi1, Pi2, Pi3, Pi4, Pi5, Zero, ZeroW, Zero2W, OtherPi };

    static BoardModel fromModel(const QString &model);

    Board board() const { return kind; }
    QString model() const { return text; }
    bool isPi() const { return kind != NoPi; }
    // The boards whose every UART and bus the doctor knows.
    bool known() const { return kind != NoPi && kind != OtherPi; }
    QString shortName() const; // "Pi 3"
    bool armv6() const { return kind == Pi1 || kind == Zero || kind == ZeroW; }
    bool hasBluetooth() const
    {
        return kind == Pi3 || kind == Pi4 || kind == ZeroW || kind == Zero2W;
    }
    // The mini UART is on the header where Bluetooth has the PL011.
    bool miniUartOnHeader() const { return hasBluetooth(); }
    // The sysfs name of the header UART's device, from its address ("3f215040.serial").
    QString headerUart() const;
    // What that UART is, in words ("the mini UART").
    QString headerUartKind() const;
    // The guide's section for this board's serial line on Raspberry Pi OS.
    const char *serialSection() const;
    // The name of the header bus's I2C controller in its adapter name, for
    // the boards whose kernels name it so ("i2c@7e804000"); empty where unknown.
    QString headerI2cNode() const;

private:
    Board kind = NoPi;
    QString text;
};

#endif // BOARDMODEL_H
