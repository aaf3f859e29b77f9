#include "seriallinklayer.h"

SerialLinkLayer::SerialLinkLayer(QObject *parent)
    : QSerialPort(parent)
{
    connect(this, &QSerialPort::readyRead, this, &SerialLinkLayer::readFromSerial);
    // Left open, a vanished port would take every later frame without a
    // word, and its read notifier would fire without end (a hung-up line
    // reports a read error on every turn of the event loop).
    connect(this, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) || !isOpen())
            return;
        const QString name = portName();
        close();
        emit portLost(name);
    });
}

void SerialLinkLayer::sendFrame(const QByteArray &data)
{
    // One write per frame; a closed port just loses it, the exchange above
    // notices the silence.
    write(FrameEncoder::encode(data));
}

void SerialLinkLayer::readFromSerial()
{
    const QList<QByteArray> frames = decoder.feed(readAll());
    for (const QByteArray &frame : frames)
        emit frameReceived(frame);
}
