#pragma once

#include <QDialog>

#include "meshcommands.h"

namespace Ui {
class CutDialog;
class SimplifyDialog;
} // namespace Ui

// Where to cut; the model's extent along each axis is shown beside.
class CutDialog : public QDialog
{
    Q_OBJECT

public:
    // `lo` and `hi`: the box of the models to cut, in platform coordinates.
    CutDialog(const QVector3D &lo, const QVector3D &hi, QWidget *parent = nullptr);
    ~CutDialog() override;
    CutRequest request() const;

private:
    void showRange();

    Ui::CutDialog *ui;
    QVector3D m_lo, m_hi;
};

class SimplifyDialog : public QDialog
{
    Q_OBJECT

public:
    SimplifyDialog(qint64 facets, QWidget *parent = nullptr);
    ~SimplifyDialog() override;
    // A share of the facets (0..1) when chosen, else 0.
    double share() const;
    // A deviation in mm when chosen, else 0.
    double deviation() const;

private:
    Ui::SimplifyDialog *ui;
};
