/*
 * Shows a label and a bar that the caller sets and reads back, and turns the form's button into a
 * userCanceled signal. Stopping the work is left to whatever is connected to that signal.
 */
#include "progressdialog.h"
#include "ui_progressdialog.h"

ProgressDialog::ProgressDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ProgressDialog)
{
    ui->setupUi(this);
}

ProgressDialog::~ProgressDialog()
{
    delete ui;
}

void ProgressDialog::setLabelText(const QString &text)
{
    ui->label->setText(text);
}

void ProgressDialog::setProgress(int value)
{
    // Values outside 0..100 are ignored by the bar, which keeps its last value.
    ui->progressBar->setValue(value);
}

void ProgressDialog::restart()
{
    ui->retranslateUi(this);
    setProgress(0);
}

QString ProgressDialog::labelText() const
{
    return ui->label->text();
}

int ProgressDialog::progress() const
{
    return ui->progressBar->value();
}

void ProgressDialog::on_pushButton_clicked()
{
    // Directly connected slots run before the dialog hides.
    emit userCanceled();
    hide();
}
