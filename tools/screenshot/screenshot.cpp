// screenshot <model.stl> <out.png>: the main window as a user sees it after
// opening a model, written to a PNG. Uses a throw-away settings store.
#include <QApplication>
#include <QPainter>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>

#include "mainwindow.h"
#include "triglwidget.h"

int main(int argc, char *argv[])
{
    if (argc != 3) {
        fprintf(stderr, "usage: screenshot <model.stl> <out.png>\n");
        return 2;
    }
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELT-screenshot"));
    QSettings().clear();

    MainWindow window;
    window.resize(1000, 760);
    window.move(0, 0);
    window.show();
    window.loadModelFile(QString::fromLocal8Bit(argv[1]));
    TriGLWidget *view = window.view();
    view->xRot = -55.0f;
    view->zRot = 20.0f;

    int rc = 1;
    QTimer::singleShot(500, [&] {
        view->updateGL();
        QImage shot = window.grab().toImage();
        // The GL frame is read back separately; a widget grab does not hold it.
        const QImage frame = view->grabFrameBuffer();
        QPainter painter(&shot);
        painter.drawImage(view->mapTo(&window, QPoint(0, 0)), frame);
        painter.end();
        rc = shot.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
        window.view()->container.facets.clear(); // no save question on close
        app.quit();
    });
    app.exec();
    return rc;
}
