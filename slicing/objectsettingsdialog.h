#pragma once

#include <QAbstractButton>
#include <QDialog>

#include <functional>

#include "modelsettings.h"

namespace Ui {
class ObjectSettingsDialog;
}

// The selected models' own settings: each field either the model's own
// value or "as the profile". OK first asks `check` (the wrapper's own check
// of the values): a refusal keeps the dialog open with the reason.
class ObjectSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // The reason the settings cannot be sliced, or empty; `warnings` gets
    // the values past their usual range.
    using Check = std::function<QString(const ModelSettings &, QStringList *warnings)>;

    ObjectSettingsDialog(const ModelSettings &initial, const QString &models, Check check,
                         QWidget *parent = nullptr);
    ~ObjectSettingsDialog() override;

    // The initial settings with the form's fields laid over them (a field
    // left "as the profile" removes the model's own value).
    ModelSettings settings() const;

public slots:
    void accept() override;

private slots:
    void on_buttonBox_clicked(QAbstractButton *button);

private:
    void show(const ModelSettings &s);

    Ui::ObjectSettingsDialog *ui;
    ModelSettings initial;
    Check check;
};
