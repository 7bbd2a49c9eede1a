#ifndef BENCH_XBEEMODULE_H
#define BENCH_XBEEMODULE_H

#include <QByteArray>
#include <QObject>
#include <QString>

// A model of an XBee radio module in API mode without escapes, as far as the
// programs on the line need one. It decodes every frame the program writes,
// reports stray bytes and bad checksums, and answers:
//  - an AT command (0x08) with an AT command response (0x88) carrying the same
//    frame identifier and command, a status and the value (CH: the channel;
//    an unknown command: status 0x02, invalid command);
//  - a transmit request (0x01) whose frame identifier is not 0 with a
//    transmit status (0x89, success).
// No I/O of its own: bytes come in through feed(), answers and notes leave
// through signals.
class XbeeModule : public QObject {
    Q_OBJECT

public:
    enum ApiIdentifier : quint8 {
        TransmitRequest16 = 0x01,
        AtCommand = 0x08,
        AtCommandResponse = 0x88,
        TransmitStatus = 0x89,
    };
    enum AtStatus : quint8 { AtOk = 0x00, AtError = 0x01, AtInvalidCommand = 0x02 };

    explicit XbeeModule(QObject *parent = nullptr);

    void setChannel(quint8 value) { channel = value; }
    quint8 currentChannel() const { return channel; }
    // A mute module decodes and reports but never answers.
    void setMute(bool mute) { muted = mute; }

    void feed(const QByteArray &bytes);

    // A whole frame around `frameData` (API identifier first), checksum included.
    static QByteArray frame(const QByteArray &frameData);
    static quint8 checksum(const QByteArray &frameData);

signals:
    void note(const QString &text);
    void answer(const QByteArray &frame);

private:
    enum class State { Idle, LengthHigh, LengthLow, Data, Checksum };

    void reportStray();
    void handleFrame();
    void handleAtCommand(const QByteArray &data);
    void handleTransmitRequest(const QByteArray &data);
    void reply(const QByteArray &frameData, const QString &description);

    State state = State::Idle;
    int length = 0;
    QByteArray data;
    QByteArray stray;
    quint8 channel = 0x0C;
    bool muted = false;
};

#endif // BENCH_XBEEMODULE_H
