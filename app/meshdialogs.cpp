/*
 * Two dialogs that collect the settings for a cut and for a simplification without touching a
 * mesh. The cut dialog keeps the box it was given; a change of axis recentres the position and
 * rewrites the range label, and request() reads the widgets at the moment of the call. The
 * simplify dialog answers through two getters, each 0 while its radio button is off.
 */
#include "meshdialogs.h"

#include "ui_cutdialog.h"
#include "ui_simplifydialog.h"

CutDialog::CutDialog(const QVector3D &lo, const QVector3D &hi, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::CutDialog)
    , m_lo(lo)
    , m_hi(hi)
{
    ui->setupUi(this);
    // Halfway up is where a cut is usually wanted first.
    ui->spinPosition->setValue(double(lo.z() + hi.z()) / 2);
    connect(ui->comboAxis, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        // Entry 0 of the list is Z, component 2; entries 1 and 2 are X and Y, components 0 and 1.
        // showRange() and request() rely on the same order.
        const int a = ui->comboAxis->currentIndex() == 0 ? 2 : ui->comboAxis->currentIndex() - 1;
        ui->spinPosition->setValue(double(m_lo[a] + m_hi[a]) / 2);
        showRange();
    });
    showRange();
}

CutDialog::~CutDialog()
{
    delete ui;
}

void CutDialog::showRange()
{
    const int a = ui->comboAxis->currentIndex() == 0 ? 2 : ui->comboAxis->currentIndex() - 1;
    ui->labelRange->setText(tr("模型在 %1 到 %2 mm 之间")
                                .arg(QString::number(double(m_lo[a]), 'f', 2),
                                     QString::number(double(m_hi[a]), 'f', 2)));
}

CutRequest CutDialog::request() const
{
    CutRequest r;
    const int i = ui->comboAxis->currentIndex();
    r.axis = i == 1 ? MeshCut::X : i == 2 ? MeshCut::Y : MeshCut::Z;
    r.position = ui->spinPosition->value();
    r.layOnCutFace = ui->radioLay->isChecked();
    return r;
}

SimplifyDialog::SimplifyDialog(qint64 facets, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SimplifyDialog)
{
    ui->setupUi(this);
    ui->labelFacets->setText(tr("现有 %1 个面片").arg(facets));
}

SimplifyDialog::~SimplifyDialog()
{
    delete ui;
}

double SimplifyDialog::share() const
{
    // 25 in the spin box is returned as 0.25.
    return ui->radioShare->isChecked() ? ui->spinShare->value() / 100.0 : 0.0;
}

double SimplifyDialog::deviation() const
{
    return ui->radioDeviation->isChecked() ? ui->spinDeviation->value() : 0.0;
}
