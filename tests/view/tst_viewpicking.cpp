#include "support/facets.h"
#include "support/testmain.h"
#include "support/viewpoints.h"
#include "plate.h"
#include "triglwidget.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Which plate model is under the mouse, on the real, shown view: models are
// found by their facets, not only their boxes, and a click names the model.
class TestViewPicking : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void modelAt_data();
    void modelAt();
    void clickNamesModel_data();
    void clickNamesModel();
    void cameraSetters();

private:
    QPoint screenPoint(const QVector3D &world) const;
    int idOf(const char *name) const;

    std::unique_ptr<TriGLWidget> view;
    std::unique_ptr<Plate> plate;
};

void TestViewPicking::init()
{
    plate.reset(new Plate);
    auto add = [this](const QString &name, QVector<Facet> facets, const QVector3D &at) {
        plate->insert({plate->makeModel(PlateMesh::make(facets), name, QString(), at)}, {});
    };
    add(QStringLiteral("left"), makeCentredBox(20), QVector3D(-40, 0, 0));
    add(QStringLiteral("right"), makeCentredBox(20), QVector3D(40, 0, 0));
    add(QStringLiteral("ball"), makeSphere(24, 48, 15), QVector3D(0, 50, 0));
    view.reset(new TriGLWidget);
    view->resize(400, 400);
    view->setPlate(plate.get());
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
}

void TestViewPicking::cleanup()
{
    view.reset();
    plate.reset();
}

QPoint TestViewPicking::screenPoint(const QVector3D &world) const
{
    return zelttest::screenPoint(*view, world);
}

int TestViewPicking::idOf(const char *name) const
{
    for (const PlacedModel &m : plate->models())
        if (m.name == QLatin1String(name))
            return m.id();
    return 0;
}

void TestViewPicking::modelAt_data()
{
    QTest::addColumn<QVector3D>("aim"); // a point on the platform or a model
    QTest::addColumn<QString>("model"); // empty: none
    QTest::newRow("left box") << QVector3D(-40, 0, 10) << "left";
    QTest::newRow("right box") << QVector3D(40, 0, 10) << "right";
    QTest::newRow("ball") << QVector3D(0, 50, 15) << "ball";
    QTest::newRow("bare platform") << QVector3D(0, -60, 0) << QString();
    // Inside the ball's box but beside the ball: boxes alone would say yes.
    QTest::newRow("corner of the ball's box") << QVector3D(-14, 64, 29) << QString();
}

void TestViewPicking::modelAt()
{
    QFETCH(QVector3D, aim);
    QFETCH(QString, model);
    const int expected = model.isEmpty() ? 0 : idOf(qPrintable(model));
    QCOMPARE(view->modelAt(screenPoint(aim)), expected);
}

void TestViewPicking::clickNamesModel_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("click") << Qt::KeyboardModifiers(Qt::NoModifier);
    QTest::newRow("ctrl+click") << Qt::KeyboardModifiers(Qt::ControlModifier);
}

void TestViewPicking::clickNamesModel()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QSignalSpy clicked(view.get(), &TriGLWidget::modelClicked);
    QSignalSpy dragged(view.get(), &TriGLWidget::modelDragStarted);
    const QPoint at = screenPoint(QVector3D(40, 0, 10));
    QTest::mouseClick(view.get(), Qt::LeftButton, modifiers, at);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.at(0).at(0).toInt(), idOf("right"));
    QCOMPARE(clicked.at(0).at(1).value<Qt::KeyboardModifiers>(), modifiers);

    // A drag is no click; in move mode it starts on the model under it.
    view->setViewMode(ViewMode(1));
    const QPoint from = screenPoint(QVector3D(-40, 0, 10));
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, from + QPoint(30, 0), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &move);
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, from + QPoint(30, 0));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(dragged.count(), 1);
    QCOMPARE(dragged.at(0).at(0).toInt(), idOf("left"));
}

// The setters keep the camera within the limits the mouse keeps, and tell;
// picking follows the camera they set.
void TestViewPicking::cameraSetters()
{
    QSignalSpy changed(view.get(), &TriGLWidget::cameraChanged);
    view->setRotation(10.0f, 370.0f);
    QCOMPARE(view->xRot, 0.0f);
    QCOMPARE(view->zRot, 10.0f);
    view->setZoom(5.0);
    QCOMPARE(view->zoom, 0.2);
    view->setPan(0.0f, 0.0f, -300.0f);
    QCOMPARE(changed.count(), 3);
    view->setRotation(-90.0f, 0.0f);
    view->setZoom(0.04);
    QCOMPARE(view->modelAt(screenPoint(QVector3D(40, 0, 10))), idOf("right"));
}

ZELT_TEST_MAIN(TestViewPicking)
#include "tst_viewpicking.moc"
