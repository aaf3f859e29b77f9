/*
 * Lets the user pick a profile file and the temperature, layer height, infill spacing, raft and
 * support for a slicing run. The profile folder is listed into the combo box, and each selection
 * refreshes layer height and infill spacing from stored settings or the profile itself. Accepting
 * copies the widgets into the public fields, where the caller reads them, and stores them for next
 * time. Adding and deleting work on the files directly and then reload the list.
 */
#include "slicerdialog.h"
#include "ui_slicerdialog.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QPushButton>
#include <QUrl>

#include "enginejob.h"
#include "profilevalues.h"
#include "sliceparameters.h"

namespace {

// Relative, so it follows the process's working directory: changing that directory changes which
// profiles are listed.
const QString profileDir = QStringLiteral("./profile");

// Layer height and infill spacing are remembered for each profile apart.
QString profileKey(const QString &profile, const char *value)
{
    // For the profile "Low Quality" and "layerThickness" the key is slicerdialog/profiles/Low
    // Quality/layerThickness.
    return QStringLiteral("slicerdialog/profiles/") + profile + QLatin1Char('/')
        + QLatin1String(value);
}

// Exact, case-sensitive match. Add and delete refuse a selected profile that matches; edit still
// opens it.
bool isProtected(const QString &name)
{
    return name == QLatin1String("High Quality") || name == QLatin1String("Normal  Quality")
        || name == QLatin1String("Low Quality");
}

// A new name must stay a plain file name inside the profile folder.
bool isSafeProfileName(const QString &name)
{
    return !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1String(".."))
        && !name.contains(QChar(0));
}

} // namespace

SlicerDialog::SlicerDialog(QWidget *parent, bool fileButtons)
    : QDialog(parent)
    , ui(new Ui::SlicerDialog)
{
    ui->setupUi(this);
    // The ranges must be set before loadProfiles(), because setValue() clamps to the range in
    // force and stored values would be cut to the form's limits.
    ui->tempVal->setRange(SliceParameters::temperature.minimum,
                          SliceParameters::temperature.maximum);
    ui->tempVal_2->setRange(SliceParameters::layerThickness.minimum,
                            SliceParameters::layerThickness.maximum);
    ui->tempVal_3->setRange(SliceParameters::infillLineSpacing.minimum,
                            SliceParameters::infillLineSpacing.maximum);
    loadProfiles();
    configured = false;
    ui->btnOk->button(QDialogButtonBox::Ok)->setText(tr("导出Gcode"));
    ui->btnOk->button(QDialogButtonBox::Cancel)->setText(tr("关闭"));
    if (!fileButtons) {
        ui->btnEdit->hide();
        ui->btnAdd->hide();
        ui->btnDel->hide();
    }
}

SlicerDialog::~SlicerDialog()
{
    delete ui;
}

void SlicerDialog::loadProfiles()
{
    // Clearing and filling the combo box changes its current text several times. The flag keeps
    // the slot from applying quality values for those passing selections; applyProfileQuality()
    // runs once at the end instead.
    loading = true;
    ui->cmbProfile->clear();
    QDir dir(profileDir);
    if (!dir.exists())
        QDir().mkpath(profileDir);
    const QStringList names = dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    ui->cmbProfile->addItems(names);

    const QString last = settings.value(QStringLiteral("slicerdialog/lastProfile")).toString();
    // A remembered profile that is no longer in the folder gives -1, and the first name in the
    // list stays selected.
    const int index = ui->cmbProfile->findText(last, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        ui->cmbProfile->setCurrentIndex(index);
    loading = false;

    const QString tempKey = QStringLiteral("slicerdialog/lastTemperature");
    const QString infillKey = QStringLiteral("slicerdialog/lastInfillLineSpacing");
    const QString layerKey = QStringLiteral("slicerdialog/lastLayerThickness");
    if (settings.contains(tempKey))
        ui->tempVal->setValue(settings.value(tempKey).toInt());
    if (settings.contains(infillKey))
        ui->tempVal_3->setValue(settings.value(infillKey).toInt());
    if (settings.contains(layerKey))
        ui->tempVal_2->setValue(settings.value(layerKey).toInt());
    ui->enableRaft->setChecked(settings.value(QStringLiteral("slicerdialog/lastRaft")).toBool());
    ui->enableSupport->setChecked(
        settings.value(QStringLiteral("slicerdialog/lastSupport")).toBool());
    // Must come after the last values above, since it replaces layer height and infill spacing
    // with the profile's. With no profile it returns at once and the last values stay.
    // Temperature, raft and support are not kept per profile.
    applyProfileQuality(ui->cmbProfile->currentText());
}

void SlicerDialog::on_cmbProfile_currentTextChanged(const QString &name)
{
    if (!loading)
        applyProfileQuality(name);
}

void SlicerDialog::applyProfileQuality(const QString &name)
{
    if (name.isEmpty())
        return;
    // What the user chose for this profile before; else the profile's own
    // values, so that a finer profile really prints finer; else the last
    // values of any profile, else the form's.
    ProfileValues profile;
    profile.load(profileDir + QLatin1Char('/') + name);
    const QString layerKey = profileKey(name, "layerThickness");
    const QString infillKey = profileKey(name, "infillLineSpacing");
    // With no stored height, a profile giving 100 shows 100; one giving 0 falls back to the last
    // accepted height, or 200 if there is none.
    if (settings.contains(layerKey))
        ui->tempVal_2->setValue(settings.value(layerKey).toInt());
    else if (profile.layerThicknessUm() > 0)
        ui->tempVal_2->setValue(profile.layerThicknessUm());
    else
        ui->tempVal_2->setValue(
            settings.value(QStringLiteral("slicerdialog/lastLayerThickness"), 200).toInt());
    // Unlike the layer height, a spacing of 0 from the profile counts as a value; only a negative
    // result falls through to the last spacing or 2000.
    if (settings.contains(infillKey))
        ui->tempVal_3->setValue(settings.value(infillKey).toInt());
    else if (profileInfillSpacingUm(profileDir + QLatin1Char('/') + name) >= 0)
        ui->tempVal_3->setValue(profileInfillSpacingUm(profileDir + QLatin1Char('/') + name));
    else
        ui->tempVal_3->setValue(
            settings.value(QStringLiteral("slicerdialog/lastInfillLineSpacing"), 2000).toInt());
}

void SlicerDialog::on_btnOk_accepted()
{
    temperature = ui->tempVal->value();
    infillLineSpacing = ui->tempVal_3->value();
    layerThickness = ui->tempVal_2->value();
    raft = ui->enableRaft->isChecked();
    support = ui->enableSupport->isChecked();
    profileName = ui->cmbProfile->currentText();
    // The fields above are already updated here, but without a profile nothing is stored and
    // configured keeps its value.
    if (profileName.isEmpty())
        return;

    configured = true;
    settings.setValue(QStringLiteral("slicerdialog/lastProfile"), profileName);
    settings.setValue(QStringLiteral("slicerdialog/lastRaft"), raft);
    settings.setValue(QStringLiteral("slicerdialog/lastSupport"), support);
    settings.setValue(QStringLiteral("slicerdialog/lastTemperature"), temperature);
    settings.setValue(QStringLiteral("slicerdialog/lastInfillLineSpacing"), infillLineSpacing);
    settings.setValue(QStringLiteral("slicerdialog/lastLayerThickness"), layerThickness);
    // Also stored under the profile, which takes precedence when it is selected again. After
    // accepting 150 for one profile, another with no height of its own falls back to 150 through
    // the last value.
    settings.setValue(profileKey(profileName, "layerThickness"), layerThickness);
    settings.setValue(profileKey(profileName, "infillLineSpacing"), infillLineSpacing);
}

void SlicerDialog::on_btnAdd_clicked()
{
    const QString current = ui->cmbProfile->currentText();
    bool ok = false;
    const QString name
        = QInputDialog::getText(this, tr("New Profile Name"), tr("Name"), QLineEdit::Normal,
                                QStringLiteral("New ") + current, &ok);
    if (!ok || name.isEmpty() || current.isEmpty() || name == current || isProtected(current))
        return;
    if (!isSafeProfileName(name))
        return;

    // QFile::copy() does not overwrite, so a name already in use keeps its file and is simply
    // selected below.
    QFile::copy(profileDir + QLatin1Char('/') + current, profileDir + QLatin1Char('/') + name);
    loadProfiles();
    // loadProfiles() selects the last accepted profile, so the new one is chosen afterwards.
    // Loading is over by then, and the change of text applies its quality values.
    ui->cmbProfile->setCurrentIndex(
        ui->cmbProfile->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void SlicerDialog::on_btnEdit_clicked()
{
    const QString current = ui->cmbProfile->currentText();
    if (current.isEmpty())
        return;
    // The URL needs an absolute path, so the working directory is put in front of the same profile
    // folder.
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QDir::currentPath() + QStringLiteral("/profile/") + current));
}

void SlicerDialog::on_btnDel_clicked()
{
    const QString current = ui->cmbProfile->currentText();
    if (current.isEmpty() || isProtected(current))
        return;
    QFile::remove(profileDir + QLatin1Char('/') + current);
    // Rereads the folder, so a file that could not be removed appears in the list again.
    loadProfiles();
}
