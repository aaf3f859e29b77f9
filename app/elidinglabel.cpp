/*
 * Paints one line of plain text, cut on the right to the width at hand. Painting, the test for a
 * cut and the tool tip share one elided string, so they agree. An event filter on a chosen host
 * recomputes the label's maximum width when that host resizes; painting and resizing both bring
 * the tool tip up to date.
 */
#include "elidinglabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

ElidingLabel::ElidingLabel(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
    // Room may be taken away down to the ellipsis; what the text would
    // like is still its width.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidingLabel::leaveRoomIn(QWidget *newHost, int newKeepFree)
{
    // A later call moves the filter, so the former host's resizes no longer reach this label.
    if (host)
        host->removeEventFilter(this);
    host = newHost;
    keepFree = qMax(0, newKeepFree);
    if (host)
        host->installEventFilter(this);
    followHost();
}

QSize ElidingLabel::minimumSizeHint() const
{
    const QSize base = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("…"));
    return QSize(ellipsis + m.left() + m.right() + 2 * margin() + 2 * frameWidth(), base.height());
}

QString ElidingLabel::shownText() const
{
    const int room = contentsRect().width() - 2 * margin();
    return fontMetrics().elidedText(text(), Qt::ElideRight, qMax(0, room));
}

bool ElidingLabel::isElided() const
{
    return !text().isEmpty() && shownText() != text();
}

bool ElidingLabel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == host && event->type() == QEvent::Resize)
        followHost();
    return QLabel::eventFilter(watched, event);
}

void ElidingLabel::followHost()
{
    // A host 1000 wide with 200 kept free allows 800; one 300 wide allows 150, as half beats the
    // 100 left over. The ellipsis width is the floor.
    if (host)
        setMaximumWidth(
            qMax(minimumSizeHint().width(), qMax(host->width() / 2, host->width() - keepFree)));
}

void ElidingLabel::paintEvent(QPaintEvent *)
{
    // QLabel::setText repaints, so the tool tip follows every new text.
    syncToolTip();
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

void ElidingLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    syncToolTip();
}

void ElidingLabel::syncToolTip()
{
    // A tool tip set by someone else is left alone.
    if (toolTip() != toolTipSet)
        return;
    // Remembered so that the next call recognises the tip as this label's own; text that fits
    // empties it.
    toolTipSet = isElided() ? text() : QString();
    if (toolTip() != toolTipSet)
        setToolTip(toolTipSet);
}
