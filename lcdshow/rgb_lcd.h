#ifndef RGB_LCD_H
#define RGB_LCD_H

#include <string>

class Ci2c;

// Driver of a 16x2 character LCD module with an RGB backlight: an HD44780-style
// LCD controller at 0x3E and a backlight controller at 0x62, on one I2C bus.
// A transfer that fails ends the program with status 1 (Ci2c says why on
// standard error): nothing is sent after it.
class rgb_lcd {
public:
    // bus: the character that names the bus ('1' for /dev/i2c-1).
    explicit rgb_lcd(int bus);

    void begin(int columns, int lines, int dotSize);

    void clear();
    void home();
    void setCursor(int column, int row);

    void noDisplay();
    void display();
    void noCursor();
    void cursor();
    void noBlink();
    void blink();

    void scrollDisplayLeft();
    void scrollDisplayRight();
    void leftToRight();
    void rightToLeft();
    void autoscroll();
    void noAutoscroll();

    void createChar(int slot, int rows[]);
    int write(std::string text);

    void setRGB(unsigned char red, unsigned char green, unsigned char blue);
    void setColor(unsigned char colour);
    void setColorWhite();
    void blinkLED();
    void noBlinkLED();

    void command(int value);
    void setReg(unsigned char reg, unsigned char value);
    void i2c_send_byte(unsigned char value);
    void i2c_send_byteS(unsigned char *data, unsigned char length);

private:
    Ci2c *lcdDevice;
    Ci2c *backlightDevice;
    int functionSetFlags = 0;
    int displayControlFlags = 0;
    int entryModeFlags = 0;
    int lineCount = 0;
    int currentLine = 0;
};

#endif // RGB_LCD_H
