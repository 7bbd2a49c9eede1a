// benchrun: runs an unmodified program against the simulated board.
#include "aideversion.h"
#include "i2cside.h"
#include "launcher.h"
#include "serialside.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {
constexpr int usageErrorStatus = 2;
}

int main(int argc, char *argv[])
{
    // The package's version, before the bench sets anything up.
    if (repondreVersion(argc, argv, "benchrun"))
        return 0;
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs PROGRAM with /dev/ttyS0 replaced by a simulated serial line and, "
                       "with the I2C options, a simulated I2C bus 1 carrying the display "
                       "module."));
    parser.addHelpOption();
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    Launcher::addOptions(&parser);
    SerialSide::addOptions(&parser);
    I2cSide::addOptions(&parser);
    // A command line that does not parse (an unknown option, a value missing)
    // is a usage error, 2, as for any tool; process() would exit 1, the status
    // of many programs' own failures. A wrong value is a set-up failure, 127.
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "benchrun: %s\n", qPrintable(parser.errorText()));
        return usageErrorStatus;
    }
    // Help only, now that the line is known to be good.
    parser.process(app);

    Launcher::Options options;
    SerialSide::Options serialOptions;
    I2cSide::Options i2cOptions;
    QString error;
    if (!Launcher::readOptions(parser, &options, &error)
        || !SerialSide::readOptions(parser, &serialOptions, &error)
        || !I2cSide::readOptions(parser, &i2cOptions, &error)) {
        std::fprintf(stderr, "benchrun: %s\n", qPrintable(error));
        return Launcher::setupFailureStatus;
    }

    Launcher launcher;
    launcher.addSide(new SerialSide(serialOptions, &launcher));
    launcher.addSide(new I2cSide(i2cOptions, &launcher));
    return launcher.run(options);
}
