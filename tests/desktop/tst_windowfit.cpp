// The window at its default size, in the language the system locale asks
// for (ctest runs this program under an English and a Chinese locale):
// every tool bar command in sight as an icon of its own with a tool tip,
// the view modes one exclusive choice, and nothing that widens the window
// by itself.
#include <QAction>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QtTest>

#include <memory>

#include "elidinglabel.h"
#include "gcodepreview.h"
#include "mainwindow.h"
#include "plate.h"
#include "sizereadout.h"
#include "support/gcodebuilder.h"
#include "support/modalanswerer.h"
#include "support/stlbuilder.h"
#include "support/testmain.h"
#include "triglwidget.h"
#include "uilanguage.h"

using namespace zelttest;

class TestWindowFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyToolBarCommandInSight();
    void viewModesAreOneChoice_data();
    void viewModesAreOneChoice();
    void widthStaysAsItWas();
    void statusLabelElides();

private:
    QAction *action(const char *name) const
    {
        return m_window->findChild<QAction *>(QLatin1String(name));
    }
    void open(const QString &path);
    void add(const QString &path);
    QPoint pointOnTop(int index) const;

    QTemporaryDir m_dir;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ModalAnswerer> m_answers;
};

void TestWindowFit::initTestCase()
{
    qApp->setQuitOnLastWindowClosed(false);
    const QString lang = qEnvironmentVariable("LANG");
    QVERIFY2(!lang.isEmpty(), "run with LANG set (ctest does)");
    const UiLanguage language = resolveLanguage(storedLanguageChoice());
    setCurrentUiLanguage(language);
    installTranslations(qApp, language);
    // Sizes of six figures, as turned models measure: the longest readouts.
    QVERIFY(writeBoxStl(m_dir.filePath("cube.stl"), {0, 0, 0}, {21.3579f, 23.4681f, 19.7531f}));
    QVERIFY(writeBoxStl(m_dir.filePath("slab.stl"), {0, 0, 0}, {61.2345f, 31.4159f, 4.56789f}));
}

void TestWindowFit::init()
{
    QSettings().clear();
    m_answers.reset(new ModalAnswerer);
    m_window.reset(new MainWindow);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The default size, as a first start gives it.
    QCOMPARE(m_window->size(), QSize(800, 800));
}

void TestWindowFit::cleanup()
{
    m_window->undoStack()->setClean();
    m_window.reset();
    QCOMPARE(m_answers->unexpected, 0);
    m_answers.reset();
}

void TestWindowFit::open(const QString &path)
{
    m_answers->chooseFile(path, true);
    action("actionOpen")->trigger();
    QCOMPARE(m_answers->pending(), 0);
}

void TestWindowFit::add(const QString &path)
{
    m_answers->chooseFile(path, true);
    action("actionAddModel")->trigger();
    QCOMPARE(m_answers->pending(), 0);
}

// Where the view shows the middle of the top face of model `index`.
QPoint TestWindowFit::pointOnTop(int index) const
{
    const Plate *plate = m_window->plate();
    TriGLWidget *view = m_window->view();
    const QVector3D lo = plate->at(index).worldMin(), hi = plate->at(index).worldMax();
    const QVector3D top((lo.x() + hi.x()) / 2, (lo.y() + hi.y()) / 2, hi.z());
    const QVector3D ndc = view->viewProjection().map(top);
    return QPoint(int((ndc.x() + 1) / 2 * view->width()), int((1 - ndc.y()) / 2 * view->height()));
}

void TestWindowFit::everyToolBarCommandInSight()
{
    // With a model and a toolpath the most buttons are enabled; what is
    // shown does not depend on it, but a disabled button hides no fault.
    open(m_dir.filePath("cube.stl"));
    QApplication::processEvents();

    QList<QAction *> shown;
    for (QToolBar *bar : m_window->findChildren<QToolBar *>()) {
        if (!bar->isVisible())
            continue;
        // The » button appears only when something does not fit.
        for (QToolButton *extension :
             bar->findChildren<QToolButton *>(QStringLiteral("qt_toolbar_ext_button")))
            QVERIFY2(!extension->isVisible(), qPrintable(bar->objectName()));
        for (QAction *a : bar->actions()) {
            if (a->isSeparator() || !a->isVisible())
                continue;
            QWidget *button = bar->widgetForAction(a);
            QVERIFY2(button && button->isVisible(), qPrintable(a->objectName()));
            const QRect inBar(button->mapTo(bar, QPoint()), button->size());
            QVERIFY2(bar->rect().contains(inBar), qPrintable(a->objectName()));
            QVERIFY2(!a->icon().isNull(), qPrintable(a->objectName()));
            // One style: every picture is one of the set tools/makeart draws.
            QCOMPARE(a->icon().availableSizes(), QList<QSize> {QSize(64, 64)});
            QVERIFY2(!a->toolTip().isEmpty(), qPrintable(a->objectName()));
            // Icons only, as the specified buttons are.
            auto *tool = qobject_cast<QToolButton *>(button);
            QVERIFY(tool);
            QCOMPARE(tool->toolButtonStyle(), Qt::ToolButtonIconOnly);
            shown << a;
        }
    }
    const QStringList wanted
        = {"actionOpen",        "actionAddModel",   "actionOpenGcode",     "actionSaveAs",
           "actionClose",       "actionAbout",      "actionPutOnPlatform", "actionCenterOnPlatform",
           "actionLayFlat",     "actionAutoOrient", "actionRotateManual",  "actionTranslateManual",
           "actionScaleManual", "action_restore",   "actionSlice",         "actionPreview",
           "actionView",        "actionTranslate",  "actionScale"};
    QStringList names;
    for (QAction *a : shown)
        names << a->objectName();
    for (const QString &name : wanted)
        QVERIFY2(names.contains(name), qPrintable(name + " is not on a tool bar"));

    // Each command its own picture.
    QHash<QByteArray, QString> seen;
    for (QAction *a : shown) {
        const QImage image = a->icon().pixmap(30, 30).toImage();
        const QByteArray key(reinterpret_cast<const char *>(image.constBits()),
                             int(image.sizeInBytes()));
        QVERIFY2(!seen.contains(key),
                 qPrintable(a->objectName() + " looks like " + seen.value(key)));
        seen.insert(key, a->objectName());
    }

    // The specified buttons keep their order.
    const QStringList specified = {"actionOpen",          "actionSaveAs",
                                   "actionClose",         "actionAbout",
                                   "actionPutOnPlatform", "actionCenterOnPlatform",
                                   "actionRotateManual",  "actionTranslateManual",
                                   "actionScaleManual",   "action_restore",
                                   "actionSlice"};
    int last = -1;
    for (const QString &name : specified) {
        const int at = names.indexOf(name);
        QVERIFY2(at > last, qPrintable(name));
        last = at;
    }
}

void TestWindowFit::viewModesAreOneChoice_data()
{
    QTest::addColumn<QString>("actionName");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("mode");
    QTest::newRow("move") << "actionTranslate" << int(Qt::Key_T) << 1;
    QTest::newRow("scale") << "actionScale" << int(Qt::Key_S) << 2;
    QTest::newRow("view") << "actionView" << int(Qt::Key_V) << 0;
}

void TestWindowFit::viewModesAreOneChoice()
{
    QFETCH(QString, actionName);
    QFETCH(int, key);
    QFETCH(int, mode);
    const QStringList modes = {"actionView", "actionTranslate", "actionScale"};
    auto checkedOnly = [&](const QString &name) {
        for (const QString &m : modes)
            if (action(qPrintable(m))->isChecked() != (m == name))
                return false;
        return true;
    };
    QVERIFY(checkedOnly("actionView"));
    QCOMPARE(m_window->view()->mouseMode, 0);

    // From another mode first, so that every row changes something.
    const QString other = mode == 1 ? "actionScale" : "actionTranslate";
    action(qPrintable(other))->trigger();
    QVERIFY(checkedOnly(other));

    // The tool bar button.
    action(qPrintable(actionName))->trigger();
    QVERIFY(checkedOnly(actionName));
    QCOMPARE(m_window->view()->mouseMode, mode);
    // Pressed again it stays: one mode is always in force.
    action(qPrintable(actionName))->trigger();
    QVERIFY(checkedOnly(actionName));

    // Its key works wherever the focus is in the window, tool bar shown or
    // not, and no other command claims it (an ambiguous key does nothing).
    QAction *a = action(qPrintable(actionName));
    QCOMPARE(a->shortcut(), QKeySequence(key));
    QCOMPARE(a->shortcutContext(), Qt::WindowShortcut);
    QVERIFY(m_window->actions().contains(a));
    for (QAction *other : m_window->findChildren<QAction *>())
        QVERIFY2(other == a || !other->shortcuts().contains(a->shortcut()),
                 qPrintable(other->objectName()));
}

void TestWindowFit::widthStaysAsItWas()
{
    const int width = m_window->width();
    auto unchanged = [&](const char *after) {
        QApplication::processEvents();
        if (m_window->width() != width)
            return QString("%1: %2 px instead of %3").arg(after).arg(m_window->width()).arg(width);
        // Nor may it be held wider than the default size.
        const int least = m_window->minimumSizeHint().width();
        if (least > width)
            return QString("%1: at least %2 px").arg(after).arg(least);
        return QString();
    };

    // A file name far longer than the window is wide.
    const QString longName
        = m_dir.filePath(QString(180, QLatin1Char('n')) + QStringLiteral("_cube.stl"));
    QVERIFY(QFile::copy(m_dir.filePath("cube.stl"), longName));
    open(longName);
    QCOMPARE(m_window->plate()->count(), 1);
    QString fault = unchanged("open with a long file name");
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    action("actionLayFlat")->trigger();
    QTest::mouseClick(m_window->view(), Qt::LeftButton, Qt::NoModifier, pointOnTop(0));
    QVERIFY(!action("actionLayFlat")->isChecked());
    fault = unchanged("lay flat");
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    action("actionAutoOrient")->trigger();
    fault = unchanged("auto-orient");
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    for (int i = 0; i < 3; ++i)
        add(m_dir.filePath("slab.stl"));
    QCOMPARE(m_window->plate()->count(), 4);
    fault = unchanged("add");
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    action("actionSelectAll")->trigger();
    action("actionAutoOrient")->trigger();
    fault = unchanged("auto-orient of several");
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    // The preview's layer panel and line, for a file of a long name.
    const QString gcode
        = m_dir.filePath(QString(180, QLatin1Char('g')) + QStringLiteral("_sphere.gcode"));
    GcodeSphere sphere;
    sphere.radius = 3;
    sphere.layerHeight = 1;
    QVERIFY(writeGcodeSphere(gcode, sphere) > 0);
    QString error;
    QVERIFY2(m_window->gcodePreview()->load(gcode, true, &error), qPrintable(error));
    fault = unchanged("G-code preview");
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestWindowFit::statusLabelElides()
{
    QStatusBar *bar = m_window->statusBar();
    auto *label = qobject_cast<ElidingLabel *>(m_window->resultLabel());
    QVERIFY(label);
    const QString longText
        = QString(40, QLatin1Char('x')) + QStringLiteral(" ") + QString(400, QLatin1Char('y'));
    m_window->showResults(longText);
    m_window->showStatus(QStringLiteral("message"));
    QApplication::processEvents();
    QCOMPARE(m_window->width(), 800);
    // The whole text stays the label's, cut only where it is painted, and
    // shown whole as its tool tip.
    QCOMPARE(label->text(), longText);
    QVERIFY(label->isElided());
    QVERIFY(label->shownText().endsWith(QStringLiteral("…")));
    QCOMPARE(label->toolTip(), longText);
    // The status message keeps room beside it: 250 px, or half the bar.
    QVERIFY2(bar->width() - label->width() >= qMin(250, bar->width() / 2),
             qPrintable(QString("%1 of %2").arg(label->width()).arg(bar->width())));

    // A size readout of six-figure numbers is shown whole at this width.
    const QString readout = sizeReadout(212.346, 223.457, 199.753);
    m_window->showResults(readout);
    QApplication::processEvents();
    QVERIFY2(!label->isElided(), qPrintable(label->shownText()));

    // A short text is shown whole, without a tool tip.
    m_window->showResults(QStringLiteral("short"));
    QApplication::processEvents();
    QVERIFY(!label->isElided());
    QCOMPARE(label->shownText(), QStringLiteral("short"));
    QVERIFY(label->toolTip().isEmpty());
}

ZELT_TEST_MAIN(TestWindowFit)
#include "tst_windowfit.moc"
