// screenshot <model.stl> <out.png> [<model.gcode>]: the main window as a
// user sees it after opening a model, written to a PNG; with a G-code file,
// its preview at two thirds of its layers. Uses a throw-away settings store.
#include <QApplication>
#include <QPainter>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>

#include "gcodepreview.h"
#include "mainwindow.h"
#include "triglwidget.h"

int main(int argc, char *argv[])
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: screenshot <model.stl> <out.png> [<model.gcode>]\n");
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
    view->setRotation(-55.0f, 20.0f);
    if (argc == 4) {
        GcodePreview *preview = window.gcodePreview();
        QString error;
        if (!preview->load(QString::fromLocal8Bit(argv[3]), true, &error)) {
            fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        preview->setLayer(preview->layerCount() * 2 / 3);
        view->setZoom(0.016);
        view->setPan(view->panX, -15.0f, view->panZ);
    }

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
        app.quit();
    });
    app.exec();
    return rc;
}
