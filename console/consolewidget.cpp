/*
 * Wraps a ConsoleCore pane and an optional input row: text or hex dumps enter through printData,
 * and typed input leaves through dataEntered.
 */
#include "consolewidget.h"

#include "ui_consolewidget.h"

ConsoleWidget::ConsoleWidget(QWidget *parent, bool showInput)
    : QWidget(parent)
    , ui(new Ui::consoleWidget)
{
    ui->setupUi(this);
    if (!showInput) {
        ui->editbox->hide();
        ui->submit->hide();
    }
    connect(ui->console, &ConsoleCore::dataEntered, this, &ConsoleWidget::dataEntered);
}

ConsoleWidget::~ConsoleWidget()
{
    delete ui;
}

QString ConsoleWidget::text() const
{
    return ui->console->toPlainText();
}

void ConsoleWidget::printData(const QByteArray &data)
{
    // Byte 0x0A prints as "0A ". Where char is signed, dropping the unsigned cast would
    // sign-extend high bytes, so 0xFF would print as FFFFFFFF.
    for (const char byte : data)
        ui->console->printData(QString::asprintf("%02X ", static_cast<unsigned char>(byte)));
}

void ConsoleWidget::printData(const QString &data)
{
    ui->console->printData(data);
}

void ConsoleWidget::clearConsole()
{
    ui->console->clearConsole();
}

void ConsoleWidget::on_submit_clicked()
{
    emit dataEntered((ui->editbox->text() + QLatin1Char('\n')).toUtf8());
}
