// The window's texts in the language the system locale asks for. ctest runs
// this program twice, under an English and under a Chinese locale.
#include <QAction>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>
#include <QtTest>

#include <memory>

#include "mainwindow.h"
#include "slicerdialog.h"
#include "support/modalanswerer.h"
#include "support/testmain.h"
#include "uilanguage.h"

using namespace zelttest;

// Catches the manual that Help asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // In the order of the calls, so that a test can also see that there was exactly one.
    QList<QUrl> urls;
public slots:
    // setUrlHandler() finds this slot by its name, given as a string, so renaming it breaks the
    // test at run time and not in the build.
    void open(const QUrl &url) { urls.append(url); }
};

// The texts expected in the language of this run. initTestCase() fills the fields by position, so
// a new field needs its text at the same place in both lists.
struct Texts
{
    QString fileMenu, modelMenu, helpMenu, openAction, sliceAction, languageMenu;
    QString slicerTitle, exportButton, noModelTitle, noModelText, restartNotice, manual;
    QString cancelButton; // Qt's own text
};

// The language is settled once for the whole run in initTestCase(); the window, the answerer and
// the working folder are made anew for each test.
class TestWindowLanguage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void menus();
    void slicingDialogAndMessage();
    void languageMenuStoresChoiceAndAsksForRestart();
    void helpOpensManualInLanguage();

private:
    // Null when the window has no action of that name; the tests use the result unchecked, so a
    // renamed action crashes them.
    QAction *action(const char *name) const
    {
        return m_window->findChild<QAction *>(QLatin1String(name));
    }

    Texts m_expect;
    bool m_english = false;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ModalAnswerer> m_answers;
    QString m_startDir;
};

void TestWindowLanguage::initTestCase()
{
    qApp->setQuitOnLastWindowClosed(false);
    m_startDir = QDir::currentPath();
    // A choice left in the store would win over the locale that this run is meant to test.
    QSettings().clear();

    // As the program starts: the stored choice (none) and the system locale.
    const QString lang = qEnvironmentVariable("LANG");
    QVERIFY2(!lang.isEmpty(), "run with LANG set (ctest does)");
    const UiLanguage language = resolveLanguage(storedLanguageChoice());
    m_english = language == UiLanguage::English;
    // Checks the resolved language against the variable itself: with LANG=zh_CN.UTF-8 both sides
    // are false, with en_US.UTF-8 both are true. A locale that is not in effect shows up here and
    // not as a wrong menu text later.
    QCOMPARE(m_english, !lang.startsWith(QLatin1String("zh")));
    setCurrentUiLanguage(language);
    // Ours and Qt's own, as the program installs them.
    installTranslations(qApp, language);

    if (m_english)
        m_expect
            = {"&File",
               "&Model",
               "&Help",
               "&Open",
               "&Slice",
               "&Language",
               "Configure the Slicing Engine",
               "Export G-code",
               "Please Load a Model File",
               "No model file is open, so the slicing engine cannot start!",
               "The language has been changed. Please restart the slicer for it to take effect!",
               "ZELT manual_en.pdf",
               "Cancel"};
    else
        m_expect = {"文件(&f)",
                    "模型",
                    "帮助",
                    "打开(&o)",
                    "切片操作(&m)",
                    "语言(&l)",
                    "配置切片引擎",
                    "导出Gcode",
                    "请加载模型文件",
                    "尚未打开模型文件，不能启动切片引擎！",
                    "语言选择已改，请重启切片软件生效！",
                    "ZELT manual.pdf",
                    "取消"};
}

void TestWindowLanguage::init()
{
    QSettings().clear();
    m_dir.reset(new QTemporaryDir);
    // From here on relative paths, such as the profile below and the manuals of the Help test,
    // lead into the temporary folder.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QDir().mkpath(QStringLiteral("profile"));
    QFile profile(QStringLiteral("profile/Normal  Quality"));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.write("layer_height=0.2\n");
    // Written out before the window is made, so that a reader finds the whole content.
    profile.close();
    m_answers.reset(new ModalAnswerer);
    m_window.reset(new MainWindow);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestWindowLanguage::cleanup()
{
    // The window is destroyed while the answerer still exists, and before the folder it worked in
    // goes away.
    m_window.reset();
    if (m_answers)
        QCOMPARE(m_answers->unexpected, 0);
    m_answers.reset();
    // Leaves the folder before it is deleted; Windows does not remove the current folder of a
    // process.
    QDir::setCurrent(m_startDir);
    m_dir.reset();
}

void TestWindowLanguage::menus()
{
    const auto title = [this](const char *name) {
        auto *menu = m_window->findChild<QMenu *>(QLatin1String(name));
        // A missing menu gives a text such as "<no menuHelp>", so the comparison fails with the
        // name in its message where a null pointer would crash.
        return menu ? menu->title() : QStringLiteral("<no %1>").arg(QLatin1String(name));
    };
    // The menu with the object name menuFlash is the one titled File.
    QCOMPARE(title("menuFlash"), m_expect.fileMenu);
    QCOMPARE(title("menuModel"), m_expect.modelMenu);
    QCOMPARE(title("menuHelp"), m_expect.helpMenu);
    QCOMPARE(action("actionOpen")->text(), m_expect.openAction);
    QCOMPARE(action("actionSlice")->text(), m_expect.sliceAction);
    auto *language = m_window->findChild<QMenu *>(QStringLiteral("menuLanguage"));
    QVERIFY(language);
    QCOMPARE(language->title(), m_expect.languageMenu);
    // Last in the model menu, after a separator.
    const QList<QAction *> model
        = m_window->findChild<QMenu *>(QStringLiteral("menuModel"))->actions();
    // A submenu stands in its parent's list as its menuAction(). value() gives a null pointer for
    // a list that is too short, where at() would stop the program.
    QCOMPARE(model.value(model.size() - 1), language->menuAction());
    QVERIFY(model.value(model.size() - 2)->isSeparator());
}

void TestWindowLanguage::slicingDialogAndMessage()
{
    QString title, button;
    // Both answers are queued before the action is triggered, because trigger() does not return
    // until the modal windows are closed. They are used in order: the first for the dialog, the
    // second for the message box that its OK button leads to.
    m_answers->then([&](QWidget *w) {
        // A failed check in here leaves only this function; title and button then stay empty and
        // the comparisons below fail as well.
        auto *dialog = qobject_cast<SlicerDialog *>(w);
        QVERIFY(dialog);
        title = dialog->windowTitle();
        // The object named btnOk is the whole button box, so the button itself is asked for by its
        // role.
        auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("btnOk"));
        button = box->button(QDialogButtonBox::Ok)->text();
        box->button(QDialogButtonBox::Ok)->click();
    });
    m_answers->press(QMessageBox::Ok);
    action("actionSlice")->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QCOMPARE(title, m_expect.slicerTitle);
    QCOMPARE(button, m_expect.exportButton);
    // The dialog is the first window seen and the message the second, hence at(1) below.
    QCOMPARE(m_answers->seen.size(), 2);
    QCOMPARE(m_answers->seen.at(1).title, m_expect.noModelTitle);
    QCOMPARE(m_answers->seen.at(1).text, m_expect.noModelText);
}

void TestWindowLanguage::languageMenuStoresChoiceAndAsksForRestart()
{
    // The language that is not in use, so that picking it is a real change.
    const char *other = m_english ? "actionLanguageChinese" : "actionLanguageEnglish";
    QVERIFY(action("actionLanguageSystem")->isChecked());

    QString cancel;
    // Reads the button's text while the box is still open, then lets the ready-made answer press
    // it. With a window of another kind cancel stays empty and the comparison below fails.
    m_answers->then([&cancel](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->button(QMessageBox::Cancel))
            cancel = box->button(QMessageBox::Cancel)->text();
        ModalAnswerer::pressing(QMessageBox::Cancel)(w);
    });
    action(other)->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QCOMPARE(m_answers->seen.value(0).text, m_expect.restartNotice);
    // Qt's standard buttons speak the window's language.
    QCOMPARE(cancel, m_expect.cancelButton);
    // Cancel changes nothing: neither the store nor the menu's mark.
    QCOMPARE(storedLanguageChoice(), LanguageChoice::System);
    // Triggering a checkable action moves the mark at once, so after Cancel it has to be put back.
    QVERIFY(action("actionLanguageSystem")->isChecked());
    QVERIFY(!action(other)->isChecked());
    QVERIFY(m_window->isVisible());

    // The same choice again, this time accepted: now it is stored and the window closes.
    m_answers->press(QMessageBox::Ok);
    action(other)->trigger();
    QCOMPARE(m_answers->pending(), 0);
    QCOMPARE(m_answers->seen.size(), 2);
    QCOMPARE(storedLanguageChoice(), m_english ? LanguageChoice::Chinese : LanguageChoice::English);
    QVERIFY(!m_window->isVisible()); // OK closes for the restart
}

void TestWindowLanguage::helpOpensManualInLanguage()
{
    // Both manuals in the working folder, as the run script puts them.
    for (const QString &name :
         {QStringLiteral("ZELT manual.pdf"), QStringLiteral("ZELT manual_en.pdf")}) {
        // Opening for writing creates an empty file, which is enough, as only its name and
        // existence are checked.
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    UrlCatcher catcher;
    // Takes over all file URLs, so that no PDF viewer starts on the machine that runs the test.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    action("actionAbout")->trigger();
    // Before the checks, because a failed one returns at once and would leave the handler set on a
    // local object that is gone.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.urls.size(), 1);
    QCOMPARE(QFileInfo(catcher.urls.first().toLocalFile()).fileName(), m_expect.manual);
    // The address must lead to the real file: a right name in a wrong folder would pass the check
    // above.
    QVERIFY(QFileInfo::exists(catcher.urls.first().toLocalFile()));
}

ZELT_TEST_MAIN(TestWindowLanguage)
#include "tst_windowlanguage.moc"
