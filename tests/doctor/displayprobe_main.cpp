#include "displayprobe.h"
#include "report.h"

#include <cstdio>

// doctor-displayprobe: atelier-doctor's probe of the display, alone, on
// /dev/i2c-1 as the bench gives it; prints the report's line.
int main()
{
    Report report;
    DisplayProbe::judge(&report, DisplayProbe::probe(QStringLiteral("/dev/i2c-1")));
    std::printf("%s\n", report.lines().first().toLocal8Bit().constData());
    return report.failures() == 0 ? 0 : 1;
}
