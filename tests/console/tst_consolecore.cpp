/*
 * Checks that ConsoleCore is a pane for output alone: printed text and bytes go to its end, while
 * keys, mouse, drop, paste and input methods leave its text as it was. Typed input goes out as
 * bytes through dataEntered instead. Several tests print once more after such an attempt and look
 * for the new text at the end, which shows that the insertion point has not moved. Every test
 * builds its own pane, and those that need real geometry or mouse positions first show it and wait
 * until it is exposed.
 */
#include "support/testmain.h"
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "consolecore.h"

class TestConsoleCore : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void printBytes_data();
    void printBytes();
    void printTextAppendsAndScrolls();
    void blockLimitDropsOldestLines();
    void keys_data();
    void keys();
    void mousePressOnlyFocuses();
    void doubleClickSelectsNothing();
    void contextMenuShowsNothing();
    void userCannotInsert_data();
    void userCannotInsert();
};

void TestConsoleCore::construction()
{
    ConsoleCore core;
    QCOMPARE(core.document()->maximumBlockCount(), 10000);
    // All three colour groups are checked, since a pane with only the active group set would
    // change its look on losing focus or being disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QCOMPARE(core.palette().color(group, QPalette::Base), QColor(Qt::black));
        QCOMPARE(core.palette().color(group, QPalette::Text), QColor(Qt::green));
    }
}

void TestConsoleCore::printBytes_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("after");

    QTest::newRow("plain") << "x" << QByteArray("AB") << "xAB";
    // The length is given because the constructor would otherwise stop at the NUL itself, and the
    // pane would never get to see the bytes behind it.
    QTest::newRow("cut at first NUL") << "" << QByteArray("AB\0CD", 5) << "AB";
    QTest::newRow("leading NUL prints nothing") << "x" << QByteArray("\0AB", 3) << "x";
    QTest::newRow("empty") << "x" << QByteArray() << "x";
    // The two bytes C3 A9 must come out as one character, not as two.
    QTest::newRow("UTF-8 decoded")
        << "" << QByteArray("caf\xC3\xA9") << QString::fromUtf8("caf\xC3\xA9");
    QTest::newRow("line breaks kept") << "a" << QByteArray("\nb\n") << "a\nb\n";
    // A backspace as the first byte takes one character off the end of the pane, so "xyz" becomes
    // "xy".
    QTest::newRow("backspace deletes one") << "xyz" << QByteArray("\x08") << "xy";
    // The literal is split because a hex escape takes in every hex digit that follows, and A and B
    // are hex digits. The four bytes are 08 41 42 08; the first one removes the z, and the AB and
    // the second backspace have no effect.
    QTest::newRow("backspace drops the rest") << "xyz"
                                              << QByteArray("\x08"
                                                            "AB\x08",
                                                            4)
                                              << "xy";
    QTest::newRow("backspace on empty pane") << "" << QByteArray("\x08") << "";
    // A backspace acts only as the first byte. Further back it goes into the text like any other
    // character.
    QTest::newRow("backspace not first is printed") << "" << QByteArray("A\x08") << "A\x08";
}

void TestConsoleCore::printBytes()
{
    QFETCH(QString, before);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, after);

    ConsoleCore core;
    // Printing is output and must not come back as input, so the spy has to stay empty through
    // both calls.
    QSignalSpy entered(&core, &ConsoleCore::dataEntered);
    // The starting text goes through the QString overload, which does not treat it as device
    // bytes; the call after it is the one under test.
    core.printData(before);
    core.printData(bytes);
    QCOMPARE(core.toPlainText(), after);
    QCOMPARE(entered.count(), 0);
}

void TestConsoleCore::printTextAppendsAndScrolls()
{
    ConsoleCore core;
    core.resize(200, 100);
    core.show();
    QVERIFY(QTest::qWaitForWindowExposed(&core));

    // 200 lines are far more than a pane 100 pixels high can show, so it has to scroll.
    for (int i = 0; i < 200; ++i)
        core.printData(QStringLiteral("line %1\n").arg(i));
    // Without this check the next comparison would also pass for a pane that never scrolls, as 0
    // equals 0.
    QVERIFY(core.verticalScrollBar()->maximum() > 0);
    QCOMPARE(core.verticalScrollBar()->value(), core.verticalScrollBar()->maximum());

    // A click near the top must not move the insertion point.
    QTest::mouseClick(core.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    core.printData(QStringLiteral("tail"));
    QVERIFY(core.toPlainText().endsWith(QLatin1String("line 199\ntail")));
    QCOMPARE(core.verticalScrollBar()->value(), core.verticalScrollBar()->maximum());
}

void TestConsoleCore::blockLimitDropsOldestLines()
{
    ConsoleCore core;
    for (int i = 0; i < 10050; ++i)
        core.printData(QStringLiteral("line %1\n").arg(i));
    // 10050 lines plus the empty block after the last line feed.
    QCOMPARE(core.document()->blockCount(), 10000);
    QCOMPARE(core.document()->firstBlock().text(), QStringLiteral("line 51"));
    // The last block is the empty one after the final line feed, so the newest line is the block
    // before it.
    QCOMPARE(core.document()->lastBlock().previous().text(), QStringLiteral("line 10049"));
}

void TestConsoleCore::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("emits");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("letter") << int(Qt::Key_A) << "a" << true << QByteArray("a");
    QTest::newRow("non-ASCII as UTF-8")
        << int(Qt::Key_Eacute) << QString::fromUtf8("\xC3\xA9") << true << QByteArray("\xC3\xA9");
    // Return is passed on as a carriage return and is not turned into a line feed.
    QTest::newRow("return") << int(Qt::Key_Return) << "\r" << true << QByteArray("\r");
    QTest::newRow("backspace does not edit")
        << int(Qt::Key_Backspace) << "\b" << true << QByteArray("\b");
    QTest::newRow("delete does not edit")
        << int(Qt::Key_Delete) << "\x7f" << true << QByteArray("\x7f");
    // A modifier pressed alone still emits once, with an empty array, so whatever listens to
    // dataEntered has to accept empty data.
    QTest::newRow("lone modifier") << int(Qt::Key_Shift) << "" << true << QByteArray();
    // The four arrow keys are the ones that emit nothing. They must not move the insertion point
    // either, which keys() checks by printing afterwards.
    QTest::newRow("left") << int(Qt::Key_Left) << "" << false << QByteArray();
    QTest::newRow("up") << int(Qt::Key_Up) << "" << false << QByteArray();
    QTest::newRow("right") << int(Qt::Key_Right) << "" << false << QByteArray();
    QTest::newRow("down") << int(Qt::Key_Down) << "" << false << QByteArray();
}

void TestConsoleCore::keys()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(bool, emits);
    QFETCH(QByteArray, bytes);

    ConsoleCore core;
    // With two lines and the insertion point at the end, Left and Up would have somewhere to go if
    // the pane acted on them.
    core.printData(QStringLiteral("ab\ncd"));
    QSignalSpy entered(&core, &ConsoleCore::dataEntered);

    // The event is built by hand so that each row decides exactly which text goes with the key. No
    // release is sent, so the count below belongs to the press alone.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&core, &press);

    QCOMPARE(core.toPlainText(), QStringLiteral("ab\ncd"));
    QCOMPARE(entered.count(), emits ? 1 : 0);
    if (emits)
        QCOMPARE(entered.at(0).at(0).toByteArray(), bytes);
    // The insertion point did not move either.
    core.printData(QStringLiteral("!"));
    QCOMPARE(core.toPlainText(), QStringLiteral("ab\ncd!"));
}

void TestConsoleCore::mousePressOnlyFocuses()
{
    QWidget window;
    ConsoleCore core(&window);
    QWidget other(&window);
    other.setFocusPolicy(Qt::StrongFocus);
    // This widget is created after the pane and so lies on top of it. Moved down, it does not
    // cover the top edge, where the mouse events below go.
    other.move(0, 200);
    window.resize(300, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Without a window manager the window may never become active, so the
    // focus is checked as the window's focus child.
    other.setFocus();
    QCOMPARE(window.focusWidget(), &other);

    core.printData(QStringLiteral("hello world"));
    const int end = core.textCursor().position();
    // In an ordinary text edit, pressing at x 3, moving to 60 and releasing would select the text
    // in between and move the cursor. Here only the focus may change.
    QTest::mousePress(core.viewport(), Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseMove(core.viewport(), QPoint(60, 3));
    QTest::mouseRelease(core.viewport(), Qt::LeftButton, {}, QPoint(60, 3));

    QCOMPARE(window.focusWidget(), &core);
    QCOMPARE(core.textCursor().position(), end);
    QVERIFY(!core.textCursor().hasSelection());
}

void TestConsoleCore::doubleClickSelectsNothing()
{
    ConsoleCore core;
    core.resize(300, 100);
    core.show();
    QVERIFY(QTest::qWaitForWindowExposed(&core));
    core.printData(QStringLiteral("hello world"));
    const int end = core.textCursor().position();

    // A double click on a word would normally select it and put the cursor at its end.
    QTest::mouseDClick(core.viewport(), Qt::LeftButton, {}, QPoint(8, 8));
    QVERIFY(!core.textCursor().hasSelection());
    QCOMPARE(core.textCursor().position(), end);
}

void TestConsoleCore::contextMenuShowsNothing()
{
    ConsoleCore core;
    core.resize(300, 100);
    core.show();
    QVERIFY(QTest::qWaitForWindowExposed(&core));
    core.printData(QStringLiteral("hello"));

    // A menu would run its own loop; close it from a timer so the test never
    // blocks, and record that it appeared.
    bool menuShown = false;
    // Declared after menuShown and so destroyed before it, which keeps the reference in the
    // handler valid for as long as the timer can fire.
    QTimer guard;
    guard.setInterval(10);
    connect(&guard, &QTimer::timeout, [&menuShown] {
        if (QWidget *popup = QApplication::activePopupWidget()) {
            menuShown = true;
            popup->close();
        }
    });
    guard.start();

    // The right click and the context menu event from the keyboard are sent separately, since
    // either could be what opens a menu.
    QTest::mouseClick(core.viewport(), Qt::RightButton, {}, QPoint(8, 8));
    QContextMenuEvent byKeyboard(QContextMenuEvent::Keyboard, QPoint(8, 8),
                                 core.viewport()->mapToGlobal(QPoint(8, 8)));
    QApplication::sendEvent(core.viewport(), &byKeyboard);

    // The three checks cover different cases: a menu with its own event loop, in which the timer
    // fires; a popup that opened without blocking and is still there; and a menu object left among
    // the children.
    QVERIFY(!menuShown);
    QVERIFY(!QApplication::activePopupWidget());
    QVERIFY(core.findChildren<QMenu *>().isEmpty());
}

// The data column holds these as int, which spares the enum a metatype declaration.
enum InsertAttempt { MiddleClickPaste, Drop, InputMethodCommit, PasteShortcut };

void TestConsoleCore::userCannotInsert_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("middle-click paste") << int(MiddleClickPaste) << 0 << QByteArray();
    QTest::newRow("drop") << int(Drop) << 0 << QByteArray();
    // An input method delivers a finished character instead of key presses. It is sent on once, as
    // its three UTF-8 bytes, and is not shown.
    QTest::newRow("input method commit")
        << int(InputMethodCommit) << 1 << QByteArray("\xE4\xBD\xA0");
    // Ctrl+V sends the control byte 0x16 that the key press carries, not the clipboard text.
    QTest::newRow("paste shortcut") << int(PasteShortcut) << 1 << QByteArray("\x16");
}

void TestConsoleCore::userCannotInsert()
{
    QFETCH(int, attempt);
    QFETCH(int, emitted);
    QFETCH(QByteArray, bytes);

    ConsoleCore core;
    core.resize(300, 100);
    core.show();
    QVERIFY(QTest::qWaitForWindowExposed(&core));
    core.printData(QStringLiteral("hello world"));
    // Both are filled because a middle click pastes from the selection and the shortcut from the
    // clipboard. With one of them empty, its row would pass without testing anything.
    QApplication::clipboard()->setText(QStringLiteral("PASTE"), QClipboard::Selection);
    QApplication::clipboard()->setText(QStringLiteral("PASTE"), QClipboard::Clipboard);
    QSignalSpy entered(&core, &ConsoleCore::dataEntered);

    const QPoint near(5, 5);
    switch (attempt) {
    case MiddleClickPaste:
        QTest::mouseClick(core.viewport(), Qt::MiddleButton, {}, near);
        break;
    case Drop: {
        QMimeData mime;
        mime.setText(QStringLiteral("PASTE"));
        // A drop target is told of the drag before the drop, so both events are sent. They keep a
        // pointer to the mime data without owning it, so it has to outlive them. The drop is sent
        // even if the pane refuses the drag.
        QDragEnterEvent enter(near, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(core.viewport(), &enter);
        QDropEvent drop(near, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(core.viewport(), &drop);
        break;
    }
    case InputMethodCommit: {
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf8("\xE4\xBD\xA0"));
        QApplication::sendEvent(&core, &commit);
        break;
    }
    case PasteShortcut: {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
        QApplication::sendEvent(&core, &press);
        break;
    }
    }

    QCOMPARE(core.toPlainText(), QStringLiteral("hello world"));
    QCOMPARE(entered.count(), emitted);
    if (emitted)
        QCOMPARE(entered.at(0).at(0).toByteArray(), bytes);
    // Output still goes to the end.
    core.printData(QStringLiteral("!"));
    QCOMPARE(core.toPlainText(), QStringLiteral("hello world!"));
}

ZELT_TEST_MAIN(TestConsoleCore)
#include "tst_consolecore.moc"
