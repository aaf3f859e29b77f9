#include "consolecore.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScrollBar>

ConsoleCore::ConsoleCore(QWidget *parent)
    : QPlainTextEdit(parent)
{
    document()->setMaximumBlockCount(10000);

    QPalette p = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, Qt::black);
        p.setColor(group, QPalette::Text, Qt::green);
    }
    setPalette(p);
}

void ConsoleCore::printData(const QString &data)
{
    insertPlainText(data);
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ConsoleCore::printData(const QByteArray &data)
{
    if (data.isEmpty())
        return;
    if (data.at(0) == '\x08') {
        // The remote side erased a character: let the editor's own handling
        // delete it, bypassing our key override (which never edits the pane).
        QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QPlainTextEdit::keyPressEvent(&backspace);
        return;
    }
    const int nul = data.indexOf('\0');
    printData(QString::fromUtf8(nul < 0 ? data : data.left(nul)));
}

void ConsoleCore::clearConsole()
{
    clear();
}

void ConsoleCore::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        return;
    default:
        if (localEchoEnabled)
            QPlainTextEdit::keyPressEvent(event);
        emit dataEntered(event->text().toUtf8());
    }
}

void ConsoleCore::mousePressEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
    setFocus();
}

void ConsoleCore::mouseDoubleClickEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
}

void ConsoleCore::contextMenuEvent(QContextMenuEvent *event)
{
    Q_UNUSED(event)
}

void ConsoleCore::mouseReleaseEvent(QMouseEvent *event)
{
    // The editor would move the cursor here and paste the X selection on a
    // middle click, so later output would land in the middle of the text.
    Q_UNUSED(event)
}

void ConsoleCore::inputMethodEvent(QInputMethodEvent *event)
{
    // Composed text is sent like typed keys, never written into the pane.
    if (!event->commitString().isEmpty())
        emit dataEntered(event->commitString().toUtf8());
    event->accept();
}

bool ConsoleCore::canInsertFromMimeData(const QMimeData *source) const
{
    Q_UNUSED(source)
    return false;
}

void ConsoleCore::insertFromMimeData(const QMimeData *source)
{
    Q_UNUSED(source)
}
