#include "rgb_lcd.h"

#include "ci2c.h"

#include <cstdlib>
#include <unistd.h>

namespace {

const int lcdAddress = 0x3E;
const int backlightAddress = 0x62;

// Every transfer is followed by this pause (µs), the pacing of the bus.
const useconds_t transferPause = 200;

const unsigned char controlInstruction = 0x80;
const unsigned char controlData = 0x40;

const int clearDisplay = 0x01;
const int returnHome = 0x02;
const int entryModeSet = 0x04;
const int displayControl = 0x08;
const int cursorShift = 0x10;
const int functionSet = 0x20;
const int setCgramAddress = 0x40;

const int twoLines = 0x08;
const int tallFont = 0x04;

const int displayOn = 0x04;
const int cursorOn = 0x02;
const int blinkOn = 0x01;

const int entryLeftToRight = 0x02;
const int entryShift = 0x01;

const int displayMove = 0x08;
const int moveRight = 0x04;

const unsigned char registerMode1 = 0x00;
const unsigned char registerMode2 = 0x01;
const unsigned char registerBlue = 0x02;
const unsigned char registerGreen = 0x03;
const unsigned char registerRed = 0x04;
const unsigned char registerGroupDuty = 0x06;
const unsigned char registerGroupPeriod = 0x07;
const unsigned char registerOutputs = 0x08;

const unsigned char color_define[4][3] = {
    { 255, 255, 255 }, // white
    { 255, 0, 0 }, // red
    { 0, 255, 0 }, // green
    { 0, 0, 255 }, // blue
};

// One transfer and its pause. The first transfer that fails ends the program
// with status 1, Ci2c having said why: the display is not there, and what
// follows would be lost the same way.
void transferOrExit(Ci2c *device, unsigned char *data, int length)
{
    if (device->writeToI2C(data, length) != 0)
        std::exit(1);
    usleep(transferPause);
}

} // namespace

rgb_lcd::rgb_lcd(int bus)
{
    const char busCharacter = static_cast<char>(bus & 0xFF);
    backlightDevice = new Ci2c(busCharacter, backlightAddress);
    lcdDevice = new Ci2c(busCharacter, lcdAddress);
}

void rgb_lcd::begin(int columns, int lines, int dotSize)
{
    (void)columns;

    if (lines > 1)
        functionSetFlags |= twoLines;
    lineCount = lines;
    currentLine = 0;
    if (dotSize != 0 && lines == 1)
        functionSetFlags |= tallFont;

    // The controller needs more than 40 ms after power-up, then the function
    // set repeated with the waits of the HD44780 initialisation.
    usleep(50000);
    command(functionSet | functionSetFlags);
    usleep(4500);
    command(functionSet | functionSetFlags);
    usleep(150);
    command(functionSet | functionSetFlags);
    command(functionSet | functionSetFlags);

    displayControlFlags = displayOn;
    display();
    clear();

    entryModeFlags = entryLeftToRight;
    command(entryModeSet | entryModeFlags);

    setReg(registerMode1, 0x00);
    setReg(registerOutputs, 0xFF);
    setReg(registerMode2, 0x20);
    setColorWhite();
}

void rgb_lcd::clear()
{
    command(clearDisplay);
    usleep(2000);
}

void rgb_lcd::home()
{
    command(returnHome);
    usleep(2000);
}

void rgb_lcd::setCursor(int column, int row)
{
    const int address = row == 0 ? (column | 0x80) : (column | 0xC0);
    unsigned char transfer[2] = { controlInstruction, static_cast<unsigned char>(address & 0xFF) };
    i2c_send_byteS(transfer, 2);
}

void rgb_lcd::noDisplay()
{
    displayControlFlags &= ~displayOn;
    command(displayControl | displayControlFlags);
}

void rgb_lcd::display()
{
    displayControlFlags |= displayOn;
    command(displayControl | displayControlFlags);
}

void rgb_lcd::noCursor()
{
    displayControlFlags &= ~cursorOn;
    command(displayControl | displayControlFlags);
}

void rgb_lcd::cursor()
{
    displayControlFlags |= cursorOn;
    command(displayControl | displayControlFlags);
}

void rgb_lcd::noBlink()
{
    displayControlFlags &= ~blinkOn;
    command(displayControl | displayControlFlags);
}

void rgb_lcd::blink()
{
    displayControlFlags |= blinkOn;
    command(displayControl | displayControlFlags);
}

void rgb_lcd::scrollDisplayLeft()
{
    command(cursorShift | displayMove);
}

void rgb_lcd::scrollDisplayRight()
{
    command(cursorShift | displayMove | moveRight);
}

void rgb_lcd::leftToRight()
{
    entryModeFlags |= entryLeftToRight;
    command(entryModeSet | entryModeFlags);
}

void rgb_lcd::rightToLeft()
{
    entryModeFlags &= ~entryLeftToRight;
    command(entryModeSet | entryModeFlags);
}

void rgb_lcd::autoscroll()
{
    entryModeFlags |= entryShift;
    command(entryModeSet | entryModeFlags);
}

void rgb_lcd::noAutoscroll()
{
    entryModeFlags &= ~entryShift;
    command(entryModeSet | entryModeFlags);
}

void rgb_lcd::createChar(int slot, int rows[])
{
    slot &= 0x7;
    command(setCgramAddress | (slot << 3));

    unsigned char transfer[9];
    transfer[0] = controlData;
    for (int row = 0; row < 8; ++row)
        transfer[row + 1] = static_cast<unsigned char>(rows[row] & 0xFF);
    i2c_send_byteS(transfer, 9);
}

int rgb_lcd::write(std::string text)
{
    for (const char character : text) {
        // Each byte as its own character code, whatever the sign of char.
        unsigned char transfer[2] = { controlData, static_cast<unsigned char>(character) };
        i2c_send_byteS(transfer, 2);
    }
    return 1;
}

void rgb_lcd::setRGB(unsigned char red, unsigned char green, unsigned char blue)
{
    setReg(registerRed, red);
    setReg(registerGreen, green);
    setReg(registerBlue, blue);
}

void rgb_lcd::setColor(unsigned char colour)
{
    if (colour > 3)
        return;
    setRGB(color_define[colour][0], color_define[colour][1], color_define[colour][2]);
}

void rgb_lcd::setColorWhite()
{
    setRGB(255, 255, 255);
}

void rgb_lcd::blinkLED()
{
    setReg(registerGroupPeriod, 0x17);
    setReg(registerGroupDuty, 0x7F);
}

void rgb_lcd::noBlinkLED()
{
    setReg(registerGroupPeriod, 0x00);
    setReg(registerGroupDuty, 0xFF);
}

void rgb_lcd::command(int value)
{
    unsigned char transfer[2] = { controlInstruction, static_cast<unsigned char>(value & 0xFF) };
    i2c_send_byteS(transfer, 2);
}

void rgb_lcd::setReg(unsigned char reg, unsigned char value)
{
    unsigned char transfer[2] = { reg, value };
    transferOrExit(backlightDevice, transfer, 2);
}

void rgb_lcd::i2c_send_byte(unsigned char value)
{
    unsigned char transfer[1] = { value };
    transferOrExit(backlightDevice, transfer, 1);
}

void rgb_lcd::i2c_send_byteS(unsigned char *data, unsigned char length)
{
    transferOrExit(lcdDevice, data, length);
}
