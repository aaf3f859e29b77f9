// screenshot <model.stl> <out.png>: the main window as a user sees it after
// opening a model, written to a PNG. Uses a throw-away settings store and
// only what a user or the rest of the program can reach: the window's public
// calls and mouse input on the view.
#include <QApplication>
#include <QMouseEvent>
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
    // Turned as a user would, with a left-button drag: a little more from
    // above and from the right than the start view.
    const QPoint from = view->rect().center();
    const QPoint to = from + QPoint(67, -33);
    QMouseEvent press(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(view, &press);
    QCoreApplication::sendEvent(view, &move);
    QCoreApplication::sendEvent(view, &release);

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
        // Leaving the event loop closes no window, so no save question.
        app.quit();
    });
    app.exec();
    return rc;
}
