#include "modelmodifydialog.h"
#include "ui_modelmodifydialog.h"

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

void ModelModifyDialog::on_buttonBox_accepted()
{
    values = readValues();
    accepted = true;
    hide();
}

void ModelModifyDialog::on_uniform_toggled(bool checked)
{
    setUniform(checked);
}
