/*
 * Lets the user type three numbers and keeps them for the caller. OK passes through two slots:
 * accept() decides whether the dialog may close, and on_buttonBox_accepted() copies the fields
 * into the public members. Both ask valuesAllowed(), so a refused zero neither closes the dialog
 * nor changes the stored result.
 */
#include "modelmodifydialog.h"
#include "ui_modelmodifydialog.h"

#include <QMessageBox>

ModelModifyDialog::ModelModifyDialog(QWidget *parent)
    : QDialog(parent)
    , values(0.0f, 0.0f, 0.0f)
    , accepted(false)
    , ui(new Ui::ModelModifyDialog)
{
    ui->setupUi(this);
}

ModelModifyDialog::~ModelModifyDialog()
{
    delete ui;
}

void ModelModifyDialog::setValues(float x, float y, float z)
{
    // X goes first: in uniform mode its change is copied to Y and Z, which the next two calls then
    // overwrite.
    ui->x->setValue(x);
    ui->y->setValue(y);
    ui->z->setValue(z);
}

QVector3D ModelModifyDialog::readValues() const
{
    return QVector3D(float(ui->x->value()), float(ui->y->value()), float(ui->z->value()));
}

void ModelModifyDialog::setUniform(bool on)
{
    const auto xChanged = QOverload<double>::of(&QDoubleSpinBox::valueChanged);
    // Checking the box re-enters here through on_uniform_toggled; unique
    // connections keep X from being copied twice.
    ui->uniform->setChecked(on);
    if (on) {
        connect(ui->x, xChanged, ui->y, &QDoubleSpinBox::setValue, Qt::UniqueConnection);
        connect(ui->x, xChanged, ui->z, &QDoubleSpinBox::setValue, Qt::UniqueConnection);
    } else {
        disconnect(ui->x, xChanged, ui->y, &QDoubleSpinBox::setValue);
        disconnect(ui->x, xChanged, ui->z, &QDoubleSpinBox::setValue);
    }
    ui->y->setEnabled(!on);
    ui->z->setEnabled(!on);
}

bool ModelModifyDialog::valuesAllowed() const
{
    const QVector3D v = readValues();
    // With zeros refused, (1, 0, 1) fails; otherwise it passes, as a zero angle or move is
    // harmless.
    return !zeroRefused || (v.x() != 0.0f && v.y() != 0.0f && v.z() != 0.0f);
}

// The button box reaches this before on_buttonBox_accepted.
void ModelModifyDialog::accept()
{
    if (!valuesAllowed()) {
        QMessageBox::warning(this, tr("提示"), tr("缩放比例不能为 0"));
        return;
    }
    QDialog::accept();
}

void ModelModifyDialog::on_buttonBox_accepted()
{
    // The button's signal arrives here even when accept() has refused, so the check is repeated.
    if (!valuesAllowed())
        return;
    values = readValues();
    accepted = true;
    hide();
}

void ModelModifyDialog::on_uniform_toggled(bool checked)
{
    setUniform(checked);
}
