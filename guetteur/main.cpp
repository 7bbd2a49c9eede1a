#include "aideversion.h"
#include "ligneconsole.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QSerialPort>

int main(int argc, char *argv[])
{
    const char usage[]
        = "Usage : guetteur [--help | --version]\n"
          "Affiche chaque salve d'octets reçue sur /dev/ttyS0 (9600 bauds) jusqu'à 30 s de\n"
          "silence, puis attend d'être arrêté. Sur un PC : benchrun -- guetteur.\n";
    // Alone on the command line, before any device, port or window.
    if (repondreAideVersion(argc, argv, "guetteur", usage))
        return 0;
    QCoreApplication a(argc, argv);
    // Opening the port sets its speed and mode: not on the system console.
    if (refuserLigneConsole("/dev/ttyS0", "guetteur")
        || refuserLigneNonTerminal("/dev/ttyS0", "guetteur"))
        return 1;

    QSerialPort *port = new QSerialPort(QStringLiteral("/dev/ttyS0"));
    port->setBaudRate(QSerialPort::Baud9600, QSerialPort::AllDirections);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->open(QIODevice::ReadWrite);
    qDebug("<debug> etat ouverture port : %d", int(port->isOpen()));
    if (!port->isOpen()) // which device, and why
        qDebug("guetteur : /dev/ttyS0 : %s", qUtf8Printable(port->errorString()));

    // A burst ends at the first pause longer than 100 ms; 30 s of silence
    // (or a failed wait) ends the monitoring.
    while (port->waitForReadyRead(30000)) {
        QByteArray datas = port->readAll();
        while (port->waitForReadyRead(100))
            datas.append(port->readAll());
        qDebug() << "Octets lus :" << datas.length();
        qDebug() << "Trame reçue: " << datas.toHex();
        qDebug() << "Trame reçue: " << datas;
    }

    port->close();
    qDebug("<debug> etat ouverture port : %d", int(port->isOpen()));
    delete port;

    return a.exec();
}
