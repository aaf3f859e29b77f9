#pragma once

#include <QSerialPort>

#include "framecodec.h"

// The serial port and the link layer in one object (see framecodec.h for
// the wire format). Lives on the GUI thread.
class SerialLinkLayer : public QSerialPort
{
    Q_OBJECT

public:
    explicit SerialLinkLayer(QObject *parent = nullptr);

public slots:
    void sendFrame(const QByteArray &data);

signals:
    void frameReceived(const QByteArray &data);

private slots:
    void readFromSerial();

private:
    FrameDecoder decoder;
};
