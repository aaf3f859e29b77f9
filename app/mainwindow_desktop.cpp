// Desktop habits of the main window: files dropped on it and the language
// menu.
#include "mainwindow.h"
#include "plate.h"
#include "slicerun.h"
#include "ui_mainwindow.h"

#include <QActionGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "modelfilesuffixes.h"

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // A slicing run reads and restores the model file when it ends, so no
    // other model may come in meanwhile.
    if (slicing->isRunning() || slicing->process()->state() != QProcess::NotRunning) {
        event->ignore();
        return;
    }
    // Everything else is let in, so that a drop of something that is not a
    // model can be refused with a reason instead of a bare "no" cursor.
    event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    const QString path
        = urls.size() == 1 && urls.first().isLocalFile() ? urls.first().toLocalFile() : QString();
    const bool isModel = !path.isEmpty() && hasModelFileSuffix(path);
    event->acceptProposedAction();

    // Several files: every model among them joins the plate.
    QStringList models, others;
    if (urls.size() > 1) {
        for (const QUrl &url : urls) {
            const QString file = url.isLocalFile() ? url.toLocalFile() : QString();
            if (!file.isEmpty() && hasModelFileSuffix(file))
                models.append(file);
            else
                others.append(file.isEmpty() ? url.toDisplayString() : QFileInfo(file).fileName());
        }
    }

    // The drag source waits until the drop returns; message boxes come after.
    QTimer::singleShot(0, this, [this, urls, path, isModel, models, others] {
        if (isModel) {
            openModel(path);
        } else if (urls.size() > 1) {
            // The first onto an empty plate opens as a single drop would.
            for (int i = 0; i < models.size(); ++i) {
                if (i == 0 && platePtr->isEmpty())
                    openModel(models.at(i));
                else
                    addModelFile(models.at(i));
            }
            if (!others.isEmpty())
                QMessageBox::warning(
                    this, tr("警告"),
                    tr("不能打开 "
                       "%1：只能打开模型文件（.stl、.3mf、.obj、.ply、.amf、.off、.step、.stp）。")
                        .arg(others.join(tr("、"))));
        } else {
            const QString name = path.isEmpty()
                ? (urls.isEmpty() ? QString() : urls.first().toDisplayString())
                : QFileInfo(path).fileName();
            QMessageBox::warning(
                this, tr("警告"),
                name.isEmpty()
                    ? tr("只能打开模型文件（.stl、.3mf、.obj、.ply、.amf、.off、.step、.stp）。")
                    : tr("不能打开 "
                         "%1：只能打开模型文件（.stl、.3mf、.obj、.ply、.amf、.off、.step、."
                         "stp）。")
                          .arg(name));
        }
    });
}

void MainWindow::setUpLanguageMenu()
{
    auto *menu = new QMenu(tr("语言(&l)"), this);
    menu->setObjectName(QStringLiteral("menuLanguage"));
    menu->menuAction()->setObjectName(QStringLiteral("actionLanguageMenu"));
    auto *group = new QActionGroup(menu);
    struct Entry
    {
        const char *name;
        QString text;
        LanguageChoice choice;
    };
    // Each language is named in its own language.
    const Entry entries[] = {
        {"actionLanguageSystem", tr("跟随系统"), LanguageChoice::System},
        {"actionLanguageChinese", QStringLiteral("中文"), LanguageChoice::Chinese},
        {"actionLanguageEnglish", QStringLiteral("English"), LanguageChoice::English},
    };
    const LanguageChoice stored = storedLanguageChoice();
    for (const Entry &entry : entries) {
        QAction *action = menu->addAction(entry.text);
        action->setObjectName(QLatin1String(entry.name));
        action->setCheckable(true);
        action->setChecked(entry.choice == stored);
        action->setData(int(entry.choice));
        group->addAction(action);
        const LanguageChoice choice = entry.choice;
        connect(action, &QAction::triggered, this, [this, choice] { chooseLanguage(choice); });
    }
    // Last in the model menu, which also holds the other restart-bound
    // setting, the printer type.
    ui->menuModel->addSeparator();
    ui->menuModel->addMenu(menu);
}

void MainWindow::chooseLanguage(LanguageChoice choice)
{
    const LanguageChoice stored = storedLanguageChoice();
    if (choice == stored)
        return;
    // Texts are set when the windows are built, so the change needs a restart.
    QMessageBox notice;
    notice.setText(tr("语言选择已改，请重启切片软件生效！"));
    notice.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    if (notice.exec() != QMessageBox::Ok) {
        // Cancel changes nothing: the menu shows the stored choice again.
        if (QMenu *menu = findChild<QMenu *>(QStringLiteral("menuLanguage")))
            for (QAction *action : menu->actions())
                if (action->data().toInt() == int(stored))
                    action->setChecked(true);
        return;
    }
    storeLanguageChoice(choice);
    on_actionExit_triggered();
}
