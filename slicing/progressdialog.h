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
    // As at a new run: bar at 0 and the form's own texts, so that the text
    // a finished run left is never shown for the next one.
    void restart();
    QString labelText() const;
    int progress() const;

signals:
    void userCanceled();

private slots:
    void on_pushButton_clicked();

private:
    Ui::ProgressDialog *ui;
};
