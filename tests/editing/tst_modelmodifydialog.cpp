/*
 * Tests the dialog with the three X, Y and Z fields on its own, without the main window. The tests
 * find its widgets by object name, then type, click or set values and compare what readValues()
 * gives. They cover the field limits, how the uniform box ties Y and Z to X, and what the dialog
 * hands back after each way of closing. Only the last runs the dialog modally, with the input
 * queued before exec().
 */
#include "support/testmain.h"
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QtTest>

#include "support/modalanswerer.h"
#include "modelmodifydialog.h"

using namespace zelttest;

class TestModelModifyDialog : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void scaleCoupling();
    void uniformCheckedLater();
    void presetTwiceCouplesOnce();
    void closing_data();
    void closing();

private:
    // The dialog owns these widgets, so the pointers are good only while it lives. A name that is
    // not found gives null, which form() checks for.
    struct Widgets
    {
        QDoubleSpinBox *x, *y, *z;
        QCheckBox *uniform;
        QDialogButtonBox *buttons;
    };
    static Widgets widgets(ModelModifyDialog &dialog)
    {
        return {dialog.findChild<QDoubleSpinBox *>("x"), dialog.findChild<QDoubleSpinBox *>("y"),
                dialog.findChild<QDoubleSpinBox *>("z"), dialog.findChild<QCheckBox *>("uniform"),
                dialog.findChild<QDialogButtonBox *>("buttonBox")};
    }
    // Replaces the spin box's text by typing, as a user would.
    static void type(QDoubleSpinBox *spin, const QString &text)
    {
        // Key presses go to the spin box's editor, and selecting its text makes them replace the
        // old number.
        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, text);
    }
};

void TestModelModifyDialog::form()
{
    ModelModifyDialog dialog;
    const Widgets w = widgets(dialog);
    QVERIFY(w.x && w.y && w.z && w.uniform && w.buttons);
    QCOMPARE(dialog.values, QVector3D(0, 0, 0));
    QCOMPARE(dialog.accepted, false);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    // The same limits hold whatever the dialog is used for, so scale factors too are entered in a
    // range of -180 to 180.
    for (QDoubleSpinBox *spin : {w.x, w.y, w.z}) {
        QCOMPARE(spin->minimum(), -180.0);
        QCOMPARE(spin->maximum(), 180.0);
        QCOMPARE(spin->decimals(), 2);
        QCOMPARE(spin->value(), 0.0);
        QVERIFY(spin->isEnabled());
    }
    QCOMPARE(w.uniform->text(), QStringLiteral("统一比例"));
    QVERIFY(!w.uniform->isChecked());
    QCOMPARE(w.buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // Out-of-range values are held at the limits.
    dialog.setValues(200.0f, -200.0f, 12.345f);
    // Two decimals are kept. As a float, 12.345 lies slightly above that number, so it rounds up
    // to 12.35.
    QCOMPARE(dialog.readValues(), QVector3D(180.0f, -180.0f, 12.35f));
}

// The scale preset: 1, 1, 1 coupled; typing 2 in X gives 2, 2, 2; once
// uncoupled, Z 0.5 gives 2, 2, 0.5 and X no longer drives the others.
void TestModelModifyDialog::scaleCoupling()
{
    ModelModifyDialog dialog;
    const Widgets w = widgets(dialog);
    // Coupled before the values are set, so the disabled Y and Z must still take their 1.
    dialog.setUniform(true);
    dialog.setValues(1, 1, 1);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QVERIFY(w.uniform->isChecked());
    QVERIFY(w.x->isEnabled());
    QVERIFY(!w.y->isEnabled());
    QVERIFY(!w.z->isEnabled());
    QCOMPARE(dialog.readValues(), QVector3D(1, 1, 1));

    // Y and Z are disabled and cannot be typed into, but they must follow X.
    type(w.x, "2");
    QCOMPARE(dialog.readValues(), QVector3D(2, 2, 2));

    // Clicks near the left edge, where the box itself is; the middle of a widened widget may lie
    // beyond its text and miss.
    QTest::mouseClick(w.uniform, Qt::LeftButton, {}, QPoint(5, w.uniform->height() / 2));
    QVERIFY(!w.uniform->isChecked());
    QVERIFY(w.y->isEnabled());
    QVERIFY(w.z->isEnabled());
    type(w.z, "0.5");
    QCOMPARE(dialog.readValues(), QVector3D(2, 2, 0.5f));
    // Y must stay at 2 and Z at 0.5, which shows that the tie to X is gone and not only that the
    // fields are enabled.
    type(w.x, "3");
    QCOMPARE(dialog.readValues(), QVector3D(3, 2, 0.5f));
}

// Checking the box after Y = 30 leaves Y until X next changes.
void TestModelModifyDialog::uniformCheckedLater()
{
    ModelModifyDialog dialog;
    const Widgets w = widgets(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    type(w.y, "30");
    w.uniform->setChecked(true);
    QCOMPARE(dialog.readValues(), QVector3D(0, 30, 0));
    QVERIFY(!w.y->isEnabled());
    // The change in X now overwrites the 30 typed into Y before.
    type(w.x, "45");
    QCOMPARE(dialog.readValues(), QVector3D(45, 45, 45));
}

// Checking the box re-enters setUniform; repeated calls must still leave
// one clean state, coupled or not.
void TestModelModifyDialog::presetTwiceCouplesOnce()
{
    ModelModifyDialog dialog;
    const Widgets w = widgets(dialog);
    dialog.setUniform(true);
    dialog.setUniform(true);
    w.x->setValue(7);
    QCOMPARE(dialog.readValues(), QVector3D(7, 7, 7));
    dialog.setUniform(false);
    QVERIFY(w.y->isEnabled());
    QVERIFY(!w.uniform->isChecked());
    // If one of two couplings were left over after uncoupling, this 9 would reach Y and Z as well;
    // they must keep their 7.
    w.x->setValue(9);
    QCOMPARE(dialog.readValues(), QVector3D(9, 7, 7));
}

void TestModelModifyDialog::closing_data()
{
    // Picks the branch in closing(); a word that matches none of the others closes the window.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("OK") << "ok" << true;
    QTest::newRow("Cancel") << "cancel" << false;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("window closed") << "close" << false;
}

void TestModelModifyDialog::closing()
{
    QFETCH(QString, how);
    QFETCH(bool, accepted);

    ModelModifyDialog dialog;
    const Widgets w = widgets(dialog);
    ModalAnswerer answers;
    // Runs within exec(), so capturing the locals by reference is sound: they outlive the call.
    answers.then([&](QWidget *) {
        type(w.x, "10");
        type(w.y, "-20.5");
        type(w.z, "5");
        if (how == "ok")
            w.buttons->button(QDialogButtonBox::Ok)->click();
        else if (how == "cancel")
            w.buttons->button(QDialogButtonBox::Cancel)->click();
        else if (how == "escape")
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
    });
    const int result = dialog.exec();
    QCOMPARE(answers.pending(), 0);
    QCOMPARE(answers.unexpected, 0);
    QCOMPARE(result, accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(dialog.accepted, accepted);
    // The typed numbers reach the values member only on OK. Otherwise it keeps its zeros although
    // the fields show 10, -20.5 and 5.
    QCOMPARE(dialog.values, accepted ? QVector3D(10, -20.5f, 5) : QVector3D(0, 0, 0));
    QVERIFY(!dialog.isVisible());
}

ZELT_TEST_MAIN(TestModelModifyDialog)

#include "tst_modelmodifydialog.moc"
