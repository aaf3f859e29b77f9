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
    // The port went away under us (an adapter unplugged, the other end of a
    // line closed); it has been closed and must be opened again.
    void portLost(const QString &portName);

private slots:
    void readFromSerial();

private:
    FrameDecoder decoder;
};
