#include <QApplication>
#include <QPixmap>
#include <QSplashScreen>
#include <QTranslator>

#include "mainwindow.h"
#include "messagehandler.h"

int main(int argc, char *argv[])
{
    qInstallMessageHandler(routeMessage);
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(zelt); // the images are linked in from a static library
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("norvane.example"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELT"));

    QSplashScreen splash(QPixmap(QStringLiteral(":/images/splash.png")));
    // A disabled splash ignores clicks, so it cannot be dismissed early.
    splash.setEnabled(false);
    splash.show();
    app.processEvents();

    QTranslator translator;
    translator.load(QStringLiteral("zh_cn.qm"));
    app.installTranslator(&translator);

    MainWindow window;
    window.setWindowTitle(QStringLiteral("ZELT Slicer 2.1 -- Norvane http://www.norvane.example"));
    window.show();
    splash.finish(&window);
    return app.exec();
}
