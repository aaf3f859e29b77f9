#include "typedialog.h"
#include "ui_typedialog.h"

#include <QMessageBox>
#include <QSettings>

TypeDialog::TypeDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::TypeDialog)
{
    ui->setupUi(this);

    QSettings settings;
    machineType = settings.value(QStringLiteral("MainWindow/type")).toInt();
    // The spin boxes always open at the T3 size; stored values are not shown.
    if (machineType == 1)
        ui->radioButtonT3->setChecked(true);
    else if (machineType == 2)
        ui->radioButtonT5->setChecked(true);
}

TypeDialog::~TypeDialog()
{
    delete ui;
}

void TypeDialog::on_buttonBox_accepted()
{
    int chosen = 3;
    if (ui->radioButtonT3->isChecked())
        chosen = 1;
    else if (ui->radioButtonT5->isChecked())
        chosen = 2;
    if (chosen == machineType)
        return;

    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("type"), chosen);
    if (chosen == 3) {
        settings.setValue(QStringLiteral("valueX"), ui->spinBoxX->value());
        settings.setValue(QStringLiteral("valueY"), ui->spinBoxY->value());
        settings.setValue(QStringLiteral("valueZ"), ui->spinBoxZ->value());
    }
    settings.endGroup();
    settings.sync();

    // The view reads the build volume once, so the change needs a restart.
    QMessageBox notice;
    notice.setText(tr("机器型号选择已改，请重启切片软件生效！"));
    notice.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    if (notice.exec() == QMessageBox::Ok)
        emit closeapp();
}

void TypeDialog::on_buttonBox_rejected() { }

void TypeDialog::on_radioButtonOthers_toggled(bool checked)
{
    ui->spinBoxY->setEnabled(checked);
    ui->spinBoxZ->setEnabled(checked);
    ui->spinBoxX->setEnabled(checked);
}
