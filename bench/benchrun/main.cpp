// benchrun: runs an unmodified program against the simulated board.
#include "launcher.h"
#include "serialside.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs PROGRAM with /dev/ttyS0 replaced by a simulated serial line."));
    parser.addHelpOption();
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    Launcher::addOptions(&parser);
    SerialSide::addOptions(&parser);
    parser.process(app);

    Launcher::Options options;
    SerialSide::Options serialOptions;
    QString error;
    if (!Launcher::readOptions(parser, &options, &error)
        || !SerialSide::readOptions(parser, &serialOptions, &error)) {
        std::fprintf(stderr, "benchrun: %s\n", qPrintable(error));
        return Launcher::setupFailureStatus;
    }

    Launcher launcher;
    launcher.addSide(new SerialSide(serialOptions, &launcher));
    return launcher.run(options);
}
