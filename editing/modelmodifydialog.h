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

    QVector3D values;
    bool accepted = false;

private slots:
    void on_buttonBox_accepted();
    void on_uniform_toggled(bool checked);

private:
    Ui::ModelModifyDialog *ui;
};
