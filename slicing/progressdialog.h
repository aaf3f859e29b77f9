#pragma once

#include <QDialog>

namespace Ui {
class ProgressDialog;
}

class ProgressDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProgressDialog(QWidget *parent = nullptr);
    ~ProgressDialog() override;

    void setLabelText(const QString &text);
    void setProgress(int value);
    QString labelText() const;
    int progress() const;

signals:
    void userCanceled();

private slots:
    void on_pushButton_clicked();

private:
    Ui::ProgressDialog *ui;
};
