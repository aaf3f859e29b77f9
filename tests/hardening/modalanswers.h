#pragma once

// Answers modal widgets from a timer so that a command blocking in exec()
// runs without a human: answers are queued in the order the widgets are
// expected, every modal widget seen is recorded, and one that comes with no
// answer queued is rejected and counted instead of hanging the test.

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>

struct SeenModal
{
    QString className;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class ModalAnswers : public QObject
{
public:
    using Answer = std::function<void(QWidget *)>;

    // Widgets of these classes are left alone (the slicing progress dialog).
    QStringList ignored;

    ModalAnswers()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }

    void then(const Answer &answer) { m_answers.append(answer); }

    // A typed path accepted as is, past the dialog's own checks, as a
    // platform dialog or a typed name might deliver it.
    void chooseFile(const QString &path)
    {
        then([path](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (!dialog) {
                close(w);
                return;
            }
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(path);
            else
                dialog->selectFile(path);
            static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
        });
    }

    void press(QMessageBox::StandardButton button)
    {
        then([button](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->button(button))
                box->button(button)->click();
            else
                close(w);
        });
    }

    // The OK button of a dialog's "btnOk" button box.
    void acceptButtonBox()
    {
        then([](QWidget *w) {
            auto *box = w->findChild<QDialogButtonBox *>(QStringLiteral("btnOk"));
            if (box && box->button(QDialogButtonBox::Ok))
                box->button(QDialogButtonBox::Ok)->click();
            else
                close(w);
        });
    }

    int pending() const { return m_answers.size(); }
    QList<SeenModal> seen;
    int unexpected = 0;

    QStringList classes() const
    {
        QStringList list;
        for (const SeenModal &s : seen)
            list << s.className;
        return list;
    }

private:
    static void close(QWidget *w)
    {
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
        else
            w->close();
    }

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
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            s.text = box->text();
            s.icon = box->icon();
        }
        seen.append(s);

        if (m_answers.isEmpty()) {
            ++unexpected;
            qWarning("unexpected modal %s \"%s\": %s", qPrintable(s.className), qPrintable(s.title),
                     qPrintable(s.text));
            close(w);
            return;
        }
        // From a fresh zero timer: the answer may open the next modal widget,
        // and this repeating timer does not fire inside its own callback.
        const Answer answer = m_answers.takeFirst();
        QPointer<QWidget> target(w);
        QTimer::singleShot(0, this, [this, answer, target] {
            if (!target)
                return;
            answer(target);
            if (target && target->isVisible() && target == QApplication::activeModalWidget()) {
                ++unexpected;
                qWarning("modal %s still open after its answer", target->metaObject()->className());
                close(target);
            }
        });
    }

    QTimer m_timer;
    QList<Answer> m_answers;
    QPointer<QWidget> m_last;
};
