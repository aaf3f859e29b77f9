/*
 * Shows a model's own settings in a form and reads them back. The constructor fills the choices
 * and calls show(), settings() lays the fields over the initial settings, and accept() passes that
 * result to the check before the dialog may close. show() and settings() have to agree on the
 * codes: -1 in a number box and index 0 in a combo box mean that the model has no value of its
 * own.
 */
#include "objectsettingsdialog.h"
#include "ui_objectsettingsdialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

// The same constants serve for reading and writing, so that show() and settings() cannot drift
// apart in the spelling of a key.
const QString density = QStringLiteral("infill_sparse_density");
const QString pattern = QStringLiteral("infill_pattern");
const QString walls = QStringLiteral("wall_line_count");
const QString topLayers = QStringLiteral("top_layers");
const QString bottomLayers = QStringLiteral("bottom_layers");
const QString support = QStringLiteral("support_enable");
const QString adhesion = QStringLiteral("adhesion_type");

} // namespace

ObjectSettingsDialog::ObjectSettingsDialog(const ModelSettings &initial, const QString &models,
                                           Check check, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::ObjectSettingsDialog)
    , initial(initial)
    , check(std::move(check))
{
    ui->setupUi(this);
    ui->labelModels->setText(models);
    const QString asProfile = tr("按配置文件");
    // One below the range stands for "as the profile".
    for (QSpinBox *box : {ui->spinInfill, ui->spinWalls, ui->spinTopLayers, ui->spinBottomLayers}) {
        // QSpinBox shows the special text in place of its minimum. With -1 as the minimum, 0 stays
        // a value of its own, such as 0 % infill.
        box->setMinimum(-1);
        box->setSpecialValueText(asProfile);
    }
    ui->spinInfill->setMaximum(100);
    ui->spinInfill->setSuffix(QStringLiteral(" %"));
    ui->spinWalls->setMaximum(50);
    ui->spinTopLayers->setMaximum(200);
    ui->spinBottomLayers->setMaximum(200);
    ui->comboPattern->addItem(asProfile);
    const std::pair<const char *, QString> patterns[]
        = {{"grid", tr("网格")},    {"lines", tr("直线")},  {"triangles", tr("三角形")},
           {"cubic", tr("立方体")}, {"gyroid", tr("螺旋")}, {"concentric", tr("同心")},
           {"zigzag", tr("锯齿")}};
    // The untranslated name is the item's data and is what settings() stores; the translated text
    // is only for display.
    for (const auto &p : patterns)
        ui->comboPattern->addItem(p.second, QString::fromLatin1(p.first));
    for (QComboBox *combo : {ui->comboSupport, ui->comboAdhesion}) {
        combo->addItem(asProfile);
        combo->addItem(tr("使用"), QStringLiteral("on"));
        combo->addItem(tr("不使用"), QStringLiteral("off"));
    }
    show(initial);
}

ObjectSettingsDialog::~ObjectSettingsDialog()
{
    delete ui;
}

// The name hides QWidget::show(), so a call without arguments on this type does not compile.
void ObjectSettingsDialog::show(const ModelSettings &s)
{
    const auto number = [&s](const QString &key) {
        bool ok = false;
        // Read as a decimal number and cut to a whole one, so "12.7" shows as 12. A missing or
        // unreadable value gives -1.
        const int v = int(s.value(key).toDouble(&ok));
        return s.has(key) && ok ? v : -1;
    };
    ui->spinInfill->setValue(number(density));
    ui->spinWalls->setValue(number(walls));
    ui->spinTopLayers->setValue(number(topLayers));
    ui->spinBottomLayers->setValue(number(bottomLayers));
    // findData() returns -1 for a pattern not in the list; qMax turns that into index 0, "as the
    // profile".
    ui->comboPattern->setCurrentIndex(qMax(0, ui->comboPattern->findData(s.value(pattern))));
    const auto onOff = [](QComboBox *combo, bool given, bool on) {
        combo->setCurrentIndex(!given ? 0 : on ? 1 : 2);
    };
    onOff(ui->comboSupport, s.has(support), s.value(support) == QLatin1String("true"));
    // A value other than "none" shows as on, so "brim" and "skirt" look the same here.
    onOff(ui->comboAdhesion, s.has(adhesion), s.value(adhesion) != QLatin1String("none"));
}

ModelSettings ObjectSettingsDialog::settings() const
{
    // Starting from the initial settings keeps the role and the overrides that have no field in
    // this form.
    ModelSettings s = initial;
    const auto put = [&s](const QString &key, bool given, const QString &value) {
        if (given)
            s.set(key, value);
        else
            s.remove(key);
    };
    for (const auto &field :
         {std::make_pair(density, ui->spinInfill), std::make_pair(walls, ui->spinWalls),
          std::make_pair(topLayers, ui->spinTopLayers),
          std::make_pair(bottomLayers, ui->spinBottomLayers)})
        put(field.first, field.second->value() >= 0, QString::number(field.second->value()));
    put(pattern, ui->comboPattern->currentIndex() > 0, ui->comboPattern->currentData().toString());
    // Off is stored as a value of the model's own and differs from index 0, which removes the key.
    put(support, ui->comboSupport->currentIndex() > 0,
        ui->comboSupport->currentIndex() == 1 ? QStringLiteral("true") : QStringLiteral("false"));
    put(adhesion, ui->comboAdhesion->currentIndex() > 0,
        ui->comboAdhesion->currentIndex() == 1 ? QStringLiteral("brim") : QStringLiteral("none"));
    return s;
}

// Only the form is refilled, with the overrides cleared; `initial` itself stays unchanged.
void ObjectSettingsDialog::on_buttonBox_clicked(QAbstractButton *button)
{
    if (ui->buttonBox->buttonRole(button) == QDialogButtonBox::ResetRole) {
        ModelSettings plain = initial;
        plain.overrides.clear();
        show(plain);
    }
}

void ObjectSettingsDialog::accept()
{
    if (check) {
        QStringList warnings;
        const QString problem = check(settings(), &warnings);
        if (!problem.isEmpty()) {
            QMessageBox::warning(this, tr("模型设置"), problem);
            return;
        }
        // Warnings are only shown; unlike a problem, they do not keep the dialog from closing.
        if (!warnings.isEmpty())
            QMessageBox::information(
                this, tr("模型设置"),
                tr("以下设置超出常用范围：%1").arg(warnings.join(QStringLiteral("; "))));
    }
    QDialog::accept();
}
