/*
 * Drives SlicerDialog through its named child widgets and checks what it touches: the profile
 * files on disk, the stored settings and the public fields a caller reads after OK. initTestCase()
 * points the settings, the cache and the working directory at temporary folders, and init()
 * empties store and profiles before each test function and row. A test then writes its profiles,
 * builds the dialog and works its controls. Profiles and stored values must be in place before the
 * dialog is constructed, because it comes up already showing them.
 */
#include "support/testmain.h"
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QPushButton>
#include <QSpinBox>

#include "slicerdialog.h"

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    // A failing QVERIFY returns from this helper only: the calling test is marked as failed but
    // runs on.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker text keeps a missing file apart from an empty one in comparisons.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList comboItems(QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// Answers the next modal input dialog: types `text` and accepts, or cancels.
void answerInputDialog(const QString &text, bool accept)
{
    // The caller's click() does not return until the modal dialog is closed, so the answer has to
    // come from a timer that runs inside the dialog's own event loop. It polls every 10 ms until
    // an input dialog is the active modal widget, which allows for the time the dialog takes to
    // appear.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, text, accept] {
        auto *input = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!input)
            return;
        // Stopped first, so that it answers one dialog, and then deleted from the event loop, as a
        // timer should not be destroyed inside its own signal.
        timer->stop();
        timer->deleteLater();
        if (accept) {
            input->setTextValue(text);
            input->accept();
        } else {
            input->reject();
        }
    });
    timer->start();
}

} // namespace

class TestSlicerDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void firstUse();
    void remembered_data();
    void remembered();
    void okTakesAndStoresValues();
    void closeWritesNothing();
    void okWithoutProfiles();
    void fileButtonsHidden();
    void profileQuality();
    void add_data();
    void add();
    void del_data();
    void del();

private:
    // A member, so the folder lasts as long as the test object; QTemporaryDir removes its folder
    // when destroyed.
    QTemporaryDir settingsDir;
    QTemporaryDir cacheDir;
    void makeProfiles(const QStringList &names);
    QTemporaryDir dir;
};

void TestSlicerDialog::initTestCase()
{
    // A store of this process's own: other test programs may run at once.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QVERIFY(dir.isValid());
    // The dialog and the helpers use the relative path profile, so the current directory decides
    // which folder they see.
    QVERIFY(QDir::setCurrent(dir.path()));
    // The engine definitions' extract goes to a cache of this test.
    QVERIFY(cacheDir.isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheDir.path()));
}

void TestSlicerDialog::init()
{
    QSettings().clear();
    // Without this a profile made by one row would still be listed in the next, and
    // okWithoutProfiles() would not start without a folder.
    QDir(dir.path() + QStringLiteral("/profile")).removeRecursively();
}

void TestSlicerDialog::makeProfiles(const QStringList &names)
{
    QDir().mkpath(QStringLiteral("profile"));
    // The height of 0.2 mm is what the dialog later shows as 200. The comment line with the name
    // makes the files differ, so add() can tell a copy of Alpha from a copy of another profile.
    for (const QString &name : names)
        writeFile(QStringLiteral("profile/") + name,
                  "layer_height = 0.2\n# " + name.toUtf8() + '\n');
}

void TestSlicerDialog::firstUse()
{
    makeProfiles({"beta", "Alpha", "gamma"});
    // Neither the hidden file nor the folder may appear in the list, which is sorted without
    // regard to case: Alpha comes before beta.
    writeFile(QStringLiteral("profile/.hidden"), "x");
    QDir().mkpath(QStringLiteral("profile/subfolder"));

    SlicerDialog dialog;
    auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("cmbProfile"));
    QVERIFY(combo);
    QCOMPARE(comboItems(combo), QStringList({"Alpha", "beta", "gamma"}));
    QCOMPARE(combo->currentText(), QStringLiteral("Alpha"));
    // 210 and 2000 come up with nothing stored and nothing in the profile about them; the 200
    // between them is the profile's 0.2 mm in micrometres.
    QCOMPARE(dialog.findChild<QSpinBox *>(QStringLiteral("tempVal"))->value(), 210);
    QCOMPARE(dialog.findChild<QSpinBox *>(QStringLiteral("tempVal_2"))->value(), 200);
    QCOMPARE(dialog.findChild<QSpinBox *>(QStringLiteral("tempVal_3"))->value(), 2000);
    // The form checks raft, but an empty store unchecks it.
    QVERIFY(!dialog.findChild<QCheckBox *>(QStringLiteral("enableRaft"))->isChecked());
    QVERIFY(!dialog.findChild<QCheckBox *>(QStringLiteral("enableSupport"))->isChecked());
    QVERIFY(!dialog.configured);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("配置切片引擎"));
    auto *box = dialog.findChild<QDialogButtonBox *>(QStringLiteral("btnOk"));
    QCOMPARE(box->button(QDialogButtonBox::Ok)->text(), QStringLiteral("导出Gcode"));
    QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("关闭"));
    // isHidden() and not isVisible(): the dialog has not been shown, so isVisible() would be false
    // for any child.
    QVERIFY(!dialog.findChild<QPushButton *>(QStringLiteral("btnAdd"))->isHidden());
}

void TestSlicerDialog::remembered_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QVariant>("shown");

    QTest::newRow("profile") << "lastProfile" << QVariant("gamma") << "cmbProfile"
                             << QVariant("gamma");
    QTest::newRow("profile gone") << "lastProfile" << QVariant("delta") << "cmbProfile"
                                  << QVariant("Alpha");
    // Names are matched with case: BETA does not find beta, and the first profile is taken as if
    // the stored one were gone.
    QTest::newRow("profile other case")
        << "lastProfile" << QVariant("BETA") << "cmbProfile" << QVariant("Alpha");
    QTest::newRow("temperature") << "lastTemperature" << QVariant(230) << "tempVal"
                                 << QVariant(230);
    // Stored values outside a control's range end at its limit: 300 becomes 250 here and 20
    // becomes 180 below.
    QTest::newRow("temperature clamped high")
        << "lastTemperature" << QVariant(300) << "tempVal" << QVariant(250);
    QTest::newRow("temperature clamped low")
        << "lastTemperature" << QVariant(20) << "tempVal" << QVariant(180);
    // Layer height is remembered per profile (the test profiles name one).
    QTest::newRow("layer") << "profiles/Alpha/layerThickness" << QVariant(100) << "tempVal_2"
                           << QVariant(100);
    QTest::newRow("layer clamped")
        << "profiles/Alpha/layerThickness" << QVariant(1000) << "tempVal_2" << QVariant(300);
    QTest::newRow("solid infill") << "lastInfillLineSpacing" << QVariant(0) << "tempVal_3"
                                  << QVariant(0);
    QTest::newRow("infill clamped")
        << "lastInfillLineSpacing" << QVariant(20000) << "tempVal_3" << QVariant(10000);
    QTest::newRow("raft") << "lastRaft" << QVariant(true) << "enableRaft" << QVariant(true);
    QTest::newRow("support") << "lastSupport" << QVariant(true) << "enableSupport"
                             << QVariant(true);
}

void TestSlicerDialog::remembered()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, widget);
    QFETCH(QVariant, shown);
    makeProfiles({"beta", "Alpha", "gamma"});
    QSettings().setValue(QStringLiteral("slicerdialog/") + key, stored);

    SlicerDialog dialog;
    QWidget *w = dialog.findChild<QWidget *>(widget);
    QVERIFY(w);
    // The type of the widget found picks the comparison; what is neither a combo box nor a spin
    // box is taken as a check box.
    if (auto *combo = qobject_cast<QComboBox *>(w))
        QCOMPARE(combo->currentText(), shown.toString());
    else if (auto *spin = qobject_cast<QSpinBox *>(w))
        QCOMPARE(spin->value(), shown.toInt());
    else
        QCOMPARE(qobject_cast<QCheckBox *>(w)->isChecked(), shown.toBool());
}

void TestSlicerDialog::okTakesAndStoresValues()
{
    makeProfiles({"Normal  Quality", "Alpha"});
    SlicerDialog dialog;
    // The two blanks in the name must come through the combo box and the store unchanged, since
    // the name is also the file name.
    dialog.findChild<QComboBox *>(QStringLiteral("cmbProfile"))->setCurrentText("Normal  Quality");
    dialog.findChild<QSpinBox *>(QStringLiteral("tempVal"))->setValue(205);
    dialog.findChild<QSpinBox *>(QStringLiteral("tempVal_2"))->setValue(150);
    dialog.findChild<QSpinBox *>(QStringLiteral("tempVal_3"))->setValue(2400);
    dialog.findChild<QCheckBox *>(QStringLiteral("enableRaft"))->setChecked(true);
    dialog.findChild<QCheckBox *>(QStringLiteral("enableSupport"))->setChecked(false);
    dialog.show();
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("btnOk"))
        ->button(QDialogButtonBox::Ok)
        ->click();

    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(dialog.configured);
    QCOMPARE(dialog.profileName, QStringLiteral("Normal  Quality"));
    QCOMPARE(dialog.temperature, 205);
    QCOMPARE(dialog.layerThickness, 150);
    QCOMPARE(dialog.infillLineSpacing, 2400);
    QVERIFY(dialog.raft);
    QVERIFY(!dialog.support);

    QSettings settings;
    QCOMPARE(settings.value("slicerdialog/lastProfile").toString(),
             QStringLiteral("Normal  Quality"));
    QCOMPARE(settings.value("slicerdialog/lastTemperature").toInt(), 205);
    QCOMPARE(settings.value("slicerdialog/lastLayerThickness").toInt(), 150);
    QCOMPARE(settings.value("slicerdialog/lastInfillLineSpacing").toInt(), 2400);
    QCOMPARE(settings.value("slicerdialog/lastRaft").toBool(), true);
    QCOMPARE(settings.value("slicerdialog/lastSupport").toBool(), false);

    // The next dialog comes up with these values.
    SlicerDialog again;
    QCOMPARE(again.findChild<QComboBox *>(QStringLiteral("cmbProfile"))->currentText(),
             QStringLiteral("Normal  Quality"));
    QCOMPARE(again.findChild<QSpinBox *>(QStringLiteral("tempVal_3"))->value(), 2400);
    QVERIFY(again.findChild<QCheckBox *>(QStringLiteral("enableRaft"))->isChecked());
}

void TestSlicerDialog::closeWritesNothing()
{
    makeProfiles({"Alpha"});
    SlicerDialog dialog;
    dialog.show();
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("btnOk"))
        ->button(QDialogButtonBox::Cancel)
        ->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.configured);
    // init() has emptied the store, so a key found here would have been written by opening or
    // closing this dialog.
    QVERIFY(QSettings().allKeys().isEmpty());
}

void TestSlicerDialog::okWithoutProfiles()
{
    SlicerDialog dialog;
    // init() removed the folder, so the constructor must have made it again.
    QVERIFY(QDir(QStringLiteral("profile")).exists());
    QCOMPARE(dialog.findChild<QComboBox *>(QStringLiteral("cmbProfile"))->count(), 0);
    dialog.show();
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("btnOk"))
        ->button(QDialogButtonBox::Ok)
        ->click();
    // OK still closes the dialog, but without a profile it neither sets configured nor stores
    // anything, so a caller has to look at configured.
    QVERIFY(!dialog.isVisible());
    QVERIFY(!dialog.configured);
    QVERIFY(QSettings().allKeys().isEmpty());
}

void TestSlicerDialog::fileButtonsHidden()
{
    makeProfiles({"Alpha"});
    // With false as the second argument the three file buttons are hidden while the choice of
    // profile stays. Here isVisible() works because the dialog has been shown.
    SlicerDialog dialog(nullptr, false);
    dialog.show();
    for (const char *name : {"btnAdd", "btnEdit", "btnDel"})
        QVERIFY2(!dialog.findChild<QPushButton *>(name)->isVisible(), name);
    QVERIFY(dialog.findChild<QComboBox *>(QStringLiteral("cmbProfile"))->isVisible());

    SlicerDialog other(nullptr, true);
    other.show();
    QVERIFY(other.findChild<QPushButton *>(QStringLiteral("btnDel"))->isVisible());
}

void TestSlicerDialog::profileQuality()
{
    // The expected infill spacing is line width times line directions divided by density, in
    // micrometres. Low Quality and Trihexagon name no line width and still come out with 0.4 mm.
    // The text after # on a value line is not part of the value, so Low Quality reads as 0.3.
    QDir().mkpath(QStringLiteral("profile"));
    writeFile(QStringLiteral("profile/High Quality"),
              "layer_height = 0.1\ninfill_pattern = grid\ninfill_line_width = 0.4\n"
              "infill_sparse_density = 20\n");
    writeFile(QStringLiteral("profile/Low Quality"),
              "layer_height = 0.3 # coarse\ninfill_pattern = lines\ninfill_sparse_density = 10\n");
    writeFile(QStringLiteral("profile/Plain"), "# nothing about quality\n");
    // The definitions lay trihexagon infill in three directions.
    writeFile(QStringLiteral("profile/Trihexagon"),
              "infill_pattern = trihexagon\ninfill_sparse_density = 50\n");
    // Layer height and infill spacing as shown, both in micrometres.
    auto values = [](SlicerDialog &d) {
        return qMakePair(d.findChild<QSpinBox *>(QStringLiteral("tempVal_2"))->value(),
                         d.findChild<QSpinBox *>(QStringLiteral("tempVal_3"))->value());
    };
    {
        SlicerDialog dialog;
        auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("cmbProfile"));
        QCOMPARE(combo->currentText(), QStringLiteral("High Quality"));
        QCOMPARE(values(dialog), qMakePair(100, 4000)); // 0.4 mm x 2 grid lines / 20 %
        combo->setCurrentText(QStringLiteral("Low Quality"));
        QCOMPARE(values(dialog), qMakePair(300, 4000)); // 0.4 mm lines / 10 %
        combo->setCurrentText(QStringLiteral("Plain"));
        // Plain states neither value, so with an empty store the defaults appear; after the OK
        // below, the same profile shows 120 and 3200 instead.
        QCOMPARE(values(dialog), qMakePair(200, 2000));
        combo->setCurrentText(QStringLiteral("Trihexagon"));
        QCOMPARE(values(dialog), qMakePair(200, 2400)); // 0.4 mm x 3 / 50 %
        // The user's own choice for High Quality is kept for it alone.
        combo->setCurrentText(QStringLiteral("High Quality"));
        dialog.findChild<QSpinBox *>(QStringLiteral("tempVal_2"))->setValue(120);
        dialog.findChild<QSpinBox *>(QStringLiteral("tempVal_3"))->setValue(3200);
        dialog.show();
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("btnOk"))
            ->button(QDialogButtonBox::Ok)
            ->click();
        QVERIFY(dialog.configured);
    }
    SlicerDialog again;
    auto *combo = again.findChild<QComboBox *>(QStringLiteral("cmbProfile"));
    QCOMPARE(combo->currentText(), QStringLiteral("High Quality"));
    QCOMPARE(values(again), qMakePair(120, 3200));
    combo->setCurrentText(QStringLiteral("Low Quality"));
    // The choice made for High Quality has not leaked into this profile, which still shows its own
    // 0.3 mm.
    QCOMPARE(values(again), qMakePair(300, 4000));
    // A profile that says nothing takes the last values used.
    combo->setCurrentText(QStringLiteral("Plain"));
    QCOMPARE(values(again), qMakePair(120, 3200));
}

void TestSlicerDialog::add_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("selected");

    const QStringList base = {"Alpha", "beta", "High Quality"};
    QTest::newRow("copy") << "Alpha"
                          << "Mine" << true
                          << QStringList({"Alpha", "beta", "High Quality", "Mine"}) << "Mine";
    // A name already in use selects that profile, and add() checks that its content stays as it
    // was.
    QTest::newRow("existing other") << "Alpha"
                                    << "beta" << true << base << "beta";
    // High Quality cannot serve as the source, so no copy appears and the selection stays.
    QTest::newRow("protected source") << "High Quality"
                                      << "Mine" << true << base << "High Quality";
    QTest::newRow("same name") << "Alpha"
                               << "Alpha" << true << base << "Alpha";
    QTest::newRow("empty name") << "Alpha"
                                << "" << true << base << "Alpha";
    QTest::newRow("cancelled") << "Alpha"
                               << "Mine" << false << base << "Alpha";
    QTest::newRow("slash") << "Alpha"
                           << "../escape" << true << base << "Alpha";
    QTest::newRow("separator") << "Alpha"
                               << "sub/name" << true << base << "Alpha";
    QTest::newRow("backslash") << "Alpha"
                               << "sub\\name" << true << base << "Alpha";
    // Two dots are refused even where they form no path step.
    QTest::newRow("dot dot") << "Alpha"
                             << "a..b" << true << base << "Alpha";
    QTest::newRow("leading dot") << "Alpha"
                                 << ".hidden" << true << base << "Alpha";
}

void TestSlicerDialog::add()
{
    QFETCH(QString, current);
    QFETCH(QString, typed);
    QFETCH(bool, accept);
    makeProfiles({"Alpha", "beta", "High Quality"});
    const QByteArray betaBefore = readFile(QStringLiteral("profile/beta"));

    SlicerDialog dialog;
    auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("cmbProfile"));
    combo->setCurrentText(current);
    answerInputDialog(typed, accept);
    dialog.findChild<QPushButton *>(QStringLiteral("btnAdd"))->click();

    QTEST(comboItems(combo), "listed");
    QTEST(combo->currentText(), "selected");
    QCOMPARE(readFile(QStringLiteral("profile/beta")), betaBefore);
    if (QFile::exists(QStringLiteral("profile/Mine")))
        QCOMPARE(readFile(QStringLiteral("profile/Mine")),
                 readFile(QStringLiteral("profile/Alpha")));
    // Nothing may land outside the profile folder.
    QVERIFY(!QFile::exists(QStringLiteral("escape")));
    QVERIFY(!QDir(QStringLiteral("profile/sub")).exists());
    // The whole working folder is listed, hidden entries too, so a file that landed beside profile
    // under another name would show up.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({"profile"}));
}

void TestSlicerDialog::del_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("listed");
    // Order is by name without regard to case, as the combo box and the QDir listing in del() both
    // give it.
    const QStringList all
        = {"beta", "High Quality", "Low Quality", "Normal  Quality", "Normal Quality"};
    QTest::newRow("plain") << "beta"
                           << QStringList({"High Quality", "Low Quality", "Normal  Quality",
                                           "Normal Quality"});
    QTest::newRow("protected low") << "Low Quality" << all;
    QTest::newRow("protected normal") << "Normal  Quality" << all;
    // Protection goes by the exact name: with two blanks the profile stays, with one it can be
    // deleted.
    QTest::newRow("one blank is not protected")
        << "Normal Quality"
        << QStringList({"beta", "High Quality", "Low Quality", "Normal  Quality"});
}

void TestSlicerDialog::del()
{
    QFETCH(QString, current);
    makeProfiles({"beta", "High Quality", "Low Quality", "Normal  Quality", "Normal Quality"});
    SlicerDialog dialog;
    auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("cmbProfile"));
    combo->setCurrentText(current);
    QCOMPARE(combo->currentText(), current);
    dialog.findChild<QPushButton *>(QStringLiteral("btnDel"))->click();
    // The list and the folder are held to the same names: an entry must not vanish from one and
    // stay in the other.
    QTEST(comboItems(combo), "listed");
    QTEST(QDir(QStringLiteral("profile")).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase),
          "listed");
}

ZELT_TEST_MAIN(TestSlicerDialog)
#include "tst_slicerdialog.moc"
