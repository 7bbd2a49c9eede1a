#include "aideversion.h"
#include "rgb_lcd.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char *argv[])
{
    const char usage[]
        = "Usage : lcdshow [--help | --version]\n"
          "Démonstration de l'afficheur LCD RGB 16x2 du bus I2C 1 : textes, couleur, puis\n"
          "défilement sans fin. Sur un PC : benchrun --lcd-live -- lcdshow.\n";
    // Alone on the command line, before any device, port or window.
    if (repondreAideVersion(argc, argv, "lcdshow", usage))
        return 0;
    rgb_lcd *lcd = new rgb_lcd('1');

    std::cout << "Initialisation..." << std::endl;
    lcd->begin(16, 2, 0);
    std::cout << "Initialisation terminée!" << std::endl;

    std::cout << "Couleur: blanc" << std::endl;
    lcd->setRGB(0, 0, 255);
    std::cout << "Couleur changée" << std::endl;

    std::cout << "Déplacement du curseur vers 5,1" << std::endl;
    lcd->setCursor(5, 1);
    std::cout << "Curseur à 5,1" << std::endl;

    std::cout << "Ecriture : 'Bonjour'" << std::endl;
    lcd->write("Bonjour");
    std::cout << "Bonjour écrit" << std::endl;

    std::cout << "Déplacement du curseur vers 1,2" << std::endl;
    lcd->setCursor(1, 2);
    std::cout << "Curseur à 1,2" << std::endl;

    std::cout << "Ecriture : 'Afficheur i2c'" << std::endl;
    lcd->write("Afficheur i2c");
    std::cout << "Ecrit" << std::endl;

    std::cout << "sleep" << std::endl;
    sleep(5);
    std::cout << "sleep end" << std::endl;

    std::cout << "clear etc" << std::endl;
    lcd->clear();
    lcd->setColorWhite();
    lcd->setCursor(0, 1);
    lcd->write("OH");
    lcd->setCursor(0, 2);
    lcd->write("YES!!!");

    for (;;) {
        lcd->scrollDisplayRight();
        usleep(250000);
    }
}
