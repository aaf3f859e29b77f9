#pragma once

#include <QDialog>
#include <QVector3D>

namespace Ui {
class ModelModifyDialog;
}

// Three typed values (angles, factors or a move) for one model edit.
class ModelModifyDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ModelModifyDialog(QWidget *parent = nullptr);
    ~ModelModifyDialog() override;

    void setValues(float x, float y, float z);
    QVector3D readValues() const;
    void setUniform(bool on);
    // For factors: a value of 0 would flatten the model for good, so OK
    // then keeps the dialog open with a message.
    void setZeroRefused(bool on) { zeroRefused = on; }

    void accept() override;

    QVector3D values;
    bool accepted = false;

private slots:
    void on_buttonBox_accepted();
    void on_uniform_toggled(bool checked);

private:
    bool valuesAllowed() const;

    Ui::ModelModifyDialog *ui;
    bool zeroRefused = false;
};
