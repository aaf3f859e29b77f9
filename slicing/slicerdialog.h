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
    // fileButtons false hides the add, edit and delete buttons.
    explicit SlicerDialog(QWidget *parent = nullptr, bool fileButtons = true);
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
    void on_cmbProfile_currentTextChanged(const QString &name);

private:
    // The selected profile's layer height and infill spacing.
    void applyProfileQuality(const QString &name);

    Ui::SlicerDialog *ui;
    bool loading = false;
    QSettings settings;
};
