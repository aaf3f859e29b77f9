#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QSplashScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

#include "commandline.h"
#include "mainwindow.h"
#include "modelfilesuffixes.h"
#include "messagehandler.h"
#include "smoketest.h"
#include "symbolfont.h"
#include "uilanguage.h"
#include "workfolder.h"

namespace {

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("norvane.example"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELT"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZELT_VERSION));
}

QStringList translationFolders(const QString &programDir, const QString &shippedDir)
{
    // An installed .qm comes before the copy built into the program.
    QStringList folders;
    if (!shippedDir.isEmpty())
        folders << shippedDir + QStringLiteral("/translations");
    folders << programDir + QStringLiteral("/translations");
    return folders;
}

// Help, version or a bad option: the text goes out and the program ends.
int finishCommandLine(const CommandLine &line)
{
    std::fputs(line.output.toLocal8Bit().constData(), stdout);
    std::fputs(line.error.toLocal8Bit().constData(), stderr);
    return line.exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(routeMessage);

    // --help and --version answer like any command-line program, also
    // where no display can be reached.
    QStringList rawArguments;
    for (int i = 1; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    if (wantsTextOnly(rawArguments)) {
        QCoreApplication app(argc, argv);
        nameApplication();
        const QString programDir = QCoreApplication::applicationDirPath();
        installTranslations(&app, resolveLanguage(storedLanguageChoice()),
                            translationFolders(programDir, shippedDataDir(programDir)));
        return finishCommandLine(
            parseCommandLine(app.arguments(), QDir::currentPath(), modelFileSuffixes()));
    }

    const bool smokeTest = qEnvironmentVariableIsSet("ZELT_SMOKE_TEST");
    if (smokeTest)
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(zelt); // the images are linked in from a static library
    nameApplication();
    ensureSymbolsAreDrawn();

    const UiLanguage language = resolveLanguage(storedLanguageChoice());
    setCurrentUiLanguage(language);
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString shippedDir = shippedDataDir(programDir);
    installTranslations(&app, language, translationFolders(programDir, shippedDir));

    // A model named on the command line (the file manager's "Open with")
    // is taken relative to the folder the program was started in.
    const CommandLine commandLine
        = parseCommandLine(app.arguments(), QDir::currentPath(), modelFileSuffixes());
    if (commandLine.exitCode >= 0)
        return finishCommandLine(commandLine);
    const QString modelArgument = commandLine.model;

    // An installed program works in a folder of its own in the user's data
    // location; run from the project's script it works where it starts.
    QString workFolderError;
    if (!shippedDir.isEmpty()) {
        const QString workDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (prepareWorkFolder(workDir, shippedDir, &workFolderError))
            QDir::setCurrent(workDir);
        useShippedEngineDefinitions(shippedDir);
    }
    findEngineBesideProgram(programDir);

    QSplashScreen splash(QPixmap(QStringLiteral(":/images/splash.png")));
    // A disabled splash ignores clicks, so it cannot be dismissed early.
    splash.setEnabled(false);
    if (!smokeTest)
        splash.show();
    app.processEvents();

    MainWindow window;
    window.setWindowTitle(QStringLiteral("ZELT Slicer 2.1 -- Norvane http://www.norvane.example"));
    window.show();
    splash.finish(&window);

    if (!workFolderError.isEmpty())
        QTimer::singleShot(0, &window, [&window, workFolderError] {
            QMessageBox::warning(&window, QCoreApplication::translate("MainWindow", "警告"),
                                 QCoreApplication::translate("MainWindow", "无法准备工作文件夹：%1")
                                     .arg(workFolderError));
        });
    if (!modelArgument.isEmpty()) {
        // Further files join the first one's plate, as several dropped files do.
        const QStringList further = commandLine.furtherModels;
        QTimer::singleShot(0, &window, [&window, modelArgument, further] {
            window.openModel(modelArgument);
            for (const QString &path : further)
                window.addModelFile(path);
        });
    }
    if (smokeTest)
        startSmokeTest(&window, qEnvironmentVariable("ZELT_SMOKE_TEST"));
    return app.exec();
}
