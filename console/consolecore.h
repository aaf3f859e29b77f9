#pragma once

#include <QPlainTextEdit>

// Terminal-style text area: append-only, self-scrolling, keys are emitted
// instead of being typed into the pane.
class ConsoleCore : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit ConsoleCore(QWidget *parent = nullptr);

signals:
    void dataEntered(const QByteArray &data);

public slots:
    void printData(const QString &data);
    void printData(const QByteArray &data);
    void clearConsole();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    // The pane is append-only for the user: no middle-click paste, no drops,
    // no text committed by an input method.
    void mouseReleaseEvent(QMouseEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    bool localEchoEnabled = false;
};
