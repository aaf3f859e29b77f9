/*
 * Declares the dialog that stores the chosen machine type and emits closeapp() when the user
 * confirms the notice about a changed choice.
 */
#pragma once

#include <QDialog>

namespace Ui {
class TypeDialog;
}

class TypeDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TypeDialog(QWidget *parent = nullptr);
    ~TypeDialog() override;

    /* The type as read at construction, 0 if none was stored. */
    int machineType = 0;

    void accept() override;

signals:
    void closeapp();

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void on_radioButtonOthers_toggled(bool checked);

private:
    int chosenType() const;
    bool volumeAllowed() const;

    Ui::TypeDialog *ui;
};
