/*
 * Builds a real MainWindow in each test and checks it from outside: the actions, menus and tool
 * bar by object name, then the start state, the stored geometry and what some commands do.
 * Expected names, texts and orders are kept in tables or lists, so a deliberate change to the
 * window's layout has to be made here too. The window reads its place from QSettings and writes
 * settings of its own, so init() clears them before each test and row. Tests that leave a model on
 * the plate or open a dialog have to tidy up themselves, or closing the window would stop for an
 * answer.
 */
#include "support/windowplate.h"
#include "support/testmain.h"
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest>

#include <QScreen>

#include "consolewidget.h"
#include "mainwindow.h"
#include "triglwidget.h"

// A slot ending in _data supplies the rows for the test of the same name. The two static helpers
// turn widgets and actions into names, so that a failed comparison prints something readable.
class TestMainWindowShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void actions_data();
    void actions();
    void menus_data();
    void menus();
    void toolBar();
    void printerLinkIsHidden();
    void startState();
    void geometryIsRemembered();
    void offScreenPlaceIsNotKept();
    void placementCommands();
    void mouseModeActions_data();
    void mouseModeActions();
    void typeActionToggles();
    void disconnectReports();
    void serial2consoleCutsAtNul();

private:
    // Gives null for an unknown name, and callers use the result unchecked. Actions are found
    // through the window's child objects, so a hidden or disabled one is found as well.
    static QAction *action(MainWindow &w, const char *name)
    {
        return w.findChild<QAction *>(QLatin1String(name));
    }
    // Lists object names in display order with "---" for a separator, so one list comparison
    // covers order, grouping and completeness. Hidden actions are included, and an action without
    // an object name appears as an empty string.
    static QStringList entries(const QList<QAction *> &actions)
    {
        QStringList names;
        for (QAction *a : actions)
            names << (a->isSeparator() ? QStringLiteral("---") : a->objectName());
        return names;
    }
};

void TestMainWindowShell::initTestCase() { }

void TestMainWindowShell::init()
{
    // Without this, geometry saved by an earlier test would replace the default size and position
    // that geometryIsRemembered() expects first.
    QSettings().clear();
}

void TestMainWindowShell::actions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<bool>("hasIcon");

    // The action's name doubles as the row name, so a failure says which action is meant. An empty
    // tip and an empty shortcut differ: the tip is then not checked at all, while the shortcut
    // must really be absent.
    auto row = [](const char *name, const char *text, const char *tip, const char *sc, bool icon) {
        QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(text)
                            << QString::fromUtf8(tip) << QString::fromUtf8(sc) << icon;
    };
    row("actionOpen", "打开(&o)", "打开模型(o)", "Ctrl+O", true);
    row("actionClose", "关闭(&c)", "关闭模型(c)", "Ctrl+C", true);
    row("actionExit", "退出(&q)", "退出(q)", "Ctrl+Q", true);
    row("actionSaveAs", "另存为(&s)", "另存模型(s)", "Ctrl+S", true);
    row("actionAbout", "关于 ZELT", "关于ZELT 3D 打印机", "", true);
    // Here the false in the last column is checked too: the action must have no icon.
    row("actionSave", "Save", "", "", false);
    row("actionScaleManual", "缩放(&a)", "缩放(a)", "", true);
    row("actionRotateManual", "旋转(&r)", "", "", true);
    row("actionTranslateManual", "平移(&t)", "", "", true);
    row("actionPutOnPlatform", "置底", "", "", true);
    row("actionCenterOnPlatform", "置中", "", "", true);
    row("actionSlice", "切片操作(&m)", "打开切片操作对话框", "Ctrl+M", true);
    row("action_restore", "返回", "返回原模型", "Ctrl+R", true);
    row("actionType", "机器型号", "选择机器型号", "Shift+T", false);
    row("actionConn", "连接", "", "", true);
    row("actionDisconnect", "断开", "", "", true);
    row("actionFirmware", "固件更新", "", "", true);
    row("actionConsole", "控制台", "", "", false);
    row("actionClear_Console_2", "清空控制台", "", "", false);
    row("actionPerference", "Preference", "", "", false);
    row("actionAddModel", "加入模型…", "把模型加入平台，保留已有的模型", "Ctrl+I", true);
    row("actionSelectAll", "全选", "", "Ctrl+A", false);
    row("actionClearSelection", "取消选择", "", "Esc", false);
    row("actionDelete", "删除", "", "Del", false);
    row("actionDuplicate", "复制…", "", "Ctrl+D", false);
    // A single letter is a complete shortcut here, with no modifier, like the V, T and S of the
    // view modes below.
    row("actionArrange", "自动排列", "", "A", false);
    row("actionUndo", "撤销", "", "Ctrl+Z", false);
    row("actionRedo", "重做", "", "Ctrl+Shift+Z", false);
    // The view modes keep their names and get a button and a key each.
    row("actionView", "View", "视图模式：拖动鼠标转动视图(V)", "V", true);
    row("actionTranslate", "Translate", "移动模式：拖动模型来移动它，拖动别处转动视图(T)", "T",
        true);
    row("actionScale", "Scale", "缩放模式：拖动模型来缩放它，拖动别处转动视图(S)", "S", true);
}

void TestMainWindowShell::actions()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    QFETCH(QString, shortcut);
    QFETCH(bool, hasIcon);

    MainWindow w;
    QAction *a = w.findChild<QAction *>(name);
    QVERIFY(a);
    QCOMPARE(a->text(), text);
    // QAction derives a tool tip from its text when none is set, so an empty entry in the table
    // can't be compared and means "not specified".
    if (!toolTip.isEmpty())
        QCOMPARE(a->toolTip(), toolTip);
    QCOMPARE(a->shortcut(), QKeySequence(shortcut));
    // A pixmap proves the compiled-in image was found, not just named.
    QCOMPARE(!a->icon().pixmap(16).isNull(), hasIcon);
}

// The head column holds the fixed start of each menu. For the file menu that is ten entries, with
// the recent files after them; for the other menus it is the whole content.
void TestMainWindowShell::menus_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("head");

    QTest::newRow("file") << "menuFlash" << QStringLiteral("文件(&f)")
                          << QStringList {"actionOpen",          "actionOpenGcode",
                                          "actionAddModel",      "actionSaveAs",
                                          "actionSaveSelection", "actionSavePlate3mf",
                                          "actionClose",         "---",
                                          "actionExit",          "---"};
    QTest::newRow("edit") << "menuEdit" << QStringLiteral("编辑")
                          << QStringList {"actionUndo",
                                          "actionRedo",
                                          "---",
                                          "actionSelectAll",
                                          "actionClearSelection",
                                          "---",
                                          "actionDelete",
                                          "actionDuplicate",
                                          "actionArrange",
                                          "---",
                                          "actionObjectSettings",
                                          "actionAddSupportBlocker",
                                          "actionAddSupportEnforcer",
                                          "actionOneAtATime"};
    QTest::newRow("model") << "menuModel" << QStringLiteral("模型")
                           << QStringList {"actionType",
                                           "---",
                                           "actionSlice",
                                           "---",
                                           "actionPutOnPlatform",
                                           "actionCenterOnPlatform",
                                           "actionLayFlat",
                                           "actionAutoOrient",
                                           "---",
                                           "actionTranslateManual",
                                           "actionScaleManual",
                                           "actionRotateManual",
                                           "action_restore",
                                           "---",
                                           "actionCheckModel",
                                           "actionRepairModel",
                                           "actionSplitParts",
                                           "actionSimplify",
                                           "actionCut",
                                           "actionCutToFit",
                                           "---",
                                           "actionPreview",
                                           "actionShowTravel",
                                           "---",
                                           "actionLanguageMenu"};
    QTest::newRow("machine") << "menuPort" << QStringLiteral("机器")
                             << QStringList {"actionConn", "actionDisconnect", "---",
                                             "actionFirmware"};
    QTest::newRow("help") << "menuHelp" << QStringLiteral("帮助")
                          << QStringList {"actionAbout", "actionConsole", "actionClear_Console_2"};
}

void TestMainWindowShell::menus()
{
    QFETCH(QString, menu);
    QFETCH(QString, title);
    QFETCH(QStringList, head);

    MainWindow w;
    QMenu *m = w.findChild<QMenu *>(menu);
    QVERIFY(m);
    QCOMPARE(m->title(), title);
    const QStringList names = entries(m->actions());
    // mid() shortens the range when the menu has fewer entries, so a missing entry shows up as a
    // failed comparison and not as an index error.
    QCOMPARE(names.mid(0, head.size()), head);
    if (menu == QLatin1String("menuFlash")) {
        // Six recent-file entries and a closing separator follow.
        QCOMPARE(names.size(), head.size() + 7);
        QCOMPARE(names.last(), QStringLiteral("---"));
        QCOMPARE(w.recentFileActions().size(), 6);
    } else {
        // Outside the file menu nothing may follow the listed entries, so a newly added action
        // fails here until it is entered in the table.
        QCOMPARE(names.size(), head.size());
    }
    // The order is read from the bar's actions, which still include menuPort although that menu is
    // switched off. A bar entry that opens no menu becomes an empty string and breaks the
    // comparison.
    const QList<QAction *> bar = w.menuBar()->actions();
    QStringList order;
    for (QAction *a : bar)
        order << (a->menu() ? a->menu()->objectName() : QString());
    QCOMPARE(order, (QStringList {"menuFlash", "menuEdit", "menuModel", "menuPort", "menuHelp"}));
}

void TestMainWindowShell::toolBar()
{
    MainWindow w;
    QToolBar *bar = w.findChild<QToolBar *>(QStringLiteral("toolBar"));
    QVERIFY(bar);
    // The full list is compared, so an added, moved or missing button fails, as does a changed
    // separator.
    QCOMPARE(entries(bar->actions()),
             (QStringList {"actionOpen",
                           "actionOpenGcode",
                           "actionAddModel",
                           "actionSaveAs",
                           "actionClose",
                           "actionAbout",
                           "---",
                           "actionConn",
                           "actionDisconnect",
                           "actionFirmware",
                           "---",
                           "actionPutOnPlatform",
                           "actionCenterOnPlatform",
                           "actionLayFlat",
                           "actionAutoOrient",
                           "actionRotateManual",
                           "actionTranslateManual",
                           "actionScaleManual",
                           "action_restore",
                           "---",
                           "actionSlice",
                           "actionPreview",
                           "---",
                           "actionView",
                           "actionTranslate",
                           "actionScale"}));
    QVERIFY(!bar->isMovable());
    QVERIFY(!bar->isFloatable());
    QCOMPARE(bar->iconSize(), QSize(30, 30));
    // The title matters beyond the window: it is the text under which the tool bar appears in the
    // context menu, where printerLinkIsHidden() looks for it.
    QCOMPARE(bar->windowTitle(), QStringLiteral("toolBar"));
}

void TestMainWindowShell::printerLinkIsHidden()
{
    MainWindow w;
    // The window has to be on screen first. Children of an unshown window are invisible anyway,
    // and the check on the dock would then prove nothing.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (const char *name : {"actionConn", "actionDisconnect", "actionFirmware", "actionConsole",
                             "actionClear_Console_2"}) {
        QAction *a = action(w, name);
        // Passing the name makes the failure message say which action of the loop was wrong.
        QVERIFY2(!a->isEnabled() && !a->isVisible(), name);
    }
    QMenu *machine = w.findChild<QMenu *>(QStringLiteral("menuPort"));
    QVERIFY(!machine->isEnabled());
    QVERIFY(!machine->isVisible());
    QDockWidget *dock = w.findChild<QDockWidget *>(QStringLiteral("dockWidget"));
    QVERIFY(dock);
    QVERIFY(!dock->isVisible());
    QCOMPARE(dock->windowTitle(), QStringLiteral("console"));
    QCOMPARE(w.dockWidgetArea(dock), Qt::BottomDockWidgetArea);
    // Still reachable through the standard dock and tool-bar context menu.
    QScopedPointer<QMenu> popup(w.createPopupMenu());
    // createPopupMenu() returns a new menu that belongs to the caller, hence the scoped pointer.
    // Its entries take their text from the titles of the docks and tool bars, and a hidden dock is
    // listed too.
    QStringList titles;
    for (QAction *a : popup->actions())
        titles << a->text();
    QVERIFY(titles.contains(QStringLiteral("console")));
    QVERIFY(titles.contains(QStringLiteral("toolBar")));
    // The dock itself is hidden, so isVisible() would be false for both panels. isVisibleTo(dock)
    // asks what would appear if the dock were opened: the log panel does, the console panel does
    // not.
    QVERIFY(!w.consolePanel()->isVisibleTo(dock));
    QVERIFY(w.logPanel()->isVisibleTo(dock));
}

void TestMainWindowShell::startState()
{
    MainWindow w;
    QCOMPARE(w.windowTitle(), QStringLiteral("ZELT"));
    // With no model loaded there is nothing to save or close.
    for (const char *name : {"actionSave", "actionSaveAs", "actionClose"})
        QVERIFY2(!action(w, name)->isEnabled(), name);
    QCOMPARE(w.resultLabel()->frameStyle(), int(QFrame::Box | QFrame::Sunken));
    QVERIFY(w.resultLabel()->text().isEmpty());
    // The settings were empty before the window was built, and a missing key would read as 0, so
    // the 1 was written during construction.
    QCOMPARE(QSettings().value(QStringLiteral("MainWindow/btnEdit")).toInt(), 1);
    // Mode 0 is the one that actionView selects; see the table of mouseModeActions().
    QCOMPARE(w.view()->mouseMode, 0);
    // The separator has to exist but stay hidden while there are no recent files. The first half
    // of the condition guards the second against null.
    QVERIFY(w.recentFilesSeparator() && !w.recentFilesSeparator()->isVisible());
}

void TestMainWindowShell::geometryIsRemembered()
{
    {
        // The inner block makes sure that the first window is closed and destroyed before the
        // second one reads the settings. Both would otherwise be alive at once.
        MainWindow w;
        // These are the defaults used when nothing is stored. The values set next differ from them
        // in all four numbers, so the second window can't pass by falling back to the defaults.
        QCOMPARE(w.size(), QSize(800, 800));
        QCOMPARE(w.pos(), QPoint(200, 200));
        w.resize(700, 600);
        w.move(260, 240);
        w.close();
    }
    MainWindow again;
    QCOMPARE(again.size(), QSize(700, 600));
    QCOMPARE(again.pos(), QPoint(260, 240));
}

void TestMainWindowShell::offScreenPlaceIsNotKept()
{
    // Stored while a second, larger screen was attached.
    QSettings().setValue(QStringLiteral("MainWindow/pos"), QPoint(5000, 4000));
    // The size is an ordinary one; it is the position that lies far outside, so the window has to
    // be moved.
    QSettings().setValue(QStringLiteral("MainWindow/size"), QSize(700, 600));
    MainWindow w;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // If the stored place were kept on a 1920 by 1080 screen, this intersection would be empty
    // with width 0, and the check below would fail and print the position.
    const QRect shown = QRect(w.pos(), w.size()).intersected(area);
    QVERIFY2(shown.width() >= 100 && shown.height() >= 50,
             qPrintable(QStringLiteral("%1,%2").arg(w.pos().x()).arg(w.pos().y())));
    // Stricter than the check before it: the whole window must lie in the available area, which
    // leaves out space taken by panels or docks of the desktop.
    QVERIFY(area.contains(QRect(w.pos(), w.size())));
    // Removing a group name takes all keys below it, so the stored position and size both go.
    QSettings().remove(QStringLiteral("MainWindow"));
}

void TestMainWindowShell::placementCommands()
{
    using namespace zelttest;
    MainWindow w;
    // One triangle is enough. Its first vertex keeps the default (0, 0, 0), and the heights run
    // from 0 to 1, so the model rests on the platform exactly when its offset has z = 0.
    FacetArray facets;
    facets.resize(1);
    facets[0].vertices[1] = QVector3D(1, 0, 0);
    facets[0].vertices[2] = QVector3D(0, 1, 1);
    w.plate()->insert({w.plate()->makeModel(PlateMesh::make(facets), QStringLiteral("m"), {})}, {});
    moveModels(w, QVector3D(10, 10, 5));
    QCOMPARE(modelOffset(w), QVector3D(10, 10, 5));
    action(w, "actionPutOnPlatform")->trigger();
    // Only the height changes: z goes from 5 to 0, while x and y stay at 10.
    QCOMPARE(modelOffset(w), QVector3D(10, 10, 0));
    moveModels(w, QVector3D(0, 0, 3));
    action(w, "actionCenterOnPlatform")->trigger();
    // Centring is the counterpart: x and y end at 0 and the height of 3 is left alone, so the
    // model is not put down as a side effect.
    QCOMPARE(modelOffset(w), QVector3D(0, 0, 3));
    // The mesh still has its own coordinates after both commands. Placement lives in the offset,
    // and the vertices are not rewritten.
    QCOMPARE(documentFacets(w).at(0).vertices[2], QVector3D(0, 1, 1));
    w.plate()->clear(); // no unsaved-model question when the window goes
}

void TestMainWindowShell::mouseModeActions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode");
    QTest::newRow("translate") << "actionTranslate" << 1;
    QTest::newRow("scale") << "actionScale" << 2;
    QTest::newRow("view") << "actionView" << 0;
}

void TestMainWindowShell::mouseModeActions()
{
    QFETCH(QString, name);
    QFETCH(int, mode);
    MainWindow w;
    // A new window is already in mode 0, so without this step the "view" row would pass even if
    // its action did nothing.
    w.view()->setViewMode(ViewMode::Scale);
    w.findChild<QAction *>(name)->trigger();
    QCOMPARE(w.view()->mouseMode, mode);
}

void TestMainWindowShell::typeActionToggles()
{
    MainWindow w;
    QAction *type = action(w, "actionType");
    QVERIFY(type->isCheckable());
    QVERIFY(!type->isChecked());
    // The dialog opened by the trigger is closed from a timer each time.
    for (bool expected : {true, false}) {
        QTimer closer;
        connect(&closer, &QTimer::timeout, [] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        });
        // Must start before trigger(), which doesn't return while the modal dialog is open; the
        // timer fires from the dialog's own event loop. It repeats every 20 ms, so a tick that
        // comes before the dialog is up does no harm. Being local to the loop body, it stops
        // before the next round.
        closer.start(20);
        type->trigger();
        QCOMPARE(type->isChecked(), expected);
    }
}

void TestMainWindowShell::disconnectReports()
{
    MainWindow w;
    // Called by name because the action is disabled, as printerLinkIsHidden() checks, and
    // trigger() does nothing on a disabled action. The name is looked up at run time: after a
    // rename of the slot this still compiles, and the test fails on the missing message.
    QMetaObject::invokeMethod(&w, "on_actionDisconnect_triggered");
    // The message appears even though this test never opened a port.
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Serialport close successful"));
}

void TestMainWindowShell::serial2consoleCutsAtNul()
{
    MainWindow w;
    // The length is given because the constructor would otherwise stop at the NUL and pass only
    // "ok". The seven bytes are two letters, the NUL and "junk", so the cut has to happen in
    // serial2console() or behind it.
    w.serial2console(QByteArray("ok\0junk", 7));
    QCOMPARE(w.consolePanel()->text(), QStringLiteral("ok"));
}

ZELT_TEST_MAIN(TestMainWindowShell)
#include "tst_mainwindowshell.moc"
