// Every form, built in English and in Chinese, shows its texts whole: no
// button or label is narrower than its text or cut off by what holds it.
#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QLabel>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <QTranslator>
#include <QtTest>

#include <functional>
#include <memory>

#include "consolewidget.h"
#include "firmwarewidget.h"
#include "mainwindow.h"
#include "plate.h"
#include "modelmodifydialog.h"
#include "progressdialog.h"
#include "serialwidget.h"
#include "slicerdialog.h"
#include "support/testmain.h"
#include "symbolfont.h"
#include "triglwidget.h"
#include "typedialog.h"
#include "uilanguage.h"

using Maker = std::function<QWidget *()>;
// Lets a std::function be stored in a test table column.
Q_DECLARE_METATYPE(Maker)

class TestDialogFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void textsAreWhole_data();
    void textsAreWhole();
    void temperatureSignIsDrawn_data();
    void temperatureSignIsDrawn();

private:
    // Loaded once for the run, installed by the rows that need them and taken out again in
    // cleanup.
    QTranslator m_english;
    QTranslator m_qtChinese;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDialogFit::initTestCase()
{
    qApp->setQuitOnLastWindowClosed(false);
    // The English texts are required, while the result of loading Qt's Chinese ones is ignored;
    // the test looks at isEmpty before installing them.
    QVERIFY(loadTranslation(&m_english, UiLanguage::English));
    // Qt's own texts (standard buttons) in Chinese, where installed.
    loadQtTranslation(&m_qtChinese, UiLanguage::Chinese);
    m_dir.reset(new QTemporaryDir);
    QVERIFY(QDir::setCurrent(m_dir->path())); // the slicing dialog reads ./profile
}

void TestDialogFit::cleanup()
{
    // Removes both without asking which was installed, since removing one that wasn't does no
    // harm. A translator left in place would carry its language into the next row.
    QCoreApplication::removeTranslator(&m_english);
    QCoreApplication::removeTranslator(&m_qtChinese);
}

void TestDialogFit::textsAreWhole_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<Maker>("make");

    // The table holds functions that build the forms, not the forms themselves, so that each one
    // is created after its row's translator is installed.
    const QList<QPair<const char *, Maker>> forms = {
        {"slicing dialog", [] { return new SlicerDialog(nullptr, true); }},
        {"printer type dialog", [] { return new TypeDialog; }},
        {"transform dialog", [] { return new ModelModifyDialog; }},
        {"progress dialog", [] { return new ProgressDialog; }},
        {"serial panel", [] { return new SerialWidget; }},
        {"firmware panel", [] { return new FirmwareWidget; }},
        {"console panel", [] { return new ConsoleWidget(nullptr, true); }},
        {"main window", [] { return new MainWindow; }},
    };
    for (const auto &form : forms) {
        QTest::addRow("%s, English", form.first) << true << form.second;
        QTest::addRow("%s, Chinese", form.first) << false << form.second;
    }
}

void TestDialogFit::textsAreWhole()
{
    // The Chinese rows install no translator for the program's own texts, only Qt's for the
    // standard buttons, and still run where that is absent.
    QFETCH(bool, english);
    QFETCH(Maker, make);
    if (english)
        QCoreApplication::installTranslator(&m_english);
    else if (!m_qtChinese.isEmpty())
        QCoreApplication::installTranslator(&m_qtChinese);

    std::unique_ptr<QWidget> top(make());
    top->show();
    // Sizes and positions are settled by the layouts only once the form is shown, so measuring has
    // to wait for this.
    QVERIFY(QTest::qWaitForWindowExposed(top.get()));

    QStringList cut;
    int checked = 0;
    for (QWidget *w : top->findChildren<QWidget *>()) {
        // Leaves out widgets that wouldn't show with the form, such as those on a hidden page, and
        // those in a window of their own, whose position isn't relative to this form.
        if (!w->isVisibleTo(top.get()) || w->window() != top.get())
            continue;
        QString text;
        bool wraps = false;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            text = label->text();
            wraps = label->wordWrap();
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            text = button->text();
        }
        // Widgets other than labels and buttons never get a text here and drop out along with the
        // empty ones.
        if (text.isEmpty())
            continue;
        ++checked;
        const QSize need = w->minimumSizeHint();
        // A label that wraps may be narrower than its hint, as it can use more lines; its height
        // must suffice in any case.
        bool whole = (wraps || w->width() >= need.width()) && w->height() >= need.height();
        // Nothing that holds it may clip it.
        QRect r = w->rect();
        // Climbs to the form, moving the rectangle into each parent's coordinates and testing it
        // there. A button 30 wide at x 80 in a parent 100 wide reaches to 110 and counts as cut.
        // The climb ends at the first parent that clips.
        for (QWidget *p = w; p != top.get() && whole; p = p->parentWidget()) {
            r.translate(p->pos());
            whole = p->parentWidget()->rect().contains(r);
        }
        if (!whole)
            cut << QStringLiteral("%1 \"%2\" %3x%4, needs %5x%6")
                       .arg(w->objectName(), text)
                       .arg(w->width())
                       .arg(w->height())
                       .arg(need.width())
                       .arg(need.height());
    }
    // Without this a form in which no text was found would pass unmeasured.
    QVERIFY(checked > 0);
    // Reports everything cut off in the form at once, with actual and needed sizes, instead of
    // stopping at the first.
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    if (auto *window = qobject_cast<MainWindow *>(top.get()))
        window->plate()->clear(); // nothing to ask when it closes
}

// "℃" must show whatever font the desktop gives the application: a CJK
// font that maps it without an outline would leave it blank.
void TestDialogFit::temperatureSignIsDrawn_data()
{
    QTest::addColumn<QString>("desktopFont");
    QTest::newRow("Chinese desktop font") << "WenQuanYi Micro Hei";
    QTest::newRow("Latin desktop font") << "DejaVu Sans";
}

void TestDialogFit::temperatureSignIsDrawn()
{
    QFETCH(QString, desktopFont);
    // With the family missing Qt would quietly take another font, and the row would test something
    // other than its name says.
    if (!QFontDatabase().families().contains(desktopFont))
        QSKIP("font not installed (scripts/setup.sh installs it)");
    const QFont before = QApplication::font();
    // A failing check returns from the function early; the guard puts the font back on that path
    // too.
    auto restore = qScopeGuard([&] { QApplication::setFont(before); });
    QFont font = before;
    font.setFamily(desktopFont);
    // The order matters: first the font, then the symbol handling that has to work with it, then
    // the dialog whose label picks up both.
    QApplication::setFont(font);
    ensureSymbolsAreDrawn();

    SlicerDialog dialog(nullptr, true);
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("label_2"));
    QVERIFY(label);
    QVERIFY(label->text().contains(QStringLiteral("℃")));
    // Lays the label's text out again with its own font, since the layout gives access to the
    // glyphs and to the fonts really used for them.
    QTextLayout layout(label->text(), label->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    // Text drawn from several fonts comes as several runs, so each glyph is looked up in the font
    // of its own run.
    for (const QGlyphRun &run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes()) {
            ++glyphs;
            // An empty outline means nothing is drawn. A space has none either, so the label's
            // text must not contain one.
            QVERIFY2(!run.rawFont().pathForGlyph(glyph).isEmpty(),
                     qPrintable(QStringLiteral("glyph %1 of %2 has no outline")
                                    .arg(glyph)
                                    .arg(run.rawFont().familyName())));
        }
    }
    // Expects one glyph for each character, which also fails if the layout gave no glyphs and the
    // loop checked nothing.
    QCOMPARE(glyphs, label->text().size());
}

ZELT_TEST_MAIN(TestDialogFit)
#include "tst_dialogfit.moc"
