/*
 * Lets the user pick a machine type and keeps it in the settings group "MainWindow". The
 * constructor loads the stored type, accept() keeps the dialog open while a custom volume has a
 * zero side, and on_buttonBox_accepted() stores a changed choice and offers to close the program.
 * Types 1 and 2 are the fixed machines; 3 takes its volume from the spin boxes.
 */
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
    settings.beginGroup(QStringLiteral("MainWindow"));
    // A missing key reads as 0, which chosenType() never returns, so the first valid acceptance
    // counts as a change and is stored.
    machineType = settings.value(QStringLiteral("type")).toInt();
    if (machineType == 1) {
        ui->radioButtonT3->setChecked(true);
    } else if (machineType == 2) {
        ui->radioButtonT5->setChecked(true);
    } else if (machineType == 3) {
        // The volume in force is shown, so that it can be changed.
        ui->spinBoxX->setValue(
            settings.value(QStringLiteral("valueX"), ui->spinBoxX->value()).toInt());
        ui->spinBoxY->setValue(
            settings.value(QStringLiteral("valueY"), ui->spinBoxY->value()).toInt());
        ui->spinBoxZ->setValue(
            settings.value(QStringLiteral("valueZ"), ui->spinBoxZ->value()).toInt());
    }
    settings.endGroup();
}

int TypeDialog::chosenType() const
{
    // Type 3 is the fallback, so it is also the answer when no radio button is checked.
    if (ui->radioButtonT3->isChecked())
        return 1;
    if (ui->radioButtonT5->isChecked())
        return 2;
    return 3;
}

// A side of 0 would fail every model's size check.
bool TypeDialog::volumeAllowed() const
{
    return chosenType() != 3
        || (ui->spinBoxX->value() > 0 && ui->spinBoxY->value() > 0 && ui->spinBoxZ->value() > 0);
}

// The button box reaches this before on_buttonBox_accepted.
void TypeDialog::accept()
{
    if (!volumeAllowed()) {
        QMessageBox::warning(this, tr("提示"), tr("机器尺寸不能为 0，请输入 X、Y、Z 方向的尺寸"));
        return;
    }
    QDialog::accept();
}

TypeDialog::~TypeDialog()
{
    delete ui;
}

void TypeDialog::on_buttonBox_accepted()
{
    // A refusal in accept() does not stop the button box's signal from reaching this slot. Without
    // this second check a zero side would still be stored.
    if (!volumeAllowed())
        return;
    const int chosen = chosenType();
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    // With "Others" kept, new sizes are a change as well.
    const bool sameVolume = chosen != 3
        || (settings.value(QStringLiteral("valueX")).toInt() == ui->spinBoxX->value()
            && settings.value(QStringLiteral("valueY")).toInt() == ui->spinBoxY->value()
            && settings.value(QStringLiteral("valueZ")).toInt() == ui->spinBoxZ->value());
    // Stored type 3 with X at 200 and the box now at 180 makes sameVolume false, so the new size
    // is saved although the type is unchanged.
    if (chosen == machineType && sameVolume)
        return;

    settings.setValue(QStringLiteral("type"), chosen);
    if (chosen == 3) {
        settings.setValue(QStringLiteral("valueX"), ui->spinBoxX->value());
        settings.setValue(QStringLiteral("valueY"), ui->spinBoxY->value());
        settings.setValue(QStringLiteral("valueZ"), ui->spinBoxZ->value());
    }
    settings.endGroup();
    // Writes the values out now, before the notice below can lead to the program closing.
    settings.sync();

    // The view reads the build volume once, so the change needs a restart.
    QMessageBox notice;
    notice.setText(tr("机器型号选择已改，请重启切片软件生效！"));
    notice.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    // Cancel only skips the request to close; the new choice is already stored and stays.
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
