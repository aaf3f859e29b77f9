#pragma once

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "progressdialog.h"
#include "slicerdialog.h"

// Answers the job's modal dialogs as they come up: the profiles dialog, the
// save dialog and message boxes. The progress dialog is left alone.
class ModalAnswerer : public QObject
{
public:
    explicit ModalAnswerer(QObject *parent = nullptr)
        : QObject(parent)
    {
        connect(&timer, &QTimer::timeout, this, &ModalAnswerer::poll);
        timer.start(10);
    }

    bool acceptProfiles = true;
    bool cancelSave = false;
    QString saveAs;
    QStringList seen; // class names, in order
    QStringList messages; // message box texts
    QString proposedDirectory; // what the save dialog offered
    QString proposedFile;

private:
    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || w == last || qobject_cast<ProgressDialog *>(w))
            return;
        last = w;
        // The save dialog's "replace the file?" question: yes, unrecorded.
        auto *question = qobject_cast<QMessageBox *>(w);
        if (question && qobject_cast<QFileDialog *>(question->parentWidget())
            && question->button(QMessageBox::Yes)) {
            question->button(QMessageBox::Yes)->click();
            return;
        }
        seen << QString::fromLatin1(w->metaObject()->className());
        if (qobject_cast<SlicerDialog *>(w)) {
            auto *box = w->findChild<QDialogButtonBox *>(QStringLiteral("btnOk"));
            box->button(acceptProfiles ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        } else if (auto *files = qobject_cast<QFileDialog *>(w)) {
            proposedDirectory = files->directory().absolutePath();
            proposedFile = files->selectedFiles().value(0);
            if (cancelSave) {
                files->reject();
            } else {
                files->selectFile(saveAs);
                // Accepted from outside this timer's slot, so that a
                // "replace the file?" question it asks is answered too.
                QPointer<QFileDialog> dialog(files);
                QTimer::singleShot(0, this, [dialog] {
                    if (dialog)
                        static_cast<QDialog *>(dialog.data())->accept();
                });
            }
        } else if (auto *box = qobject_cast<QMessageBox *>(w)) {
            messages << box->text();
            box->accept();
        }
    }

    QTimer timer;
    QPointer<QWidget> last;
};
