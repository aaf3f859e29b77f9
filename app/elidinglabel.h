#pragma once

#include <QLabel>

// A one-line label that never asks for the width of its text: a text too
// long for the room it is given ends in "…" and shows whole as its tool
// tip. In a status bar it may be held narrower than its host, so that the
// status message beside it keeps room to be read.
class ElidingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidingLabel(QWidget *parent = nullptr);

    // Holds the label to `host`'s width less `keepFree` pixels, but never
    // below half of it; follows the host as it is resized.
    void leaveRoomIn(QWidget *host, int keepFree);
    // Whether the text shown is cut.
    bool isElided() const;
    // The text as painted in the current width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void syncToolTip();
    void followHost();

    QWidget *host = nullptr;
    int keepFree = 0;
    QString toolTipSet; // the tool tip this label put there
};
