/*
 * Decodes a byte stream into API frames and answers the commands it knows. feed() runs a state
 * machine that collects a frame, checks it and passes it to handleFrame(), which describes it in a
 * note and hands it to the handler for its type. The handlers build the response data, and reply()
 * wraps it with frame() and emits it unless the module is muted. Decoding state and channel
 * persist between calls.
 */
#include "xbeemodule.h"

#include "record.h"

namespace {

constexpr quint8 startDelimiter = 0x7E;

QString hexByte(quint8 byte)
{
    // Only the digits are put in upper case, so the prefix stays a small x, as in 0x7E.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

// Payload shown as C-escaped text, so a telemetry record reads as one line.
QString escaped(const QByteArray &bytes)
{
    QString text;
    for (char character : bytes) {
        const quint8 byte = quint8(character);
        if (byte == '\r')
            text += QLatin1String("\\r");
        else if (byte == '\n')
            text += QLatin1String("\\n");
        else if (byte == '"' || byte == '\\')
            text += QLatin1String(byte == '"' ? "\\\"" : "\\\\");
        else if (byte >= 0x20 && byte < 0x7F)
            text += QLatin1Char(char(byte));
        else
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return text;
}

// Command bytes come from the line and may be anything, so those that are not printable ASCII are
// shown as \x and two hex digits.
QString commandName(const QByteArray &command)
{
    QString name;
    for (char character : command) {
        const quint8 byte = quint8(character);
        name += (byte >= 0x20 && byte < 0x7F)
            ? QString(QLatin1Char(char(byte)))
            : QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return name;
}

} // namespace

XbeeModule::XbeeModule(QObject *parent) : QObject(parent) { }

// 0xFF minus the low byte of the sum. For the data 08 01 43 48 the sum is 0x94, so the checksum is
// 0x6B.
quint8 XbeeModule::checksum(const QByteArray &frameData)
{
    quint8 sum = 0;
    for (char byte : frameData)
        sum = quint8(sum + quint8(byte));
    return quint8(0xFF - sum);
}

QByteArray XbeeModule::frame(const QByteArray &frameData)
{
    QByteArray bytes;
    bytes.append(char(startDelimiter));
    // The length goes high byte first and counts only the frame data, not the delimiter, the
    // length itself or the checksum. The data 08 01 43 48 becomes 7E 00 04 08 01 43 48 6B.
    bytes.append(char(quint8(frameData.size() >> 8)));
    bytes.append(char(quint8(frameData.size() & 0xFF)));
    bytes.append(frameData);
    bytes.append(char(checksum(frameData)));
    return bytes;
}

// The state outlives the call, so a frame may arrive split over several reads, or several frames
// in one.
void XbeeModule::feed(const QByteArray &bytes)
{
    for (char character : bytes) {
        const quint8 byte = quint8(character);
        switch (state) {
        case State::Idle:
            // The delimiter is looked for only between frames. Within one, 0x7E is an ordinary
            // length, data or checksum byte, since this mode has no escapes.
            if (byte == startDelimiter) {
                reportStray();
                state = State::LengthHigh;
            } else {
                stray.append(char(byte));
            }
            break;
        case State::LengthHigh:
            length = byte << 8;
            state = State::LengthLow;
            break;
        case State::LengthLow:
            length |= byte;
            data.clear();
            // A zero length must skip the Data state, which appends a byte before comparing sizes
            // and so would never match 0.
            state = length > 0 ? State::Data : State::Checksum;
            break;
        case State::Data:
            data.append(char(byte));
            if (data.size() == length)
                state = State::Checksum;
            break;
        case State::Checksum:
            // Back to Idle whatever the outcome, so a bad frame costs only itself and the next
            // delimiter starts afresh.
            state = State::Idle;
            // Tested first because the other branches read data.at(0). The checksum byte of an
            // empty frame is consumed without being compared.
            if (length == 0) {
                emit note(QStringLiteral("empty frame (length 0) ignored"));
            } else if (byte != checksum(data)) {
                emit note(QStringLiteral("frame %1 length %2 checksum bad (%3, expected %4): "
                                         "dropped")
                              .arg(hexByte(quint8(data.at(0))))
                              .arg(length)
                              .arg(hexByte(byte), hexByte(checksum(data))));
            } else {
                handleFrame();
            }
            break;
        }
    }
    // Bytes outside a frame are reported once the program pauses.
    if (state == State::Idle)
        reportStray();
}

void XbeeModule::reportStray()
{
    if (stray.isEmpty())
        return;
    emit note(QStringLiteral("%1 stray byte%2 outside a frame: %3")
                  .arg(stray.size())
                  .arg(stray.size() == 1 ? QString() : QStringLiteral("s"), Record::hex(stray)));
    stray.clear();
}

void XbeeModule::handleFrame()
{
    const QString heading = QStringLiteral("frame %1 length %2 checksum ok: ")
                                .arg(hexByte(quint8(data.at(0))))
                                .arg(length);
    const quint8 identifier = quint8(data.at(0));
    // Four bytes are the least an AT command needs: type, frame identifier and two command
    // characters. handleAtCommand() relies on this and does not check again.
    if (identifier == AtCommand && data.size() >= 4) {
        emit note(heading
            + QStringLiteral("AT command id %1 %2%3")
                  .arg(hexByte(quint8(data.at(1))), commandName(data.mid(2, 2)),
                      data.size() > 4 ? QStringLiteral(" parameter ") + Record::hex(data.mid(4))
                                      : QString()));
        handleAtCommand(data);
    } else if (identifier == TransmitRequest16 && data.size() >= 5) {
        // The payload follows five bytes of header: type, frame identifier, two address bytes and
        // options. A frame of exactly five bytes has an empty payload.
        const QByteArray payload = data.mid(5);
        emit note(heading
            + QStringLiteral("transmit request id %1 to %2 options %3, %4 data "
                             "bytes \"%5\"")
                  .arg(hexByte(quint8(data.at(1))),
                      Record::hex(data.mid(2, 2))
                          .remove(QLatin1Char(' '))
                          .prepend(QLatin1String("0x")),
                      hexByte(quint8(data.at(4))))
                  .arg(payload.size())
                  .arg(escaped(payload)));
        handleTransmitRequest(data);
    } else {
        emit note(heading + QStringLiteral("not understood, no answer"));
    }
}

// The response repeats the frame identifier and command, then adds a status and, for a query, the
// value. Asking CH with identifier 1 while the channel is 0x0C gives 88 01 43 48 00 0C.
void XbeeModule::handleAtCommand(const QByteArray &frameData)
{
    const QByteArray command = frameData.mid(2, 2);
    const QByteArray parameter = frameData.mid(4);
    QByteArray response;
    response.append(char(AtCommandResponse));
    response.append(frameData.at(1));
    response.append(command);
    QString description;
    if (command == "CH") {
        // No parameter reads the channel and one byte sets it; a longer one is refused and leaves
        // the channel as it was.
        if (parameter.isEmpty()) {
            response.append(char(AtOk));
            response.append(char(channel));
            description = QStringLiteral("status 0x00 value %1").arg(hexByte(channel));
        } else if (parameter.size() == 1) {
            channel = quint8(parameter.at(0));
            response.append(char(AtOk));
            description = QStringLiteral("status 0x00, channel set to %1").arg(hexByte(channel));
        } else {
            response.append(char(AtError));
            description = QStringLiteral("status 0x01 (bad parameter)");
        }
    } else {
        response.append(char(AtInvalidCommand));
        description = QStringLiteral("status 0x02 (invalid command)");
    }
    // A frame identifier of 0 asks for no response.
    if (frameData.at(1) == 0) {
        // Checked after the command has run, so setting the channel with identifier 0 still takes
        // effect.
        emit note(QStringLiteral("frame id 0x00: no response"));
        return;
    }
    reply(response,
        QStringLiteral("AT command response id %1 %2 ")
                .arg(hexByte(quint8(frameData.at(1))), commandName(command))
            + description);
}

void XbeeModule::handleTransmitRequest(const QByteArray &frameData)
{
    const quint8 identifier = quint8(frameData.at(1));
    if (identifier == 0)
        return;
    QByteArray status;
    status.append(char(TransmitStatus));
    status.append(char(identifier));
    // The status is success for every request, as no radio transmission is modelled.
    status.append(char(0x00));
    reply(status, QStringLiteral("transmit status id %1 success").arg(hexByte(identifier)));
}

void XbeeModule::reply(const QByteArray &frameData, const QString &description)
{
    // Muting acts only here, after the frame has been decoded and any channel change made.
    if (muted) {
        emit note(QStringLiteral("mute: no answer"));
        return;
    }
    const QByteArray bytes = frame(frameData);
    emit note(QStringLiteral("answer: ") + description + QStringLiteral(" (") + Record::hex(bytes)
        + QLatin1Char(')'));
    emit answer(bytes);
}
