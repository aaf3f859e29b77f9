/*
 * Checks ConsoleWidget, a panel that puts a ConsoleCore above an input row which can be hidden.
 * The tests find the inner widgets by object name, work them with clicks and keys, and observe
 * text() and the dataEntered signal. Printed strings appear as they are, while printed byte arrays
 * appear as a hex dump. Input leaves the panel as bytes, either from the submit button or passed
 * on from the core.
 */
#include "support/testmain.h"
#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "consolecore.h"
#include "consolewidget.h"

class TestConsoleWidget : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void inputRowVisibility_data();
    void inputRowVisibility();
    void hexDump_data();
    void hexDump();
    void printTextAndClear();
    void submit_data();
    void submit();
    void keysAreRelayed();
};

void TestConsoleWidget::form()
{
    ConsoleWidget panel;
    QCOMPARE(panel.objectName(), QStringLiteral("consoleWidget"));
    QCOMPARE(panel.windowTitle(), QStringLiteral("WidgetConsole"));
    QCOMPARE(panel.size(), QSize(400, 300));
    auto *layout = panel.findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"));
    QVERIFY(layout);
    QCOMPARE(layout->spacing(), 2);
    QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    auto *core = panel.findChild<ConsoleCore *>(QStringLiteral("console"));
    QVERIFY(core);
    QCOMPARE(layout->itemAt(0)->widget(), core);
    auto *row = panel.findChild<QHBoxLayout *>(QStringLiteral("horizontalLayout"));
    QVERIFY(row);
    QCOMPARE(row->spacing(), 7);
    QCOMPARE(panel.findChild<QPushButton *>(QStringLiteral("submit"))->text(),
             QStringLiteral("submit"));

    // A name given by the owner (the main window's "log" and "console") is kept.
    QWidget owner;
    // Built without a parent, named, then handed over, so the name has to survive the change of
    // parent. The owner then deletes the panel.
    auto *named = new ConsoleWidget;
    named->setObjectName(QStringLiteral("log"));
    named->setParent(&owner);
    QCOMPARE(named->objectName(), QStringLiteral("log"));
}

void TestConsoleWidget::inputRowVisibility_data()
{
    QTest::addColumn<bool>("showInput");
    QTest::newRow("hidden") << false;
    QTest::newRow("shown") << true;
}

void TestConsoleWidget::inputRowVisibility()
{
    QFETCH(bool, showInput);
    ConsoleWidget panel(nullptr, showInput);
    // isVisible() is false for every child until the panel itself is shown, so without this the
    // row with the input shown could not pass.
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(panel.findChild<QLineEdit *>(QStringLiteral("editbox"))->isVisible(), showInput);
    QCOMPARE(panel.findChild<QPushButton *>(QStringLiteral("submit"))->isVisible(), showInput);
    QVERIFY(panel.findChild<ConsoleCore *>(QStringLiteral("console"))->isVisible());
}

void TestConsoleWidget::hexDump_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");

    // Each byte becomes two digits and a space, the last one included, which is why the expected
    // texts end in a blank. The line feed shows up as 0A and does not break the line.
    QTest::newRow("line feed and 0xFF") << QByteArray("\x0A\xFF") << "0A FF ";
    QTest::newRow("empty") << QByteArray() << "";
    // Control bytes are dumped, never acted on or cut.
    QTest::newRow("NUL and backspace") << QByteArray("\x00\x08", 2) << "00 08 ";
    QTest::newRow("upper-case digits") << QByteArray("\xab\x7f") << "AB 7F ";
}

void TestConsoleWidget::hexDump()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    ConsoleWidget panel;
    // The text printed first shows that the dump is added behind what is there, and that an empty
    // array leaves it alone.
    panel.printData(QStringLiteral(">"));
    panel.printData(bytes);
    QCOMPARE(panel.text(), QStringLiteral(">") + shown);
}

void TestConsoleWidget::printTextAndClear()
{
    ConsoleWidget panel;
    panel.printData(QStringLiteral("one\n"));
    panel.printData(QStringLiteral("two"));
    QCOMPARE(panel.text(), QStringLiteral("one\ntwo"));
    panel.clearConsole();
    QCOMPARE(panel.text(), QString());
    // Printing after the clearing must start at the top, with no leftover line break from the
    // earlier text.
    panel.printData(QStringLiteral("three"));
    QCOMPARE(panel.text(), QStringLiteral("three"));
}

void TestConsoleWidget::submit_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("abc") << "abc" << QByteArray("abc\n");
    // The button adds a line feed to whatever is in the edit box, so an empty box still sends one
    // byte.
    QTest::newRow("empty line") << "" << QByteArray("\n");
    // The degree sign is one character in the edit box but two bytes, C2 B0, in what is sent.
    QTest::newRow("non-ASCII as UTF-8")
        << QString::fromUtf8("M104 \xC2\xB0") << QByteArray("M104 \xC2\xB0\n");
}

void TestConsoleWidget::submit()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);

    // The input row has to be asked for here; a click on a hidden button would not stand for what
    // a user can do.
    ConsoleWidget panel(nullptr, true);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    auto *edit = panel.findChild<QLineEdit *>(QStringLiteral("editbox"));
    QTest::keyClicks(edit, typed);
    // The spy starts after the typing, so the single signal it counts comes from the button.
    QSignalSpy entered(&panel, &ConsoleWidget::dataEntered);

    QTest::mouseClick(panel.findChild<QPushButton *>(QStringLiteral("submit")), Qt::LeftButton);

    QCOMPARE(entered.count(), 1);
    QCOMPARE(entered.at(0).at(0).toByteArray(), bytes);
    // The typed line stays in the edit box after it is sent, so it can be sent again.
    QCOMPARE(edit->text(), typed);
    QCOMPARE(panel.text(), QString()); // nothing echoed into the pane
}

void TestConsoleWidget::keysAreRelayed()
{
    ConsoleWidget panel;
    QSignalSpy entered(&panel, &ConsoleWidget::dataEntered);
    auto *core = panel.findChild<ConsoleCore *>(QStringLiteral("console"));
    // Two keys are pressed but one signal is expected: the core emits nothing for Up, so the panel
    // has nothing to pass on.
    QTest::keyClick(core, Qt::Key_G, Qt::NoModifier);
    QTest::keyClick(core, Qt::Key_Up);
    QCOMPARE(entered.count(), 1);
    QCOMPARE(entered.at(0).at(0).toByteArray(), QByteArray("g"));
}

ZELT_TEST_MAIN(TestConsoleWidget)
#include "tst_consolewidget.moc"
