#include "seriallinklayer.h"

SerialLinkLayer::SerialLinkLayer(QObject *parent)
    : QSerialPort(parent)
{
    connect(this, &QSerialPort::readyRead, this, &SerialLinkLayer::readFromSerial);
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
