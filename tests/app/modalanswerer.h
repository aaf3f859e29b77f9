#pragma once

// Answers modal dialogs, message boxes and file dialogs from a timer, so a
// test can run a command that blocks in exec() without a human. Each answer
// is queued in the order the boxes are expected; every modal widget seen is
// recorded, and one that arrives with no answer queued is rejected (and
// counted) rather than left to hang the test.

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

struct SeenModal
{
    QString className;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool hasParent = false;
};

class ModalAnswerer : public QObject
{
public:
    using Answer = std::function<void(QWidget *)>;

    ModalAnswerer()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }

    // Answers the next modal widget with a custom action.
    void then(const Answer &answer) { m_answers.append(answer); }

    void press(QMessageBox::StandardButton button)
    {
        then([button](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->button(button))
                box->button(button)->click();
            else if (auto *dialog = qobject_cast<QDialog *>(w))
                dialog->reject();
        });
    }

    // Picks a file in Qt's own file dialog. With `force`, the dialog's own
    // checks (for example that the name is not a folder) are bypassed, as a
    // platform dialog might.
    void chooseFile(const QString &path, bool force = false)
    {
        then([path, force](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (!dialog) {
                if (auto *d = qobject_cast<QDialog *>(w))
                    d->reject();
                return;
            }
            typeFileName(dialog, path);
            // Through QDialog: QFileDialog keeps these protected.
            QDialog *base = dialog;
            if (force)
                base->done(QDialog::Accepted);
            else
                base->accept();
        });
    }

    // selectFile() leaves the name field alone while it has the focus and
    // the folder is still being read, so the path is typed in instead, as a
    // user would.
    static void typeFileName(QFileDialog *dialog, const QString &path)
    {
        if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            edit->setText(path);
        else
            dialog->selectFile(path);
    }

    void reject()
    {
        then([](QWidget *w) {
            if (auto *dialog = qobject_cast<QDialog *>(w))
                dialog->reject();
            else
                w->close();
        });
    }

    void accept()
    {
        then([](QWidget *w) {
            if (auto *dialog = qobject_cast<QDialog *>(w))
                dialog->accept();
        });
    }

    int pending() const { return m_answers.size(); }
    QList<SeenModal> seen;
    int unexpected = 0;

    QStringList titles() const
    {
        QStringList list;
        for (const SeenModal &s : seen)
            list << s.title;
        return list;
    }

private:
    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        if (w == m_last && m_last->isVisible())
            return; // still closing after the last answer
        // A dialog whose answer is still running shows again when a box
        // it opened (a refusal, say) is closed: it is not a new one.
        for (const QPointer<QWidget> &busy : qAsConst(m_answering))
            if (busy == w)
                return;
        m_last = w;

        SeenModal s;
        s.className = QString::fromLatin1(w->metaObject()->className());
        s.title = w->windowTitle();
        s.hasParent = w->parentWidget() != nullptr;
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            s.text = box->text();
            s.icon = box->icon();
            s.buttons = box->standardButtons();
            s.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton())
                                                   : QMessageBox::NoButton;
        }
        seen.append(s);

        if (m_answers.isEmpty()) {
            ++unexpected;
            qWarning("ModalAnswerer: unexpected %s \"%s\": %s", qPrintable(s.className),
                     qPrintable(s.title), qPrintable(s.text));
            if (auto *dialog = qobject_cast<QDialog *>(w))
                dialog->reject();
            else
                w->close();
            return;
        }
        // Answered from a fresh zero timer, not from inside this poll: an
        // answer may open the next modal box, and this repeating timer is
        // not fired again while its own callback is still running.
        const Answer answer = m_answers.takeFirst();
        QPointer<QWidget> target(w);
        QTimer::singleShot(0, this, [this, answer, target] {
            if (!target)
                return;
            m_answering.append(target);
            answer(target);
            m_answering.removeAll(target);
            m_answering.removeAll(nullptr);
            // An answer that failed half-way must not leave the box blocking.
            if (target && target->isVisible() && target == QApplication::activeModalWidget()) {
                ++unexpected;
                qWarning("ModalAnswerer: %s \"%s\" still open after its answer",
                         target->metaObject()->className(), qPrintable(target->windowTitle()));
                if (auto *fd = qobject_cast<QFileDialog *>(target.data()))
                    qWarning() << "  selected" << fd->selectedFiles() << fd->directory();
                if (auto *dialog = qobject_cast<QDialog *>(target.data()))
                    dialog->reject();
                else
                    target->close();
            }
        });
    }

    QTimer m_timer;
    QList<Answer> m_answers;
    QPointer<QWidget> m_last;
    QList<QPointer<QWidget>> m_answering;
};
