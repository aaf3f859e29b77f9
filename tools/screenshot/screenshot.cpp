// screenshot <out.png> <model>... [--gcode <file.gcode>]: the main window as
// a user sees it after opening the first model and adding the others, the
// plate arranged and one model selected, written to a PNG; with a G-code
// file, its preview at two thirds of its layers. Uses a throw-away settings
// store; the window in English.
#include <QAction>
#include <QApplication>
#include <QPainter>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>

#include "gcodepreview.h"
#include "mainwindow.h"
#include "plate.h"
#include "triglwidget.h"
#include "uilanguage.h"

int main(int argc, char *argv[])
{
    QStringList models;
    QString gcode;
    for (int i = 2; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--gcode") && i + 1 < argc)
            gcode = QString::fromLocal8Bit(argv[++i]);
        else
            models << arg;
    }
    if (argc < 3 || models.isEmpty()) {
        fprintf(stderr, "usage: screenshot <out.png> <model>... [--gcode <file.gcode>]\n");
        return 2;
    }
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELT-screenshot"));
    QSettings().clear();
    // The README is English, so is the window it shows.
    setCurrentUiLanguage(UiLanguage::English);
    installTranslations(&app, UiLanguage::English);

    MainWindow window;
    window.resize(1000, 760);
    window.move(0, 0);
    window.show();
    window.loadModelFile(models.first());
    for (int i = 1; i < models.size(); ++i) {
        if (!window.addModelFile(models.at(i)))
            return 1;
    }
    if (models.size() > 1) {
        window.findChild<QAction *>(QStringLiteral("actionArrange"))->trigger();
        // One model selected, so that the picture shows the selection too.
        window.plate()->setSelection({window.plate()->at(0).id()});
    }
    TriGLWidget *view = window.view();
    view->setRotation(-55.0f, 20.0f);
    if (!gcode.isEmpty()) {
        GcodePreview *preview = window.gcodePreview();
        QString error;
        if (!preview->load(gcode, true, &error)) {
            fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        preview->setLayer(preview->layerCount() * 2 / 3);
        view->setZoom(0.018);
        view->setPan(view->panX - 12.0f, -15.0f, view->panZ);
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
        rc = shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
        app.quit();
    });
    app.exec();
    return rc;
}
