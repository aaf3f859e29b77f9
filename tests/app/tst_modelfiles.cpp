/*
 * Exercises how the main window opens, restores, checks and saves model files, including loads and
 * saves that fail. init() gives every test an empty settings store, a temporary folder as working
 * directory and a new ModalAnswerer. A test then writes its files, starts a window, queues the
 * answers to the coming dialogs and triggers an action; afterwards it compares the window, the
 * dialogs recorded in seen, the stored settings and the files on disk. Answers must be queued
 * before the action, since a modal dialog holds the call until it is answered. Tests that limit
 * the process or lock a folder have to undo that before they end, because later tests run in the
 * same process.
 */
#include "support/testmain.h"
#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "mainwindow.h"
#include "support/modalanswerer.h"
#include "support/windowplate.h"
#include "sizereadout.h"
#include "support/smallfilesystem.h"
#include "support/stlbuilder.h"
#include "triglwidget.h"

using namespace zelttest;

// Qt Test runs init() and cleanup() around each row of a table, so rows do not see each other's
// files, settings or windows. A slot ending in _data fills the table for the test of the same
// name.
class TestModelFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recentList_data();
    void recentList();
    void openDialogRemembersFolder();
    void openCancelledKeepsModel();
    void recentEntryThenRestore();
    void recentEntryWhoseFileVanished();
    void failedLoadKeepsModel_data();
    void failedLoadKeepsModel();
    void droppedFacetsAreReported();
    void sizeCheck_data();
    void sizeCheck();
    void sizeCheckOfEmptyMesh();
    void closeQuestion_data();
    void closeQuestion();
    void openOverEditsAsks_data();
    void openOverEditsAsks();
    void saveAsNewName();
    void saveWritesModelFile();
    void failedSave_data();
    void failedSave();
    void fullDiskKeepsOldFile();
    void saveWhereNoTemporaryFile_data();
    void saveWhereNoTemporaryFile();
    void saveOnFullSmallDisk();
    void saveOverSymbolicLink();
    void saveAsAddsSuffix_data();
    void saveAsAddsSuffix();
    void saveAsOntoNonRegular_data();
    void saveAsOntoNonRegular();
    void ampersandInRecentName();

private:
    MainWindow *startWindow();
    void restartWindow();
    void open(const QString &path, bool force = false);
    QAction *action(const char *name) const;
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QStringList visibleEntries() const;
    QStringList paths(const QStringList &names) const;
    static QByteArray contents(const QString &path);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ModalAnswerer> m_answers;
    // The working directory from before the tests. init() moves into m_dir, and cleanup() needs a
    // place to go back to.
    QString m_startDir;
};

// Ends the title after the Open dialog, also after a cancelled one. A recent entry, Restore and
// Save As leave the bare file name instead. "[*]" is Qt's place for the modified mark and stays in
// the string that windowTitle() returns.
static const QString kTitleTail = QStringLiteral("---Norvane--3D Printer");
// The question's text is the model's file name followed directly by this.
static const QString kUnsaved = QStringLiteral("模型尚未保存，是否保存？");

void TestModelFiles::initTestCase()
{
    // Windows are closed and replaced between tests and inside restartWindow(); closing the last
    // one must not end the application.
    qApp->setQuitOnLastWindowClosed(false);
    m_startDir = QDir::currentPath();
}

void TestModelFiles::init()
{
    // The window uses this same default store, so recent files and machine sizes left by one test
    // would otherwise show up in the next.
    QSettings().clear();
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // The save dialog starts in the working directory.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    m_answers.reset(new ModalAnswerer);
}

void TestModelFiles::cleanup()
{
    // The window goes first, with the answerer still present, so that a dialog raised while it is
    // destroyed is seen before the check below.
    m_window.reset();
    // Null when init() returned early from a failed check, before it made the answerer.
    if (m_answers)
        QCOMPARE(m_answers->unexpected, 0);
    m_answers.reset();
    // The process must leave the temporary folder before that is removed, or its working directory
    // would no longer exist.
    QDir::setCurrent(m_startDir);
    m_dir.reset();
}

MainWindow *TestModelFiles::startWindow()
{
    // The argument is evaluated first, so the new window is built before reset() destroys the old
    // one. In restartWindow() this works because Exit has stored the recent list by then.
    m_window.reset(new MainWindow);
    m_window->show();
    // A warning and not a QVERIFY, which returns without a value and so does not fit a function
    // that returns a pointer.
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        qWarning("window not exposed");
    return m_window.get();
}

// Exit, then a new window on the same store: what a restart sees.
void TestModelFiles::restartWindow()
{
    // Exit asks about saving when a model is loaded. With an empty plate it does not ask, and an
    // answer queued anyway would stay pending and fail the check below.
    if (!m_window->plate()->isEmpty())
        m_answers->press(QMessageBox::No);
    action("actionExit")->trigger();
    QVERIFY(!m_window->isVisible());
    QCOMPARE(m_answers->pending(), 0);
    startWindow();
}

void TestModelFiles::open(const QString &file, bool force)
{
    m_answers->chooseFile(file, force);
    action("actionOpen")->trigger();
    // Nothing pending means that the dialog did come up and took the file. Whether the load
    // succeeded is left to the caller.
    QCOMPARE(m_answers->pending(), 0);
}

QAction *TestModelFiles::action(const char *name) const
{
    return m_window->findChild<QAction *>(QLatin1String(name));
}

// Lists the paths of the visible entries in menu order and checks their labels on the way. A wrong
// label is put into the list as an extra item, so the caller's comparison fails and prints it.
QStringList TestModelFiles::visibleEntries() const
{
    QStringList list;
    int position = 1;
    for (QAction *a : m_window->recentFileActions()) {
        if (!a->isVisible())
            continue;
        // The label expected for "nuts&bolts.stl" in first place is "&1 nuts&&bolts.stl": a
        // shortcut digit, then the name with its "&" doubled.
        QString name = QFileInfo(a->data().toString()).fileName();
        name.replace(QLatin1Char('&'), QStringLiteral("&&"));
        if (a->text() != QStringLiteral("&%1 %2").arg(position).arg(name))
            list << QStringLiteral("bad text ") + a->text();
        list << a->data().toString();
        // Counts visible entries only, so the numbers in the labels must run on from 1 without a
        // gap.
        ++position;
    }
    return list;
}

QStringList TestModelFiles::paths(const QStringList &names) const
{
    QStringList list;
    for (const QString &name : names)
        list << path(name);
    return list;
}

// Gives an empty array for a file that cannot be opened, so a comparison with the bytes of a good
// file also fails when the file is gone.
QByteArray TestModelFiles::contents(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void TestModelFiles::recentList_data()
{
    QTest::addColumn<QStringList>("opened");
    QTest::addColumn<QStringList>("menu");
    QTest::addColumn<QStringList>("removed"); // deleted before the restart
    QTest::addColumn<QStringList>("menuAfterRestart");
    QTest::addColumn<QStringList>("links"); // "link=target", made before the files open

    // Opening a.stl a second time moves its entry to the top instead of adding one, which gives a,
    // b.
    QTest::newRow("a, b, a again has no duplicate")
        << QStringList {"a.stl", "b.stl", "a.stl"} << QStringList {"a.stl", "b.stl"}
        << QStringList() << QStringList {"a.stl", "b.stl"} << QStringList();
    // Opening the link counts as opening a.stl: the last step moves a.stl above b.stl, and the
    // entry shows the path of the file, not of the link.
    QTest::newRow("a file and a link to it are one entry")
        << QStringList {"a.stl", "link.stl", "b.stl", "link.stl"} << QStringList {"a.stl", "b.stl"}
        << QStringList() << QStringList {"a.stl", "b.stl"} << QStringList {"link.stl=a.stl"};
    // f1 to f7 are opened in this order. The menu runs from the newest back, f7 to f2, and f1 has
    // fallen out.
    QStringList seven, latestSix;
    for (int i = 1; i <= 7; ++i)
        seven << QStringLiteral("f%1.stl").arg(i);
    for (int i = 7; i >= 2; --i)
        latestSix << QStringLiteral("f%1.stl").arg(i);
    QTest::newRow("seven files show the latest six")
        << seven << latestSix << QStringList() << latestSix << QStringList();
    // Before the restart the menu still holds all three; b.stl is deleted after that check and
    // must be missing from the window started next.
    QTest::newRow("deleted file drops out after restart")
        << QStringList {"a.stl", "b.stl", "c.stl"} << QStringList {"c.stl", "b.stl", "a.stl"}
        << QStringList {"b.stl"} << QStringList {"c.stl", "a.stl"} << QStringList();
    QTest::newRow("no stored file left hides the separator")
        << QStringList {"a.stl"} << QStringList {"a.stl"} << QStringList {"a.stl"} << QStringList()
        << QStringList();
}

void TestModelFiles::recentList()
{
    QFETCH(QStringList, opened);
    QFETCH(QStringList, menu);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, menuAfterRestart);
    QFETCH(QStringList, links);

    QStringList linkNames;
    for (const QString &link : links) {
        // "link.stl=a.stl" splits into the link's name, section 0, and its target, section 1. The
        // target is relative and so resolves inside m_dir; the link points at nothing until a.stl
        // is written below.
        linkNames << link.section('=', 0, 0);
        QVERIFY(QFile::link(link.section('=', 1), path(linkNames.last())));
    }
    for (const QString &name : opened)
        if (!linkNames.contains(name))
            QVERIFY(writeBox(path(name), 20, 20, 10));
    startWindow();
    // The store is empty at this point, so there are no entries and no separator.
    QCOMPARE(visibleEntries(), QStringList());
    QVERIFY(!m_window->recentFilesSeparator()->isVisible());

    for (const QString &name : opened)
        open(path(name));
    QCOMPARE(visibleEntries(), paths(menu));
    QVERIFY(m_window->recentFilesSeparator()->isVisible());

    restartWindow();
    // Exit stored the six entries, position 1 the latest.
    QSettings settings;
    for (int j = 1; j <= menu.size(); ++j)
        QCOMPARE(settings.value(QStringLiteral("recfiles/file%1").arg(j)).toString(),
                 path(menu.at(j - 1)));
    // Deleted while the running window still lists them. That window stores its list again on
    // exit, so it is the next start that has to drop the files.
    for (const QString &name : removed)
        QVERIFY(QFile::remove(path(name)));

    restartWindow();
    QCOMPARE(visibleEntries(), paths(menuAfterRestart));
    QCOMPARE(m_window->recentFileList(), paths(menuAfterRestart));
    // The separator is tied to the entries: it shows exactly when at least one of them is left.
    QCOMPARE(m_window->recentFilesSeparator()->isVisible(), !menuAfterRestart.isEmpty());
}

void TestModelFiles::openDialogRemembersFolder()
{
    QVERIFY(QDir(m_dir->path()).mkdir("models"));
    const QString file = path("models/part.stl");
    QVERIFY(writeBox(file, 20, 20, 10));
    // Despite its name the key holds the path of a file; the dialog is expected to start in the
    // folder of that file.
    QSettings().setValue("recfiles/fileDir", file);
    startWindow();

    QString caption, directory, filter;
    // The dialog exists only during the Open command, so its caption, folder and filters are
    // copied out here and compared after it has closed.
    m_answers->then([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        caption = dialog->windowTitle();
        directory = dialog->directory().absolutePath();
        filter = dialog->nameFilters().join(";;");
        ModalAnswerer::typeFileName(dialog, file);
        // QFileDialog::accept() is protected. Through the base class the call is allowed and,
        // being virtual, still ends in QFileDialog's own version.
        static_cast<QDialog *>(dialog)->accept();
    });
    action("actionOpen")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QCOMPARE(caption, QStringLiteral("Open STL Model"));
    QCOMPARE(directory, QFileInfo(file).absolutePath());
    // QFileDialog starts with the first filter, so the one that covers all the model formats has
    // to lead the list.
    QCOMPARE(filter.split(";;").first(),
             QStringLiteral("模型文件 (*.stl *.3mf *.obj *.ply *.amf *.off *.step *.stp)"));
    QVERIFY(filter.contains(QStringLiteral("STL Model Files (*.stl)")));
    QCOMPARE(m_window->lastOpenedPath(), file);
    QCOMPARE(QSettings().value("recfiles/fileDir").toString(), QFileInfo(file).absoluteFilePath());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("part.stl[*]") + kTitleTail);
    QCOMPARE(m_window->statusBar()->currentMessage(), file + " open successful");
    QCOMPARE(documentFacets(*m_window).size(), 12);
    QVERIFY(action("actionSave")->isEnabled());
    QVERIFY(action("actionSaveAs")->isEnabled());
    QVERIFY(action("actionClose")->isEnabled());
}

void TestModelFiles::openCancelledKeepsModel()
{
    const QString a = path("a.stl");
    QVERIFY(writeBox(a, 20, 20, 10));
    startWindow();
    open(a);
    // A copy of the facets, to be compared with what is on the plate after the cancelled dialog.
    const FacetArray before = documentFacets(*m_window);
    const QString readout = m_window->resultLabel()->text();

    m_answers->reject();
    action("actionOpen")->trigger();
    QCOMPARE(m_answers->pending(), 0);

    QCOMPARE(documentFacets(*m_window), before);
    // Cancelling keeps the model, the readout and the recent list, but it empties the remembered
    // path: the key is present with an empty value, and the title says Untitled.
    QCOMPARE(m_window->lastOpenedPath(), QString());
    QVERIFY(QSettings().contains("recfiles/fileDir"));
    QCOMPARE(QSettings().value("recfiles/fileDir").toString(), QString());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Untitled[*]") + kTitleTail);
    QCOMPARE(m_window->resultLabel()->text(), readout);
    QCOMPARE(m_window->recentFileList(), QStringList {a});

    // With no Open-dialog file, Restore only refreshes.
    action("action_restore")->trigger();
    // The two are the Open dialogs from above, the accepted and the cancelled one, so Restore has
    // raised no dialog and no error. It does set the title back to the model's file name.
    QCOMPARE(m_answers->seen.size(), 2);
    QCOMPARE(documentFacets(*m_window).size(), before.size());
    QCOMPARE(m_window->windowTitle(), QStringLiteral("a.stl"));
}

void TestModelFiles::recentEntryThenRestore()
{
    const QString a = path("a.stl");
    const QString b = path("b.stl");
    QVERIFY(writeBox(a, 20, 20, 10));
    QVERIFY(writeBox(b, 30, 12, 5));
    startWindow();
    open(a);
    open(b);

    // Entry 2 is a.stl; choosing it loads a but leaves the list alone.
    QAction *entry = m_window->recentFileActions().at(1);
    QCOMPARE(entry->data().toString(), a);
    entry->trigger();
    ModelExtents e = shownExtents(*m_window);
    QCOMPARE(e.x, 20.0);
    QCOMPARE(m_window->windowTitle(), QStringLiteral("a.stl"));
    QCOMPARE(m_window->recentFileList(), (QStringList {b, a}));
    // The path that Restore reads is still b, although a is now the model shown. This is why
    // Restore below brings back b's 30 x 12 x 5 and not a's 20 x 20 x 10.
    QCOMPARE(m_window->lastOpenedPath(), b);

    // Edits in memory are all undone by Restore, which reads the Open file.
    scaleModels(*m_window, QVector3D(2, 2, 2));
    m_window->applyTypedEdit(0, QVector3D(90, 0, 0));
    moveModels(*m_window, QVector3D(10, 10, 5));
    action("action_restore")->trigger();
    e = shownExtents(*m_window);
    QCOMPARE(e.x, 30.0);
    QCOMPARE(e.y, 12.0);
    QCOMPARE(e.z, 5.0);
    // The offset (10, 10, 5) is gone too, so Restore has reset the placement along with the shape.
    QCOMPARE(modelOffset(*m_window), QVector3D(0, 0, 0));
    QCOMPARE(m_window->modelFileName(), b);
    QCOMPARE(m_window->windowTitle(), QStringLiteral("b.stl"));
    QCOMPARE(m_window->statusBar()->currentMessage(), sizeReadout(30, 12, 5));
    // The permanent label is brought up to date too.
    QCOMPARE(m_window->resultLabel()->text(), sizeReadout(30, 12, 5));
    QCOMPARE(m_answers->seen.size(), 2); // the two Open dialogs, nothing else
}

void TestModelFiles::recentEntryWhoseFileVanished()
{
    const QString a = path("a.stl");
    const QString b = path("b.stl");
    QVERIFY(writeBox(a, 20, 20, 10));
    QVERIFY(writeBox(b, 30, 12, 5));
    startWindow();
    open(a);
    open(b);
    // Removed while the running window still offers it, so choosing the entry is what discovers
    // the loss.
    QVERIFY(QFile::remove(a));

    m_answers->press(QMessageBox::Ok);
    m_window->recentFileActions().at(1)->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QCOMPARE(m_answers->seen.last().title, QStringLiteral("警告"));
    QVERIFY2(m_answers->seen.last().text.contains(QDir::toNativeSeparators(a)),
             qPrintable(m_answers->seen.last().text));
    QCOMPARE(shownExtents(*m_window).x, 30.0);
    QCOMPARE(m_window->modelFileName(), b);
    // The entry that could not be loaded leaves the menu at once, while b stays both loaded and
    // listed.
    QCOMPARE(visibleEntries(), QStringList {b});
}

void TestModelFiles::failedLoadKeepsModel_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    // The English reasons match the system's error texts, the Chinese one is the program's own
    // message. They are fragments, since the test looks for them inside the warning.
    QTest::newRow("missing file") << "missing"
                                  << "No such file";
    QTest::newRow("a directory") << "directory"
                                 << "directory";
    QTest::newRow("empty file") << "empty"
                                << "没有三角面片";
    QTest::newRow("text that is not STL") << "text"
                                          << "没有三角面片";
    QTest::newRow("binary with count 0") << "zero"
                                         << "没有三角面片";
    // The reason has to give the number of facets that were dropped, and all 3 in the file are.
    QTest::newRow("only non-finite coordinates") << "nan"
                                                 << "3";
    QTest::newRow("no permission") << "unreadable"
                                   << "Permission denied";
}

void TestModelFiles::failedLoadKeepsModel()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    const QString a = path("a.stl");
    QVERIFY(writeBox(a, 20, 20, 10));
    const QString bad = path("bad.stl");
    // "missing" has no branch, because its file is simply not made.
    if (kind == "directory") {
        QVERIFY(QDir(m_dir->path()).mkdir("bad.stl"));
    } else if (kind == "empty") {
        QVERIFY(writeFile(bad, QByteArray()));
    } else if (kind == "text") {
        QVERIFY(writeFile(bad, "this is a shopping list\nmilk\neggs\n"));
    } else if (kind == "zero") {
        QVERIFY(writeFile(bad, binaryStl({})));
    } else if (kind == "nan") {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        // One bad value per facet (NaN, infinity, minus infinity) is enough to rule that facet
        // out. All three are lost and no model remains.
        QVERIFY(writeFile(
            bad,
            binaryStl({{QVector3D(nan, 0, 0), QVector3D(1, 0, 0), QVector3D(0, 1, 0)},
                       {QVector3D(0, 0, 0), QVector3D(inf, 0, 0), QVector3D(0, 1, 0)},
                       {QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(0, -inf, 0)}})));
    } else if (kind == "unreadable") {
        // The superuser may read a file whatever its permission bits say, so the load would
        // succeed and prove nothing.
        if (geteuid() == 0)
            QSKIP("file permissions do not bind the superuser");
        QVERIFY(writeBox(bad, 5, 5, 5));
        QVERIFY(QFile::setPermissions(bad, QFileDevice::WriteOwner));
    }

    startWindow();
    open(a);
    // Moves the model off the origin, so that a failed load which resets the placement shows up in
    // the offset compared below.
    moveModels(*m_window, QVector3D(5, 6, 0));
    // Saved, so that the Open below has no edit to ask about.
    action("actionSave")->trigger();
    const FacetArray before = documentFacets(*m_window);
    const QString title = m_window->windowTitle();
    const QString status = m_window->statusBar()->currentMessage();
    const QString readout = m_window->resultLabel()->text();
    const QVariant storedDir = QSettings().value("recfiles/fileDir");

    // From here on index 0 is the Open dialog and index 1 the warning.
    m_answers->seen.clear();
    // Qt's own dialog would refuse a missing name or a folder; a platform
    // dialog or a typed path need not.
    m_answers->chooseFile(bad, true);
    m_answers->press(QMessageBox::Ok);
    action("actionOpen")->trigger();
    QCOMPARE(m_answers->pending(), 0);

    QCOMPARE(m_answers->seen.size(), 2);
    const SeenModal &box = m_answers->seen.at(1);
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("警告"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(bad)), qPrintable(box.text));
    QVERIFY2(box.text.contains(reason), qPrintable(box.text));

    QCOMPARE(documentFacets(*m_window), before);
    QCOMPARE(modelOffset(*m_window), QVector3D(5, 6, 0));
    QCOMPARE(m_window->modelFileName(), a);
    // The path for Restore and the recent list must not take up the bad file, even though it was
    // the one chosen in the dialog.
    QCOMPARE(m_window->lastOpenedPath(), a);
    QCOMPARE(m_window->recentFileList(), QStringList {a});
    QCOMPARE(m_window->statusBar()->currentMessage(), status);
    QCOMPARE(m_window->resultLabel()->text(), readout);
    QVERIFY2(!m_window->windowTitle().contains("bad"), qPrintable(m_window->windowTitle()));
    Q_UNUSED(title);
    QVERIFY(action("actionClose")->isEnabled());

    // Restore still reads the good file.
    action("action_restore")->trigger();
    // The saved file holds no placement, so reading it again puts the model back at (0, 0, 0) and
    // drops the move to (5, 6, 0).
    QCOMPARE(modelOffset(*m_window), QVector3D(0, 0, 0));
    QCOMPARE(shownExtents(*m_window).x, 20.0);
    Q_UNUSED(storedDir);
}

void TestModelFiles::droppedFacetsAreReported()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QVector<Triangle> triangles = box({0, 0, 0}, {20, 20, 10});
    // One bad facet goes between good ones and one at the end. The file then has 14 facets, of
    // which 12 must survive and 2 be reported.
    triangles.insert(3, {QVector3D(nan, 0, 0), QVector3D(1, 0, 0), QVector3D(0, 1, 0)});
    triangles.append({QVector3D(0, 0, 0), QVector3D(1, nan, 0), QVector3D(0, 1, 0)});
    const QString file = path("holes.stl");
    QVERIFY(writeFile(file, binaryStl(triangles)));

    startWindow();
    m_answers->press(QMessageBox::Ok);
    // Loads without the Open dialog, so the notice is the only dialog to be recorded.
    m_window->loadModelFile(file);
    QCOMPARE(m_answers->pending(), 0);
    QCOMPARE(m_answers->seen.size(), 1);
    QCOMPARE(m_answers->seen.at(0).title, QStringLiteral("提示"));
    // With the spaces around it, the digit cannot be matched inside a larger number such as 12.
    QVERIFY2(m_answers->seen.at(0).text.contains(QStringLiteral(" 2 ")),
             qPrintable(m_answers->seen.at(0).text));
    QCOMPARE(documentFacets(*m_window).size(), 12);
    // The box still measures 20 x 20 x 10, so the dropped facets had no part in the measuring.
    QCOMPARE(m_window->resultLabel()->text(), sizeReadout(20, 20, 10));
    QCOMPARE(m_window->modelFileName(), file);
}

void TestModelFiles::sizeCheck_data()
{
    QTest::addColumn<QVariantMap>("machine");
    QTest::addColumn<QVector3D>("size");
    QTest::addColumn<QStringList>("warnings");

    const QVariantMap none;
    // With nothing stored the window falls back to the T3, whose X limit the next two rows test
    // from both sides.
    QTest::newRow("T3 default, 20 x 20 x 10") << none << QVector3D(20, 20, 10) << QStringList();
    // The limit itself is allowed: 290 passes without a word, and 290.5 in the next row is too
    // much.
    QTest::newRow("T3 exactly 290 wide")
        << QVariantMap {{"type", 1}} << QVector3D(290, 20, 10) << QStringList();
    QTest::newRow("T3 290.5 wide")
        << QVariantMap {{"type", 1}} << QVector3D(290.5f, 20, 10)
        << QStringList {QStringLiteral("模型X方向限额 290 mm  ，请减少模型X方向尺寸")};
    // An odd 201 counts as 200 in X: a width of 200.5 is refused with 200 named as the limit,
    // although it lies below 201. The height of exactly 201 draws no warning, so Z is not lowered
    // in this way.
    QTest::newRow("Others, odd valueX 201")
        << QVariantMap {{"type", 3}, {"valueX", 201}, {"valueY", 201}, {"valueZ", 201}}
        << QVector3D(200.5f, 200, 201)
        << QStringList {QStringLiteral("模型X方向限额 200 mm  ，请减少模型X方向尺寸")};
    // Each direction is 1 mm over its limit and gets a message box of its own, in the order X, Y,
    // Z.
    QTest::newRow("T5 too large in X, Y and Z")
        << QVariantMap {{"type", 2}} << QVector3D(181, 161, 161)
        << QStringList {QStringLiteral("模型X方向限额 180 mm  ，请减少模型X方向尺寸"),
                        QStringLiteral("模型Y方向限额 160 mm  ，请减少模型Y方向尺寸"),
                        QStringLiteral("模型Z方向限额 160 mm  ，请减少模型Z方向尺寸")};
}

void TestModelFiles::sizeCheck()
{
    QFETCH(QVariantMap, machine);
    QFETCH(QVector3D, size);
    QFETCH(QStringList, warnings);

    {
        QSettings settings;
        // A row's {"type", 1} becomes the key "MainWindow/type". The values are stored before the
        // window is made, so that it finds them from the start.
        for (auto it = machine.cbegin(); it != machine.cend(); ++it)
            settings.setValue("MainWindow/" + it.key(), it.value());
    }
    const QString file = path("model.stl");
    QVERIFY(writeBox(file, size.x(), size.y(), size.z()));
    startWindow();

    // One OK for each warning. Too few boxes leave an answer pending below; one too many has no
    // answer waiting and is caught in cleanup().
    for (int i = 0; i < warnings.size(); ++i)
        m_answers->press(QMessageBox::Ok);
    m_window->loadModelFile(file);
    QCOMPARE(m_answers->pending(), 0);

    QStringList texts;
    for (const SeenModal &s : m_answers->seen) {
        texts << s.text;
        QCOMPARE(s.title, QStringLiteral("提示"));
        QCOMPARE(s.icon, QMessageBox::Information);
        QCOMPARE(s.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(s.hasParent);
    }
    // Compares the lists as a whole, so the order of the warnings counts as well as their text.
    QCOMPARE(texts, warnings);
    // The readout follows the boxes and carries the sizes as measured.
    QCOMPARE(m_window->resultLabel()->text(), sizeReadout(size.x(), size.y(), size.z()));
    // The size warnings are advice: the oversized model is loaded all the same and reported as
    // opened.
    QCOMPARE(m_window->statusBar()->currentMessage(), file + " open successful");
}

void TestModelFiles::sizeCheckOfEmptyMesh()
{
    startWindow();
    // Without a facet there are no bounds to measure. The sizes must then be 0 and not some
    // leftover start value, and no warning may appear.
    const ModelExtents e = m_window->checkModelSize();
    QCOMPARE(e.x, 0.0);
    QCOMPARE(e.y, 0.0);
    QCOMPARE(e.z, 0.0);
    QVERIFY(m_answers->seen.isEmpty());
}

void TestModelFiles::closeQuestion_data()
{
    QTest::addColumn<bool>("load");
    QTest::addColumn<QString>("before"); // action run before closing the window
    QTest::addColumn<int>("answer"); // 0: no question expected

    QTest::newRow("no model, no question") << false << "" << 0;
    QTest::newRow("Close, then no question") << true << "actionClose" << 0;
    QTest::newRow("model loaded asks") << true << "" << int(QMessageBox::No);
    // Saving does not spare the user the question: it depends on a model being loaded, not on
    // unsaved edits.
    QTest::newRow("asks even right after Save As")
        << true << "actionSaveAs" << int(QMessageBox::No);
    QTest::newRow("Yes runs Save As") << true << "" << int(QMessageBox::Yes);
}

void TestModelFiles::closeQuestion()
{
    QFETCH(bool, load);
    QFETCH(QString, before);
    QFETCH(int, answer);

    const QString a = path("a.stl");
    const QString saved = path("saved.stl");
    QVERIFY(writeBox(a, 20, 20, 10));
    startWindow();
    if (load)
        open(a);
    // The Save As dialog opens inside trigger() below, so its answer has to be waiting already.
    if (before == "actionSaveAs")
        m_answers->chooseFile(saved);
    if (!before.isEmpty())
        action(qPrintable(before))->trigger();
    QCOMPARE(m_answers->pending(), 0);
    m_answers->seen.clear();

    // Taken after the action above, because Save As changes the model's file name and the question
    // must show the new one.
    const QString expectedText = m_window->modelFileName() + kUnsaved;
    if (answer)
        m_answers->press(QMessageBox::StandardButton(answer));
    // Yes opens the Save As dialog after the question, which needs a second answer in the queue.
    if (answer == QMessageBox::Yes)
        m_answers->chooseFile(saved);
    m_window->close();
    QCOMPARE(m_answers->pending(), 0);
    QVERIFY(!m_window->isVisible());
    // The window size is stored on the way out whether or not a question was asked.
    QVERIFY(QSettings().contains("MainWindow/size"));

    if (before == "actionClose") // Close stores the recent list
        QCOMPARE(QSettings().value("recfiles/file1").toString(), a);
    if (!answer) {
        QVERIFY(m_answers->seen.isEmpty());
        return;
    }
    const SeenModal &question = m_answers->seen.first();
    QCOMPARE(question.title, QStringLiteral("警告"));
    QCOMPARE(question.icon, QMessageBox::Warning);
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QVERIFY(!question.hasParent);
    QCOMPARE(question.text, expectedText);
    if (before == "actionSaveAs")
        QCOMPARE(question.text, saved + kUnsaved);
    // saved.stl may exist only if something was saved: by Yes to the question or by the Save As
    // before it. With No it must not appear.
    QCOMPARE(QFile::exists(saved), answer == QMessageBox::Yes || before == "actionSaveAs");
}

void TestModelFiles::openOverEditsAsks_data()
{
    QTest::addColumn<bool>("recent"); // else the Open dialog
    QTest::addColumn<int>("answer");
    QTest::newRow("Open, Cancel keeps the edits") << false << int(QMessageBox::Cancel);
    QTest::newRow("Open, No drops them") << false << int(QMessageBox::No);
    QTest::newRow("Open, Yes saves them first") << false << int(QMessageBox::Yes);
    QTest::newRow("recent entry, Cancel") << true << int(QMessageBox::Cancel);
    QTest::newRow("recent entry, No") << true << int(QMessageBox::No);
    // The save reorders the list under the chosen entry.
    QTest::newRow("recent entry, Yes saves them first") << true << int(QMessageBox::Yes);
}

void TestModelFiles::openOverEditsAsks()
{
    QFETCH(bool, recent);
    QFETCH(int, answer);
    const QString a = path("a.stl");
    const QString b = path("b.stl");
    QVERIFY(writeBox(a, 20, 20, 10));
    QVERIFY(writeBox(b, 30, 12, 5));
    startWindow();
    // b is opened first so that it ends up as the second recent entry, behind the a that is shown.
    open(b);
    open(a); // unedited: replaced without a question
    QCOMPARE(m_window->modelFileName(), a);
    // Doubles a's width from 20 to 40. With b at 30, the width tells below which of the two models
    // is loaded.
    scaleModels(*m_window, QVector3D(2, 2, 2));

    m_answers->seen.clear();
    const QString c = path("c.stl");
    // A recent entry needs no file dialog, so the question comes first. After Yes the program asks
    // for a file name, and c.stl receives the edits instead of a.stl.
    if (recent) {
        m_answers->press(QMessageBox::StandardButton(answer));
        if (answer == QMessageBox::Yes)
            m_answers->chooseFile(c);
        QAction *entry = m_window->recentFileActions().at(1);
        QCOMPARE(entry->data().toString(), b);
        // With Yes, saving c.stl turns the list from a, b into c, a, b, which moves b away from
        // index 1. The entry must still load the file it named when it was chosen.
        entry->trigger();
    } else {
        // The file is chosen first; the question comes before it replaces the model.
        m_answers->chooseFile(b);
        m_answers->press(QMessageBox::StandardButton(answer));
        if (answer == QMessageBox::Yes)
            m_answers->chooseFile(c);
        action("actionOpen")->trigger();
    }
    QCOMPARE(m_answers->pending(), 0);
    // The question is the first message on both ways, although the Open dialog has come up before
    // it on one of them.
    QCOMPARE(m_answers->messages().value(0), a + kUnsaved);
    const bool kept = answer == QMessageBox::Cancel;
    QCOMPARE(m_window->modelFileName(), kept ? a : b);
    QCOMPARE(shownExtents(*m_window).x, kept ? 40.0 : 30.0);
    // Yes put the edited model into the file chosen for it.
    QCOMPARE(QFile::exists(c), answer == QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
        // Read back without the window, so that only the file's content counts: 12 facets, and 20
        // x 2 = 40 in X.
        StlContainor saved;
        QFile file(c);
        QVERIFY(file.open(QIODevice::ReadOnly));
        saved.stream.setDevice(&file);
        QCOMPARE(saved.loadStream(), 12);
        QCOMPARE(measureExtents(saved).x, 40.0);
    }
}

void TestModelFiles::saveAsNewName()
{
    const QString a = path("a.stl");
    const QString c = path("c.stl");
    QVERIFY(writeBox(a, 20, 20, 10));
    startWindow();
    open(a);
    moveModels(*m_window, QVector3D(10, 0, 0));

    QString caption, directory;
    m_answers->then([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        caption = dialog->windowTitle();
        directory = dialog->directory().absolutePath();
        ModalAnswerer::typeFileName(dialog, c);
        static_cast<QDialog *>(dialog)->accept();
    });
    action("actionSaveAs")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QCOMPARE(caption, QStringLiteral("Save STL Model"));
    QCOMPARE(directory, QDir::current().absolutePath());

    // A binary STL has an 80-byte header, a 4-byte count and 50 bytes per facet, so 12 facets make
    // 684 bytes.
    QCOMPARE(QFileInfo(c).size(), qint64(84 + 50 * 12));
    QCOMPARE(contents(c).left(19), QByteArray("ZELT Factory output"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("c.stl"));
    QCOMPARE(m_window->modelFileName(), c);
    QCOMPARE(visibleEntries().first(), c);
    QCOMPARE(QSettings().value("recfiles/file1").toString(), c); // stored at once
    QCOMPARE(QSettings().value("recfiles/file2").toString(), a);
    // No scratch file is left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList {"a.stl", "c.stl"}));

    // The saved file holds the same model (the placement is not written).
    action("actionClose")->trigger();
    // Loaded after Close has emptied the plate, so the 20 mm are those of the file and not of the
    // model shown before.
    m_window->loadModelFile(c);
    QCOMPARE(shownExtents(*m_window).x, 20.0);

    // Restore still reads the file of the Open dialog.
    action("action_restore")->trigger();
    // Save As has made c.stl the model's file but has left alone the path that Restore reads.
    QCOMPARE(m_window->modelFileName(), a);
    QCOMPARE(m_window->windowTitle(), QStringLiteral("a.stl"));
}

void TestModelFiles::saveWritesModelFile()
{
    const QString a = path("a.stl");
    QVERIFY(writeBox(a, 20, 20, 10));
    startWindow();
    open(a);
    scaleModels(*m_window, QVector3D(2, 1, 1));
    // With one facet fewer the saved file is 84 + 50 * 11 = 634 bytes long, which shows that the
    // edited mesh was written and not a copy of the old file.
    dropLastFacet(*m_window);

    action("actionSave")->trigger();
    QCOMPARE(QFileInfo(a).size(), qint64(84 + 50 * 11));
    m_window->loadModelFile(a);
    // The scale has gone into the coordinates: 20 x 2 = 40 after a fresh load. The lost facet does
    // not change the size, as its corners still belong to other facets.
    QCOMPARE(shownExtents(*m_window).x, 40.0);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList {"a.stl"});
    // The one dialog is that of open(a); Save writes over the model's file without asking.
    QCOMPARE(m_answers->seen.size(), 1);
}

void TestModelFiles::failedSave_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("Save As onto a directory") << "directory";
    QTest::newRow("Save As into a folder that takes no files") << "proc";
    QTest::newRow("Save As into a read-only folder") << "readonly";
    QTest::newRow("Save onto a model file that became a directory") << "save";
}

void TestModelFiles::failedSave()
{
    QFETCH(QString, kind);

    const QString a = path("a.stl");
    QVERIFY(writeBox(a, 20, 20, 10));
    const QByteArray good = contents(a);

    QString target;
    if (kind == "directory") {
        target = path("taken.stl");
        QVERIFY(QDir(m_dir->path()).mkdir("taken.stl"));
    } else if (kind == "proc") {
        // New files cannot be made in /proc, not even by the superuser, so this row works for any
        // user. The process id keeps the name from meeting an existing one.
        target = QStringLiteral("/proc/zelt-%1.stl").arg(QCoreApplication::applicationPid());
    } else if (kind == "readonly") {
        if (geteuid() == 0)
            QSKIP("folder permissions do not bind the superuser");
        QVERIFY(QDir(m_dir->path()).mkdir("locked"));
        target = path("locked/model.stl");
        // Without the write bit the folder can be entered and read but takes no new file.
        QVERIFY(
            QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    startWindow();
    open(a);
    scaleModels(*m_window, QVector3D(2, 2, 2));
    const QString title = m_window->windowTitle();
    m_answers->seen.clear();

    if (kind == "save") {
        // The good file is replaced by a folder behind the program's back.
        QVERIFY(QFile::remove(a));
        QVERIFY(QDir(m_dir->path()).mkdir("a.stl"));
        target = a;
        m_answers->press(QMessageBox::Ok);
        action("actionSave")->trigger();
    } else {
        m_answers->chooseFile(target, true);
        // Queued behind the file dialog: this OK is for the warning that the failed save has to
        // raise.
        m_answers->press(QMessageBox::Ok);
        action("actionSaveAs")->trigger();
    }
    QCOMPARE(m_answers->pending(), 0);

    // The last one and not a fixed index, because Save As shows its file dialog before the warning
    // while Save shows the warning alone.
    const SeenModal &box = m_answers->seen.last();
    QCOMPARE(box.className, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("警告"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(target)), qPrintable(box.text));
    // A reason follows the name.
    QVERIFY2(box.text.length()
                 > box.text.indexOf(QDir::toNativeSeparators(target)) + target.length() + 2,
             qPrintable(box.text));

    QCOMPARE(m_window->modelFileName(), a);
    QCOMPARE(m_window->recentFileList(), QStringList {a});
    // A save that works stores the recent list at once; after one that fails the key must still be
    // absent.
    QVERIFY(!QSettings().contains("recfiles/file1"));
    if (kind == "save") {
        QVERIFY(QFileInfo(a).isDir());
    } else {
        QCOMPARE(m_window->windowTitle(), QStringLiteral("a.stl"));
        // The model was scaled in memory before the attempt, so unchanged bytes show that the
        // failure did not fall back to writing a.stl.
        QCOMPARE(contents(a), good);
        // The target is either absent or still the folder it was, so no half-made file stays under
        // the chosen name.
        QVERIFY(!QFileInfo(target).isFile());
    }
    Q_UNUSED(title);
    // No scratch file is left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             kind == "save" ? QStringList() : QStringList {"a.stl"});
    if (kind == "readonly")
        QFile::setPermissions(path("locked"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
}

// A write that stops half-way (here: the file size limit, which binds the
// superuser too, standing in for a full disk) must not cost the good file.
void TestModelFiles::fullDiskKeepsOldFile()
{
    QVector<Triangle> many;
    // Ten separate boxes of 12 facets: 84 + 50 * 120 = 6084 bytes, well over the limit of 1000 set
    // below.
    for (int i = 0; i < 10; ++i)
        many += box(QVector3D(i * 10, 0, 0), QVector3D(i * 10 + 5, 5, 5));
    const QString big = path("big.stl");
    QVERIFY(writeFile(big, binaryStl(many)));
    const QByteArray good = contents(big);
    QCOMPARE(good.size(), 84 + 50 * 120);

    startWindow();
    open(big);
    scaleModels(*m_window, QVector3D(2, 2, 2));

    rlimit old;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary user may raise the soft
    // one again afterwards. At 1000 bytes the write stops after the header and some 18 facets.
    small.rlim_cur = 1000;
    // Passing the size limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with EFBIG instead, and the program has an error to report.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    m_answers->seen.clear();
    m_answers->press(QMessageBox::Ok);
    action("actionSave")->trigger();
    // Lifted before the checks, because a failing one returns from the function and would leave
    // the limit in force for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    QCOMPARE(m_answers->pending(), 0);

    QCOMPARE(m_answers->seen.size(), 1);
    QCOMPARE(m_answers->seen.at(0).title, QStringLiteral("警告"));
    QVERIFY2(m_answers->seen.at(0).text.contains(QDir::toNativeSeparators(big)),
             qPrintable(m_answers->seen.at(0).text));
    QVERIFY2(m_answers->seen.at(0).text.contains(QString::fromLocal8Bit(strerror(EFBIG))),
             qPrintable(m_answers->seen.at(0).text));
    // The bytes are compared in full: a file cut off at the limit, or one with a new beginning and
    // an old end, would both differ.
    QCOMPARE(contents(big), good);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList {"big.stl"});
}

// A folder where no new file can be made (no write permission, or for the
// superuser an immutable folder): the atomic replacement is impossible, so an
// existing file is written in place; a new name still cannot be saved.
void TestModelFiles::saveWhereNoTemporaryFile_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("diskFull"); // the write stops half-way
    QTest::newRow("Save over the model file") << true << false;
    QTest::newRow("Save over the model file, the disk fills") << true << true;
    QTest::newRow("Save As a new name") << false << false;
}

void TestModelFiles::saveWhereNoTemporaryFile()
{
    QFETCH(bool, existing);
    QFETCH(bool, diskFull);

    const QString folder = path("locked");
    QVERIFY(QDir(m_dir->path()).mkdir("locked"));
    const QString a = path("locked/a.stl");
    QVERIFY(writeBox(a, 20, 20, 10));
    const QByteArray good = contents(a);
    startWindow();
    // Loaded and edited while the folder is still open to writing; the lock comes afterwards, as
    // a.stl had to be made first.
    open(a);
    scaleModels(*m_window, QVector3D(2, 1, 1));
    m_answers->seen.clear();

    const QByteArray folderName = QFile::encodeName(folder);
    bool immutable = false;
    // Permission bits do not stop the superuser, so the folder is made immutable instead. Either
    // lock bars new, renamed and removed entries but still lets the existing a.stl be written.
    if (geteuid() == 0) {
        // The leading :: picks the system's open(), which the class's own open() would otherwise
        // hide.
        int fd = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
            if (fd >= 0)
                ::close(fd);
            QSKIP("no way to lock a folder for the superuser here");
        }
        // The flags were read first and are written back with one bit added, so that the folder's
        // other flags survive.
        flags |= FS_IMMUTABLE_FL;
        immutable = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        if (!immutable)
            QSKIP("the file system takes no immutable flag");
    } else {
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // unlock() is called by hand in one branch and again by the guard at the end; the flag turns
    // the second call into nothing.
    bool locked = true;
    auto unlock = [&] {
        if (!locked)
            return;
        locked = false;
        if (immutable) {
            const int fd = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0)
                ::close(fd);
        } else {
            QFile::setPermissions(
                folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    };
    // Runs on every way out, also when a failing check returns early. A folder left locked could
    // not be emptied when m_dir is removed.
    auto unlockAtEnd = qScopeGuard(unlock);
    // The premise: nothing new can be made in there.
    QVERIFY(!QFile(path("locked/probe")).open(QIODevice::WriteOnly));

    if (diskFull) {
        // Written in place: the failure is reported and the old file stays
        // whole.
        rlimit old;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        // The new file would take 684 bytes, so the write is stopped at 300, less than half of it.
        small.rlim_cur = 300;
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        m_answers->press(QMessageBox::Ok);
        action("actionSave")->trigger();
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
        QCOMPARE(m_answers->pending(), 0);
        QCOMPARE(m_answers->seen.size(), 1);
        QCOMPARE(m_answers->seen.at(0).title, QStringLiteral("警告"));
        QVERIFY2(m_answers->seen.at(0).text.contains(QString::fromLocal8Bit(strerror(EFBIG))),
                 qPrintable(m_answers->seen.at(0).text));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {"a.stl"});
        // There is no second copy on disk to fall back on here, as the folder takes no new file,
        // and yet the old bytes must be intact after the failed write.
        QCOMPARE(contents(a), good);
    } else if (existing) {
        action("actionSave")->trigger();
        // Writing in place is no cause for a message: the save goes through without any dialog.
        QCOMPARE(m_answers->seen.size(), 0);
        QCOMPARE(QFileInfo(a).size(), qint64(84 + 50 * 12));
        QCOMPARE(contents(a).left(19), QByteArray("ZELT Factory output"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {"a.stl"});
        unlock();
        m_window->loadModelFile(a);
        // The saved file holds the scaled model, 20 x 2 = 40.
        QCOMPARE(shownExtents(*m_window).x, 40.0);
    } else {
        const QString b = path("locked/b.stl");
        m_answers->chooseFile(b, true);
        m_answers->press(QMessageBox::Ok);
        action("actionSaveAs")->trigger();
        QCOMPARE(m_answers->pending(), 0);
        QCOMPARE(m_answers->seen.last().title, QStringLiteral("警告"));
        QVERIFY2(m_answers->seen.last().text.contains(QDir::toNativeSeparators(b)),
                 qPrintable(m_answers->seen.last().text));
        // No empty or partial b.stl may appear, and a.stl stays the model's file.
        QVERIFY(!QFile::exists(b));
        QCOMPARE(m_window->modelFileName(), a);
    }
}

// Save on a small disk that is full, in a folder that takes no new file (no
// inode left): the grown model does not fit, and the old file stays whole.
void TestModelFiles::saveOnFullSmallDisk()
{
    SmallFileSystem fs(64 * 1024, 3);
    // Mounting a file system may not be possible for this user or on this machine; the test is
    // then skipped with the reason given.
    if (!fs.isMounted())
        QSKIP(qPrintable(fs.why()));
    const QString a = fs.filePath("a.stl");
    QVERIFY(writeBox(a, 20, 20, 10));
    const QByteArray good = contents(a);
    startWindow();
    open(a);
    // Grown to some 60 KB, more than the disk has left.
    editShape(*m_window, [](FacetArray &mesh) {
        // The loop appends to mesh, so it must read from a copy; the append would otherwise
        // disturb the very array it runs over. 12 facets plus 100 times 12 make 1212, or 84 + 50 *
        // 1212 = 60684 bytes.
        const FacetArray facets = mesh;
        for (int i = 0; i < 100; ++i)
            for (const Facet &f : facets)
                mesh.append(f);
    });
    scaleModels(*m_window, QVector3D(2, 1, 1));
    // Filled up only now, since a.stl had to be written and loaded before the space ran out.
    QVERIFY(fs.fill() > 0);

    m_answers->seen.clear();
    m_answers->press(QMessageBox::Ok);
    action("actionSave")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QCOMPARE(m_answers->seen.size(), 1);
    // The user must be told the system's own reason, that no space is left, and not just that
    // saving failed.
    QVERIFY2(m_answers->seen.at(0).text.contains(QString::fromLocal8Bit(strerror(ENOSPC))),
             qPrintable(m_answers->seen.at(0).text));
    QCOMPARE(contents(a), good);
    // The filler belongs to the test. Nothing else may lie beside the old file.
    QCOMPARE(QDir(fs.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList {".filler", "a.stl"}));
}

// Saving over a symbolic link writes the file it points to; the link stays.
void TestModelFiles::saveOverSymbolicLink()
{
    QVERIFY(QDir(m_dir->path()).mkdir("real"));
    const QString target = path("real/target.stl");
    const QString link = path("link.stl");
    QVERIFY(writeBox(target, 20, 20, 10));
    QVERIFY(QFile::link(QStringLiteral("real/target.stl"), link)); // relative, as ln -s makes
    startWindow();
    open(link);
    scaleModels(*m_window, QVector3D(1, 3, 1));

    action("actionSave")->trigger();
    QVERIFY(QFileInfo(link).isSymLink());
    // symLinkTarget() gives an absolute path even for a relative link, so it can be compared with
    // target directly.
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QCOMPARE(shownExtents(*m_window).y, 60.0);

    // Save As onto the link, confirmed in the dialog, does the same.
    scaleModels(*m_window, QVector3D(1, 1, 2));
    m_answers->chooseFile(link, true);
    action("actionSaveAs")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QVERIFY(QFileInfo(link).isSymLink());
    // QDir::System also lists a link that no longer leads anywhere, so a broken one would not go
    // unnoticed here.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList {"link.stl"});
    // Loaded by its real name and not through the link, so the sizes prove that both saves reached
    // the file behind it.
    m_window->loadModelFile(target);
    const ModelExtents e = shownExtents(*m_window);
    QCOMPARE(e.y, 60.0);
    QCOMPARE(e.z, 20.0);
    QCOMPARE(QDir(path("real")).entryList(QDir::Files | QDir::Hidden), QStringList {"target.stl"});
}

void TestModelFiles::saveAsAddsSuffix_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("no suffix") << "bracket"
                               << "bracket.stl";
    // A suffix that is already there is not added a second time.
    QTest::newRow("suffix typed") << "bracket.stl"
                                  << "bracket.stl";
    // The suffix is recognised in capitals too; otherwise the file would become "BRACKET.STL.stl".
    QTest::newRow("capital suffix kept") << "BRACKET.STL"
                                         << "BRACKET.STL";
}

void TestModelFiles::saveAsAddsSuffix()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    const QString a = path("a.stl");
    QVERIFY(writeBox(a, 20, 20, 10));
    startWindow();
    open(a);
    m_answers->chooseFile(path(typed));
    action("actionSaveAs")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QCOMPARE(QFileInfo(path(written)).size(), qint64(84 + 50 * 12));
    QCOMPARE(m_window->modelFileName(), path(written));
    // Just a.stl and the one written, so no file under the bare typed name is left beside the one
    // with the suffix.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 2);
}

// A FIFO or a device node under the chosen name is never replaced by a
// file, and the window does not wait on it.
void TestModelFiles::saveAsOntoNonRegular_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("character device") << "device";
    QTest::newRow("link to a FIFO") << "link";
}

void TestModelFiles::saveAsOntoNonRegular()
{
    QFETCH(QString, kind);
    const QString a = path("a.stl");
    QVERIFY(writeBox(a, 20, 20, 10));
    const QString node = path("node.stl");
    // The node itself. In the link row this is a FIFO of another name, and node.stl, the name
    // chosen in the dialog, is the link to it.
    const QByteArray nodeName = QFile::encodeName(kind == "link" ? path("fifo") : node);
    if (kind == "device") {
        // The null device's numbers, under a name of the test's own.
        if (mknod(nodeName.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("no right to make a device node here");
    } else {
        // Opening a FIFO for writing waits until a reader comes, and there is none here. A save
        // that simply opened the name would hang the test.
        QCOMPARE(mkfifo(nodeName.constData(), 0600), 0);
        if (kind == "link")
            QVERIFY(QFile::link(path("fifo"), node));
    }
    startWindow();
    open(a);
    scaleModels(*m_window, QVector3D(2, 2, 2));
    m_answers->seen.clear();

    m_answers->chooseFile(node, true);
    m_answers->press(QMessageBox::Ok);
    action("actionSaveAs")->trigger();
    QCOMPARE(m_answers->pending(), 0);

    const SeenModal &box = m_answers->seen.last();
    QCOMPARE(box.title, QStringLiteral("警告"));
    QVERIFY2(box.text.contains(QDir::toNativeSeparators(node)), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("不是普通文件")), qPrintable(box.text));
    struct stat st;
    QCOMPARE(stat(nodeName.constData(), &st), 0);
    // The node must still be what it was made as; a save that renamed a new file over it would
    // leave a regular file here.
    QVERIFY(kind == "device" ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode));
    QCOMPARE(m_window->modelFileName(), a);
    // The edited model is still on the plate, 20 x 2 = 40 wide, so the user can save it under
    // another name.
    QCOMPARE(shownExtents(*m_window).x, 40.0);
    QCOMPARE(m_window->recentFileList(), QStringList {a});
}

// "&" is a shortcut mark in menus; a file name shows as it is.
void TestModelFiles::ampersandInRecentName()
{
    const QString nuts = path("nuts&bolts.stl");
    QVERIFY(writeBox(nuts, 20, 20, 10));
    startWindow();
    open(nuts);
    QAction *entry = m_window->recentFileActions().first();
    // The first "&" marks the digit 1 as the shortcut; the doubled one stands for a plain "&" in
    // the name.
    QCOMPARE(entry->text(), QStringLiteral("&1 nuts&&bolts.stl"));
    // What a menu shows once the marks are taken out.
    QCOMPARE(entry->iconText(), QStringLiteral("1 nuts&bolts.stl"));
    QCOMPARE(entry->data().toString(), nuts);
    action("actionClose")->trigger();
    // With the plate emptied by Close, the 12 facets must come from this entry. It has to load the
    // plain path in data(), as the label's doubled "&" names no file.
    entry->trigger();
    QCOMPARE(documentFacets(*m_window).size(), 12);
}

ZELT_TEST_MAIN(TestModelFiles)

#include "tst_modelfiles.moc"
