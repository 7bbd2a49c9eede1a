#ifndef GUIDESECTIONS_H
#define GUIDESECTIONS_H

// The sections of the Raspberry Pi guide (docs/raspberry-pi.md) that the
// doctor's fixes point at, by their titles. A test checks that the guide has
// each of them.
namespace GuideSection {

inline constexpr char startHere[] = "Start here";
inline constexpr char wayBack[] = "Before any change: a way in and a way back";
inline constexpr char systemAndPackage[] = "The system and the package";
inline constexpr char serialRaspberryPiOs[] = "The serial line on Raspberry Pi OS";
inline constexpr char serialPi5[] = "The serial line on a Pi 5";
inline constexpr char serialPl011Boards[] = "The serial line on the Pi 1, Pi 2 and Zero";
inline constexpr char serialDebian[] = "The serial line on Debian's own images";
inline constexpr char pi4GpuClock[] = "A Pi 4 on Debian's images: the GPU clock";
inline constexpr char serialGroup[] = "The serial line's group";
inline constexpr char i2c[] = "I2C";
inline constexpr char relay[] = "The relay as a service";

inline constexpr const char *all[] = { startHere, wayBack, systemAndPackage, serialRaspberryPiOs,
    serialPi5, serialPl011Boards, serialDebian, pi4GpuClock, serialGroup, i2c, relay };

} // namespace GuideSection

#endif // GUIDESECTIONS_H
