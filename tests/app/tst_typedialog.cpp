/*
 * Runs TypeDialog on its own and through the main window's actionType command, and checks what is
 * left in QSettings. Each run starts from an emptied store. dialog() takes its rows from
 * dialog_data(), writes the stored keys, builds the dialog, queues the answers and only then calls
 * exec(), which blocks until the queued steps have closed it. Afterwards it compares the store,
 * the modals that appeared and the closeapp signal. The two command tests make the same choice in
 * a real window, where OK in the notice ends in a closed window and Cancel leaves it open.
 */
#include "support/testmain.h"
#include <QAction>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QtTest>

#include "mainwindow.h"
#include "support/modalanswerer.h"
#include "support/stlbuilder.h"
#include "triglwidget.h"
#include "typedialog.h"

using namespace zelttest;

class TestTypeDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void dialog_data();
    void dialog();
    void commandEndsApplication();
    void commandWithNoticeCancelled();

private:
    static QMap<QString, QVariant> storeContents();
};

const QString kNotice = QStringLiteral("机器型号选择已改，请重启切片软件生效！");

void TestTypeDialog::initTestCase()
{
    // The tests close one window after another. With Qt's default setting, closing the last one
    // would ask the application to quit while further tests still need event loops.
    qApp->setQuitOnLastWindowClosed(false);
}

void TestTypeDialog::init()
{
    // Qt calls this before every data row as well as before every test function, so no row sees
    // keys that the row before it wrote.
    QSettings().clear();
}

QMap<QString, QVariant> TestTypeDialog::storeContents()
{
    QSettings settings;
    // The map sorts its keys, so two key lists can be compared directly, whatever order the
    // settings backend returns them in.
    QMap<QString, QVariant> contents;
    for (const QString &key : settings.allKeys())
        contents.insert(key, settings.value(key));
    return contents;
}

void TestTypeDialog::dialog_data()
{
    QTest::addColumn<QVariantMap>("stored"); // keys under "MainWindow/"
    QTest::addColumn<QString>("shownChecked"); // radio button checked on opening
    QTest::addColumn<QString>("choose"); // radio button to click, empty for none
    QTest::addColumn<bool>("ok"); // OK or Cancel in the dialog
    QTest::addColumn<int>("noticeAnswer"); // 0 when no notice is expected
    QTest::addColumn<QVariantMap>("written"); // store afterwards, under "MainWindow/"

    const QVariantMap empty;
    const QVariantMap t3 {{"type", 1}};
    const QVariantMap others250 {{"type", 3}, {"valueX", 250}, {"valueY", 180}, {"valueZ", 120}};

    // The type read from the empty store is 0 while the form opens on Others, so OK on an
    // untouched form already counts as a change from 0 to 3: it is written and brings the notice.
    QTest::newRow("empty store, OK stores Others with the form's values")
        << empty << "radioButtonOthers"
        << "" << true << int(QMessageBox::Ok)
        << QVariantMap {{"type", 3}, {"valueX", 290}, {"valueY", 230}, {"valueZ", 200}};
    // The type stays 1, so neither a write nor a notice is expected. A noticeAnswer of 0 also
    // makes dialog() expect a single modal and no closeapp signal.
    QTest::newRow("stored T3, OK unchanged writes nothing") << t3 << "radioButtonT3"
                                                            << "" << true << 0 << t3;
    QTest::newRow("stored T3, T5 chosen")
        << t3 << "radioButtonT3"
        << "radioButtonT5" << true << int(QMessageBox::Ok) << QVariantMap {{"type", 2}};
    // Cancel in the notice holds back closeapp and nothing else: the store must end with type 2,
    // just as in the row above.
    QTest::newRow("notice cancelled still stores")
        << t3 << "radioButtonT3"
        << "radioButtonT5" << true << int(QMessageBox::Cancel) << QVariantMap {{"type", 2}};
    // The form shows 290, 230 and 200 although 250, 180 and 120 are stored. Since the type is
    // still 3, OK must not overwrite the stored sizes with the shown ones.
    QTest::newRow("stored Others shows the form's values and stores nothing")
        << others250 << "radioButtonOthers"
        << "" << true << 0 << others250;
    QTest::newRow("T5 back to Others")
        << QVariantMap {{"type", 2}} << "radioButtonT5"
        << "radioButtonOthers" << true << int(QMessageBox::Ok)
        << QVariantMap {{"type", 3}, {"valueX", 290}, {"valueY", 230}, {"valueZ", 200}};
    QTest::newRow("Cancel changes nothing") << empty << "radioButtonOthers"
                                            << "radioButtonT5" << false << 0 << empty;
    // machineType keeps the 7 as it was read, while the radio buttons fall back to Others.
    QTest::newRow("unknown stored type opens on Others")
        << QVariantMap {{"type", 7}} << "radioButtonOthers"
        << "radioButtonT3" << true << int(QMessageBox::Ok) << QVariantMap {{"type", 1}};
}

void TestTypeDialog::dialog()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QString, shownChecked);
    QFETCH(QString, choose);
    QFETCH(bool, ok);
    QFETCH(int, noticeAnswer);
    QFETCH(QVariantMap, written);

    {
        // The rows must be in the store before the dialog is built, as machineType is compared
        // right after construction.
        QSettings settings;
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            settings.setValue("MainWindow/" + it.key(), it.value());
    }

    TypeDialog dialog;
    QSignalSpy closeSpy(&dialog, &TypeDialog::closeapp);
    // A missing key counts as 0, so with an empty store the dialog reports 0 even though Others is
    // checked.
    QCOMPARE(dialog.machineType, stored.value("type", 0).toInt());

    auto *t3 = dialog.findChild<QRadioButton *>("radioButtonT3");
    auto *t5 = dialog.findChild<QRadioButton *>("radioButtonT5");
    auto *others = dialog.findChild<QRadioButton *>("radioButtonOthers");
    auto *spinX = dialog.findChild<QSpinBox *>("spinBoxX");
    auto *spinY = dialog.findChild<QSpinBox *>("spinBoxY");
    auto *spinZ = dialog.findChild<QSpinBox *>("spinBoxZ");
    // findChild() gives null when an object name in the form has changed. Stopping here keeps the
    // lines below from using such a pointer.
    QVERIFY(t3 && t5 && others && spinX && spinY && spinZ);

    QCOMPARE(dialog.findChild<QRadioButton *>(shownChecked)->isChecked(), true);
    // Each bool adds 0 or 1, so a sum of 1 proves that exactly one button is checked.
    QCOMPARE(int(t3->isChecked()) + int(t5->isChecked()) + int(others->isChecked()), 1);
    // The spin boxes always open at the T3 size, whatever is stored.
    QCOMPARE(spinX->value(), 290);
    QCOMPARE(spinY->value(), 230);
    QCOMPARE(spinZ->value(), 200);
    QCOMPARE(spinX->maximum(), 300);
    const bool othersShown = shownChecked == QLatin1String("radioButtonOthers");
    for (QSpinBox *spin : {spinX, spinY, spinZ})
        QCOMPARE(spin->isEnabled(), othersShown);

    ModalAnswerer answers;
    // The step is queued now because exec() does not return before the dialog is closed. It
    // captures locals by reference, which is sound since they all outlive the exec() call. The
    // notice, if there is one, is answered by the step queued after it.
    answers.then([&](QWidget *w) {
        QCOMPARE(w, &dialog);
        if (!choose.isEmpty()) {
            QTest::mouseClick(dialog.findChild<QRadioButton *>(choose), Qt::LeftButton);
            for (QSpinBox *spin : {spinX, spinY, spinZ})
                QCOMPARE(spin->isEnabled(), choose == QLatin1String("radioButtonOthers"));
        }
        auto *box = dialog.findChild<QDialogButtonBox *>("buttonBox");
        box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    // Nothing is queued for a row without a notice, so pending() can be required to be 0 in either
    // case.
    if (noticeAnswer)
        answers.press(QMessageBox::StandardButton(noticeAnswer));

    const int result = dialog.exec();
    QCOMPARE(result, ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(answers.pending(), 0);
    QCOMPARE(answers.unexpected, 0);

    QMap<QString, QVariant> expected;
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        expected.insert("MainWindow/" + it.key(), it.value());
    const QMap<QString, QVariant> actual = storeContents();
    // Comparing the keys first catches a surplus or missing entry. The values are then compared as
    // integers, because a settings backend may hand a stored number back as a string.
    QCOMPARE(actual.keys(), expected.keys());
    for (const QString &key : expected.keys())
        QCOMPARE(actual.value(key).toInt(), expected.value(key).toInt());

    // The dialog itself is seen.at(0), so the notice is the second entry.
    if (noticeAnswer) {
        QCOMPARE(answers.seen.size(), 2);
        const SeenModal &notice = answers.seen.at(1);
        QCOMPARE(notice.className, QStringLiteral("QMessageBox"));
        QCOMPARE(notice.text, kNotice);
        QCOMPARE(notice.title, QString());
        QCOMPARE(notice.icon, QMessageBox::NoIcon);
        QCOMPARE(notice.hasParent, false);
        QCOMPARE(notice.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    } else {
        QCOMPARE(answers.seen.size(), 1);
    }
    // Only OK in the notice may ask for the application to close. A row without a notice has
    // noticeAnswer 0 and so expects no signal either.
    QCOMPARE(closeSpy.count(), noticeAnswer == int(QMessageBox::Ok) ? 1 : 0);
}

// OK in the notice runs the window's Exit: the recent list is stored and the
// loaded model brings the unsaved-model question before the window closes.
void TestTypeDialog::commandEndsApplication()
{
    // Declared before the window, so the directory and the model in it are removed only after the
    // window is gone.
    QTemporaryDir dir;
    const QString path = dir.filePath("part.stl");
    QVERIFY(writeBox(path, 20, 20, 10));

    // The file reaches the recent list through the store, as after a
    // restart; the key is then dropped so that only Exit can write it back.
    QSettings().setValue("recfiles/file1", path);
    MainWindow window;
    QSettings().remove("recfiles/file1");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.loadModelFile(path);
    // The model must be there as soon as loadModelFile() returns; without it the third modal, the
    // question about saving, would have no reason to appear.
    QVERIFY(!window.view()->container.facets.isEmpty());

    ModalAnswerer answers;
    // The three answers are used in the order they are queued: the type dialog, the restart
    // notice, the question about the unsaved model.
    answers.then([](QWidget *w) {
        QCOMPARE(w->windowTitle(), QStringLiteral("--调整机器型号--"));
        QTest::mouseClick(w->findChild<QRadioButton *>("radioButtonT5"), Qt::LeftButton);
        w->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    answers.press(QMessageBox::Ok); // the restart notice
    answers.press(QMessageBox::No); // do not save the model
    // The checks follow directly, with no waiting, so the command must have run through all its
    // modals by the time trigger() returns.
    window.findChild<QAction *>("actionType")->trigger();

    QCOMPARE(answers.pending(), 0);
    QCOMPARE(answers.unexpected, 0);
    QCOMPARE(answers.seen.size(), 3);
    QCOMPARE(answers.seen.at(2).title, QStringLiteral("警告"));
    QCOMPARE(answers.seen.at(2).text, path + QStringLiteral("模型尚未保存，是否保存？"));
    QVERIFY(!window.isVisible());
    QSettings settings;
    QCOMPARE(settings.value("MainWindow/type").toInt(), 2);
    QVERIFY(settings.contains("MainWindow/size")); // the window was closed properly
    QCOMPARE(settings.value("recfiles/file1").toString(), path);
    // No dialog is left behind.
    QVERIFY(window.findChildren<TypeDialog *>().isEmpty());
}

// OK in the dialog followed by Cancel in the notice: the new type is stored, but the window stays
// open and keeps working with the old one.
void TestTypeDialog::commandWithNoticeCancelled()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Read before the command runs, so that the comparison at the end shows whether the new type
    // reached the view.
    const int halfX = window.view()->platformHalfX;

    ModalAnswerer answers;
    answers.then([](QWidget *w) {
        QTest::mouseClick(w->findChild<QRadioButton *>("radioButtonT5"), Qt::LeftButton);
        w->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    answers.press(QMessageBox::Cancel);
    window.findChild<QAction *>("actionType")->trigger();

    QCOMPARE(answers.pending(), 0);
    QCOMPARE(answers.unexpected, 0);
    QVERIFY(window.isVisible());
    QCOMPARE(QSettings().value("MainWindow/type").toInt(), 2);
    // The running view keeps the volume it was built with.
    QCOMPARE(window.view()->platformHalfX, halfX);
    QVERIFY(window.findChildren<TypeDialog *>().isEmpty());
}

ZELT_TEST_MAIN(TestTypeDialog)

#include "tst_typedialog.moc"
