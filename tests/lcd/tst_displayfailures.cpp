#include "benchsession.h"

#include <QtTest>

// lcdshow and eclairage when the display is missing: no bus, one chip off the
// bus, or a chip that leaves in the middle. Each says so in one line on
// standard error (device file, address, reason), exits 1, and sends and
// prints nothing after the failure.
class tst_displayfailures : public QObject {
    Q_OBJECT

private slots:
    void reportsAndStops_data();
    void reportsAndStops();
};

static QStringList ok(const QString &address, const QStringList &pairs)
{
    QStringList transfers;
    for (const QString &pair : pairs)
        transfers << address + QStringLiteral(" ok ") + pair;
    return transfers;
}

static const char *const noEntry = "No such file or directory";
static const char *const noAcknowledge = "No such device or address";

void tst_displayfailures::reportsAndStops_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("benchOptions");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("transactions");
    QTest::addColumn<QByteArray>("printed");
    // The line on standard error: the step, the address, the reason; empty for none.
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");

    const QStringList lcdBegin
        = ok("3e", { "80 28", "80 28", "80 28", "80 28", "80 0c", "80 01", "80 06" });
    const QStringList backlightBegin
        = ok("62", { "00 00", "08 ff", "01 20", "04 ff", "03 ff", "02 ff" });
    const QStringList eclairageWrites
        = ok("62", { "00 00", "08 ff", "01 20", "02 ff", "03 00", "04 00" });
    const QByteArray firstLine("Initialisation...\n");

    QTest::newRow("eclairage, no bus") << "eclairage" << QStringList { "--no-i2c-bus" } << 1
                                       << QStringList() << QByteArray() << "ouvrir"
                                       << "0x62" << noEntry;
    QTest::newRow("eclairage, backlight off the bus")
        << "eclairage" << QStringList { "--i2c-absent", "0x62" } << 1
        << QStringList { "62 ENXIO 00 00" } << QByteArray() << "écrire"
        << "0x62" << noAcknowledge;
    QTest::newRow("eclairage, backlight leaves after 3 writes")
        << "eclairage" << QStringList { "--i2c-absent-after", "0x62:3" } << 1
        << eclairageWrites.mid(0, 3) + QStringList { "62 ENXIO 02 ff" } << QByteArray() << "écrire"
        << "0x62" << noAcknowledge;
    QTest::newRow("eclairage, LCD off the bus: not its chip")
        << "eclairage" << QStringList { "--i2c-absent", "0x3e" } << 0 << eclairageWrites
        << QByteArray() << QString() << QString() << QString();

    // lcdshow opens both chips before it prints, and stops at its first failed
    // transfer: with no bus, the first write to the descriptor it could not open.
    QTest::newRow("lcdshow, no bus") << "lcdshow" << QStringList { "--no-i2c-bus" } << 1
                                     << QStringList() << firstLine << "ouvrir"
                                     << "0x62" << noEntry;
    QTest::newRow("lcdshow, LCD off the bus")
        << "lcdshow" << QStringList { "--i2c-absent", "0x3e" } << 1
        << QStringList { "3e ENXIO 80 28" } << firstLine << "écrire"
        << "0x3e" << noAcknowledge;
    QTest::newRow("lcdshow, backlight off the bus")
        << "lcdshow" << QStringList { "--i2c-absent", "0x62" } << 1
        << lcdBegin + QStringList { "62 ENXIO 00 00" } << firstLine << "écrire"
        << "0x62" << noAcknowledge;
    QTest::newRow("lcdshow, backlight leaves after begin")
        << "lcdshow" << QStringList { "--i2c-absent-after", "0x62:6" } << 1
        << lcdBegin + backlightBegin + QStringList { "62 ENXIO 04 00" }
        << QByteArray("Initialisation...\nInitialisation terminée!\nCouleur: blanc\n") << "écrire"
        << "0x62" << noAcknowledge;
    QTest::newRow("lcdshow, LCD leaves while writing Bonjour")
        << "lcdshow" << QStringList { "--i2c-absent-after", "0x3e:10" } << 1
        << lcdBegin + backlightBegin + ok("62", { "04 00", "03 00", "02 ff" })
            + ok("3e", { "80 c5", "40 42", "40 6f" }) + QStringList { "3e ENXIO 40 6e" }
        << QByteArray("Initialisation...\nInitialisation terminée!\nCouleur: blanc\n"
                      "Couleur changée\nDéplacement du curseur vers 5,1\nCurseur à 5,1\n"
                      "Ecriture : 'Bonjour'\n")
        << "écrire"
        << "0x3e" << noAcknowledge;
}

void tst_displayfailures::reportsAndStops()
{
    QFETCH(QString, program);
    QFETCH(QStringList, benchOptions);
    QFETCH(int, status);
    QFETCH(QStringList, transactions);
    QFETCH(QByteArray, printed);
    QFETCH(QString, step);
    QFETCH(QString, address);
    QFETCH(QString, reason);

    // Every case ends by itself. A failing one ends right after its message,
    // a passing one right after its last transfer: its end is waited for from
    // that, however slow the program's start (seconds under an emulator).
    BenchSession run;
    QVERIFY(run.startWithDisplay(program, benchOptions));
    if (!step.isEmpty()) {
        QVERIFY2(QTest::qWaitFor([&run]() { return run.standardError().endsWith('\n'); }, 20000),
            "no message on standard error");
    } else {
        static_cast<void>(QTest::qWaitFor(
            [&]() {
                return run.transactions().size() >= transactions.size()
                    || run.process().state() == QProcess::NotRunning;
            },
            20000));
    }
    QVERIFY2(run.waitForFinished(step.isEmpty() ? 5000 : 10000),
        qPrintable(
            QStringLiteral("still running %1 s after its %2: %3")
                .arg(step.isEmpty() ? 5 : 10)
                .arg(step.isEmpty() ? QStringLiteral("last transfer") : QStringLiteral("message"))
                .arg(QString::fromUtf8(run.standardError()))));
    const QString errors = QString::fromUtf8(run.standardError());
    QCOMPARE(run.exitCode(), status);
    QCOMPARE(run.transactions(), transactions);
    QCOMPARE(run.standardOutput(), printed);

    if (step.isEmpty()) {
        QCOMPARE(errors, QString());
        return;
    }
    // One line, and only one, whatever fails after it.
    QVERIFY2(errors.endsWith(QLatin1Char('\n')) && errors.count(QLatin1Char('\n')) == 1,
        qPrintable(errors));
    for (const QString &part : { step, QStringLiteral("/dev/i2c-1"), address, reason })
        QVERIFY2(
            errors.contains(part), qPrintable(part + QStringLiteral(" missing in: ") + errors));
}

QTEST_GUILESS_MAIN(tst_displayfailures)
#include "tst_displayfailures.moc"
