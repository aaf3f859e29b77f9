#include "support/testmain.h"
#include "meshdraw.h"
#include "support/facets.h"
#include "triglwidget.h"

#include <QtMath>
#include <QtTest>

#include <cmath>
#include <memory>

// Pixel tests of the fast drawing paths on the real GL frame (Mesa llvmpipe
// under Xvfb): the strided draw of a mesh bigger than one draw call, and the
// coarse version shown while the view is dragged.
namespace {

// Keeps the frame as drawn, read back inside paintGL.
class RecordingView : public TriGLWidget
{
public:
    QImage last;
    int paints = 0;

protected:
    void paintGL() override
    {
        TriGLWidget::paintGL();
        QImage img(width(), height(), QImage::Format_RGBA8888);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, width(), height(), GL_RGBA, GL_UNSIGNED_BYTE, img.bits());
        last = img.mirrored();
        ++paints;
    }
};

const QColor kBackground(52, 150, 204);

bool isModel(const QColor &c)
{
    // the model is lit white-yellow; background and platform are blue
    return c.red() > c.blue() + 10;
}

// How far two frames of the same model differ: the share of pixels that are
// model in one frame only, and the difference of the model's mean colour.
void compareModel(const QImage &a, const QImage &b, double *outline, double *colour)
{
    qint64 onlyOne = 0, countA = 0, countB = 0;
    double sumA[3] = {0, 0, 0}, sumB[3] = {0, 0, 0};
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            const bool inA = isModel(p), inB = isModel(q);
            onlyOne += inA != inB;
            if (inA) {
                ++countA;
                sumA[0] += p.red(), sumA[1] += p.green(), sumA[2] += p.blue();
            }
            if (inB) {
                ++countB;
                sumB[0] += q.red(), sumB[1] += q.green(), sumB[2] += q.blue();
            }
        }
    }
    *outline = double(onlyOne) / std::max<qint64>(1, countA);
    *colour = 0;
    for (int k = 0; k < 3; ++k)
        *colour = std::max(*colour,
                           std::fabs(sumA[k] / std::max<qint64>(1, countA)
                                     - sumB[k] / std::max<qint64>(1, countB)));
}

} // namespace

class TestViewCoarse : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { view.reset(); }

    void stridedDrawMatchesImmediateAcrossDrawCalls();
    void dragShowsCoarseThenFullAgain_data();
    void dragShowsCoarseThenFullAgain();
    void wheelShowsCoarseUntilItSettles();
    void smallModelsAreAlwaysFull();

private:
    void showView();
    void press(Qt::MouseButton button, const QPoint &at);
    void move(Qt::MouseButtons held, const QPoint &at);
    void release(Qt::MouseButton button, const QPoint &at);
    // Loads a sphere with a coarse version of at most `target` facets, built.
    void loadBigModel(int target);

    std::unique_ptr<RecordingView> view;
};

void TestViewCoarse::showView()
{
    view.reset(new RecordingView);
    view->resize(400, 400);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    view->setRotation(-60, view->zRot);
    view->setRotation(view->xRot, 30);
    // turning speed 1.5: every step below is an exact float, so out and back
    // returns to the very same angles
    view->setZoom(0.1);
    view->setProjection();
}

void TestViewCoarse::press(Qt::MouseButton button, const QPoint &at)
{
    QMouseEvent e(QEvent::MouseButtonPress, at, button, button, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &e);
}

void TestViewCoarse::move(Qt::MouseButtons held, const QPoint &at)
{
    QMouseEvent e(QEvent::MouseMove, at, Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &e);
}

void TestViewCoarse::release(Qt::MouseButton button, const QPoint &at)
{
    QMouseEvent e(QEvent::MouseButtonRelease, at, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &e);
}

void TestViewCoarse::loadBigModel(int target)
{
    view->container.coarseMesh().setTarget(target);
    view->container.facets = makeSphere(60, 120, 120); // 14,280 facets
    view->updateGL(); // the first frame starts the build
    QVERIFY(view->container.coarseMesh().waitForBuild(60000));
    QVERIFY(view->container.coarseMesh().ready(view->container.facets));
}

void TestViewCoarse::stridedDrawMatchesImmediateAcrossDrawCalls()
{
    showView();
    // more facets than one draw call takes (65,536), so the pointers move on
    view->container.facets = makeSphere(200, 180, 120);
    QVERIFY(view->container.facets.size() > 70000);
    view->container.coarseMesh().setTarget(0); // no coarse version in this test
    view->setImmediateMode(false);
    view->updateGL();
    const QImage strided = view->last;
    view->setImmediateMode(true);
    view->updateGL();
    const QImage immediate = view->last;
    QCOMPARE(strided, immediate);
    // the model is there: white-lit pixels in the middle
    QVERIFY(isModel(strided.pixelColor(200, 200)));
}

void TestViewCoarse::dragShowsCoarseThenFullAgain_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("mode");
    QTest::newRow("turn") << int(Qt::LeftButton) << 0;
    QTest::newRow("pan") << int(Qt::RightButton) << 0;
    QTest::newRow("move the model") << int(Qt::LeftButton) << 1;
}

void TestViewCoarse::dragShowsCoarseThenFullAgain()
{
    QFETCH(int, button);
    QFETCH(int, mode);
    const auto b = Qt::MouseButton(button);
    showView();
    view->setViewMode(ViewMode(mode));
    loadBigModel(1500);
    view->updateGL();
    const QImage before = view->last;
    QVERIFY(!view->coarseFrameShown());

    // out and back by the same steps: the scene returns to where it was
    const QPoint start(200, 200);
    press(b, start);
    move(b, start + QPoint(0, 0));
    QVERIFY(view->coarseFrameShown());
    const QImage coarse = view->last;
    move(b, start + QPoint(12, 8));
    QVERIFY(view->coarseFrameShown());
    move(b, start);
    const int paints = view->paints;
    release(b, start);

    // The release alone brings the full model back.
    QCOMPARE(view->paints, paints + 1);
    QVERIFY(!view->coarseFrameShown());
    QCOMPARE(view->last, before);

    // The coarse frame has the same outline and colours: few pixels differ.
    QVERIFY(coarse != before);
    double outline = 1, colour = 255;
    compareModel(before, coarse, &outline, &colour);
    QVERIFY2(outline < 0.03, qPrintable(QString::number(outline)));
    QVERIFY2(colour < 4, qPrintable(QString::number(colour)));
}

void TestViewCoarse::wheelShowsCoarseUntilItSettles()
{
    showView();
    loadBigModel(1500);
    view->updateGL();
    const QImage before = view->last;
    view->setWheelSettleInterval(50);

    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(200, 200), QPointF(200, 200), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &e);
    };
    wheel(120);
    QVERIFY(view->coarseFrameShown());
    const double zoomedIn = view->zoom;
    view->setZoom(0.1); // back where it was, without another step
    view->setProjection();
    QTRY_VERIFY(!view->coarseFrameShown());
    QVERIFY(zoomedIn < 0.1);
    QCOMPARE(view->last, before);
}

void TestViewCoarse::smallModelsAreAlwaysFull()
{
    showView();
    view->container.facets = makeSphere(20, 40, 120); // 1,560 facets, below the target
    view->container.coarseMesh().setTarget(1560);
    view->updateGL();
    const QImage before = view->last;
    QVERIFY(!view->container.coarseMesh().building());
    press(Qt::RightButton, QPoint(100, 100));
    move(Qt::RightButton, QPoint(100, 100));
    QVERIFY(!view->coarseFrameShown());
    QCOMPARE(view->last, before);
    const int paints = view->paints;
    release(Qt::RightButton, QPoint(100, 100));
    QCOMPARE(view->paints, paints); // nothing to bring back
}

ZELT_TEST_MAIN(TestViewCoarse)
#include "tst_viewcoarse.moc"
