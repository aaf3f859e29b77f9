/*
 * A console panel whose printData overload picks the format: a QByteArray is shown as hex, a
 * QString as it stands.
 */
#pragma once

#include <QWidget>

namespace Ui {
class consoleWidget;
}

class ConsoleWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ConsoleWidget(QWidget *parent = nullptr, bool showInput = false);
    ~ConsoleWidget() override;

    QString text() const; // the pane's plain text, for callers and tests

signals:
    void dataEntered(const QByteArray &data);

public slots:
    void printData(const QByteArray &data);
    void printData(const QString &data);
    void clearConsole();

private slots:
    void on_submit_clicked();

private:
    // Owned by this object and deleted in the destructor.
    Ui::consoleWidget *ui;
};
