#ifndef CHARACTERROM_H
#define CHARACTERROM_H

#include <QByteArray>

// The LCD controller's character generator ROM, code A00 of the HD44780 data
// sheet, in the 5x8 dot font: eight rows, the top one first, each with its five
// dots in bits 4 (left) to 0 (right). The eighth row is the cursor's and stays
// dark in every character of the ROM.
namespace CharacterRom {

constexpr int rows = 8;
constexpr int columns = 5;

QByteArray pattern(quint8 code);

} // namespace CharacterRom

#endif // CHARACTERROM_H
