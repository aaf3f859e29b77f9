#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QSplashScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>

#include "mainwindow.h"
#include "messagehandler.h"
#include "smoketest.h"
#include "uilanguage.h"
#include "workfolder.h"

int main(int argc, char *argv[])
{
    qInstallMessageHandler(routeMessage);
    const bool smokeTest = qEnvironmentVariableIsSet("ZELT_SMOKE_TEST");
    if (smokeTest)
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(zelt); // the images are linked in from a static library
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("norvane.example"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELT"));

    // A model named on the command line (the file manager's "Open with")
    // is taken relative to the folder the program was started in.
    const QStringList arguments = app.arguments().mid(1);
    const QString modelArgument
        = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).absoluteFilePath();

    // An installed program works in a folder of its own in the user's data
    // location; run from the project's script it works where it starts.
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString shippedDir = shippedDataDir(programDir);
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

    const UiLanguage language = resolveLanguage(storedLanguageChoice());
    setCurrentUiLanguage(language);
    QTranslator translator;
    // An installed .qm comes before the copy built into the program.
    QStringList translationDirs;
    if (!shippedDir.isEmpty())
        translationDirs << shippedDir + QStringLiteral("/translations");
    translationDirs << programDir + QStringLiteral("/translations");
    loadTranslation(&translator, language, translationDirs);
    app.installTranslator(&translator);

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
    if (!modelArgument.isEmpty())
        QTimer::singleShot(0, &window,
                           [&window, modelArgument] { window.openModel(modelArgument); });
    if (smokeTest)
        startSmokeTest(&window, qEnvironmentVariable("ZELT_SMOKE_TEST"));
    return app.exec();
}
