#pragma once

// Answers modal dialogs, message boxes and file dialogs from a timer, so a
// test can run a command that blocks in exec() without a human.
//  - Queued answers (press, chooseFile, accept, reject, acceptButtonBox, then)
//    are used one per modal widget, in the order the widgets are expected.
//  - Standing answers (always) answer every widget of one class, for runs
//    that open the same dialogs again and again.
//  - Widgets of the `ignored` classes (a progress dialog) are left alone.
// Every modal widget seen is recorded; one with no answer is rejected and
// counted in `unexpected` rather than left to hang the test.

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHash>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace zelttest {

struct SeenModal
{
    QString className;
    QString title;
    QString text; // of a message box
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool hasParent = false;
    QString directory; // what a file dialog offered
    QString selectedFile;
};

class ModalAnswerer : public QObject
{
public:
    using Answer = std::function<void(QWidget *)>;

    // Class names of widgets left alone.
    QStringList ignored;

    ModalAnswerer()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }

    // Answers the next modal widget with a custom action.
    void then(const Answer &answer) { m_answers.append(answer); }

    // Answers every widget of `className` (when no queued answer is waiting).
    void always(const QString &className, const Answer &answer)
    {
        m_standing.insert(className, answer);
    }

    void press(QMessageBox::StandardButton button) { then(pressing(button)); }
    void chooseFile(const QString &path, bool force = false) { then(choosingFile(path, force)); }
    void acceptButtonBox() { then(acceptingButtonBox()); }
    void reject() { then(&ModalAnswerer::close); }
    void accept()
    {
        then([](QWidget *w) {
            if (auto *dialog = qobject_cast<QDialog *>(w))
                dialog->accept();
        });
    }

    static Answer pressing(QMessageBox::StandardButton button)
    {
        return [button](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->button(button))
                box->button(button)->click();
            else
                close(w);
        };
    }

    // Picks a file in Qt's own file dialog. With `force`, the dialog's own
    // checks (for example that the name is not a folder) are bypassed, as a
    // platform dialog might.
    static Answer choosingFile(const QString &path, bool force = false)
    {
        return [path, force](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (!dialog) {
                close(w);
                return;
            }
            typeFileName(dialog, path);
            // Through QDialog: QFileDialog keeps these protected.
            QDialog *base = dialog;
            if (force)
                base->done(QDialog::Accepted);
            else
                base->accept();
        };
    }

    // The OK button of a dialog's "btnOk" button box.
    static Answer acceptingButtonBox() { return clickingButtonBox(QDialogButtonBox::Ok); }

    static Answer clickingButtonBox(QDialogButtonBox::StandardButton button)
    {
        return [button](QWidget *w) {
            auto *box = w->findChild<QDialogButtonBox *>(QStringLiteral("btnOk"));
            if (box && box->button(button))
                box->button(button)->click();
            else
                close(w);
        };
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

    static void close(QWidget *w)
    {
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
        else
            w->close();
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

    QStringList classes() const
    {
        QStringList list;
        for (const SeenModal &s : seen)
            list << s.className;
        return list;
    }

    // Texts of the message boxes seen, in order.
    QStringList messages() const
    {
        QStringList list;
        for (const SeenModal &s : seen)
            if (s.className == QLatin1String("QMessageBox"))
                list << s.text;
        return list;
    }

private:
    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || ignored.contains(QLatin1String(w->metaObject()->className())))
            return;
        if (w == m_last)
            return; // still closing after its answer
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
        } else if (auto *files = qobject_cast<QFileDialog *>(w)) {
            s.directory = files->directory().absolutePath();
            s.selectedFile = files->selectedFiles().value(0);
        }
        seen.append(s);

        Answer answer;
        if (!m_answers.isEmpty())
            answer = m_answers.takeFirst();
        else
            answer = m_standing.value(s.className);
        if (!answer) {
            ++unexpected;
            qWarning("ModalAnswerer: unexpected %s \"%s\": %s", qPrintable(s.className),
                     qPrintable(s.title), qPrintable(s.text));
            close(w);
            return;
        }
        // Answered from a fresh zero timer, not from inside this poll: an
        // answer may open the next modal box, and this repeating timer is
        // not fired again while its own callback is still running.
        QPointer<QWidget> target(w);
        QTimer::singleShot(0, this, [this, answer, target] {
            if (!target)
                return;
            answer(target);
            // An answer that failed half-way must not leave the box blocking.
            if (target && target->isVisible() && target == QApplication::activeModalWidget()) {
                ++unexpected;
                qWarning("ModalAnswerer: %s \"%s\" still open after its answer",
                         target->metaObject()->className(), qPrintable(target->windowTitle()));
                if (auto *fd = qobject_cast<QFileDialog *>(target.data()))
                    qWarning() << "  selected" << fd->selectedFiles() << fd->directory();
                close(target);
            }
        });
    }

    QTimer m_timer;
    QList<Answer> m_answers;
    QHash<QString, Answer> m_standing;
    QPointer<QWidget> m_last;
};

// Answers the slicing command's dialogs every time they come up: the
// profiles dialog (OK, or Cancel), the save dialog (`saveAs`, or cancelled
// when empty) and message boxes (accepted). The progress dialog is left alone.
inline void answerSlicingDialogs(ModalAnswerer &answerer, const QString &saveAs,
                                 bool acceptProfiles = true)
{
    answerer.ignored << QStringLiteral("ProgressDialog");
    answerer.always(QStringLiteral("SlicerDialog"),
                    ModalAnswerer::clickingButtonBox(acceptProfiles ? QDialogButtonBox::Ok
                                                                    : QDialogButtonBox::Cancel));
    answerer.always(QStringLiteral("QFileDialog"),
                    saveAs.isEmpty() ? ModalAnswerer::Answer(&ModalAnswerer::close)
                                     : ModalAnswerer::choosingFile(saveAs));
    answerer.always(QStringLiteral("QMessageBox"), [](QWidget *w) {
        if (auto *box = qobject_cast<QDialog *>(w))
            box->accept();
    });
}

} // namespace zelttest
