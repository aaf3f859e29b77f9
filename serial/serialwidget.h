#pragma once

#include <QSettings>
#include <QWidget>

#include "seriallinklayer.h"

namespace Ui {
class serialWidget;
}
class QIntValidator;

class SerialWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SerialWidget(QWidget *parent = nullptr);
    ~SerialWidget() override;

    void refreshPortList();
    // The same from a given list: each entry holds the port name,
    // description, manufacturer, system location, vendor and product ids.
    void refreshPortList(const QList<QStringList> &ports);

    // A vendor or product identifier as shown in the port list: lower-case
    // hex without leading zeros, empty when the port reports none.
    static QString identifierText(bool present, quint16 value);

    SerialLinkLayer link;

signals:
    void status(const QString &text);
    void whenHide();

private slots:
    void showPortInfo(int idx);
    void on_applyButton_clicked();

private:
    Ui::serialWidget *ui;
    QSettings settings;
    QIntValidator *baudValidator = nullptr;
};
