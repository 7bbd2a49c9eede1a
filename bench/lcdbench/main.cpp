/*
 * Handles the child launch first, since that process needs no Qt application.
 */
#include "lcdbench.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    if (LcdBench::isChildLaunch(argc, argv))
        LcdBench::launchChild(argc, argv);

    QCoreApplication application(argc, argv);
    LcdBench bench;
    return bench.run(application.arguments().mid(1));
}
