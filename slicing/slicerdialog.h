#pragma once

#include <QDialog>
#include <QSettings>

namespace Ui {
class SlicerDialog;
}

class SlicerDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SlicerDialog(QWidget *parent = nullptr);
    ~SlicerDialog() override;

    void loadProfiles();

    QString profileName;
    int temperature = 0;
    int infillLineSpacing = 0;
    int layerThickness = 0;
    bool raft = false;
    bool support = false;
    bool configured = false;

private slots:
    void on_btnOk_accepted();
    void on_btnAdd_clicked();
    void on_btnEdit_clicked();
    void on_btnDel_clicked();

private:
    Ui::SlicerDialog *ui;
    QSettings settings;
};
