/*
 * Checks how a model's size becomes text and warnings, by calling the functions directly with no
 * window. Each test comes as a pair: the _data function fills a table of named rows, and the body
 * runs once for each row, fetching the columns by name and type. The rows cover the readout
 * string, the plate figures, measuring a mesh, the oversize warnings and the build volume read
 * back from settings. The settings test is the one that touches stored state, so it clears the
 * store before writing its row.
 */
#include "support/testmain.h"
#include <QtTest>

#include "machinetype.h"
#include "sizereadout.h"
#include "stlcontainor.h"

// Once Facet is a metatype, Qt accepts QVector<Facet> as one too; the "facets" column of the
// extents table needs that to compile.
Q_DECLARE_METATYPE(Facet)

class TestSizeReadout : public QObject
{
    Q_OBJECT

private slots:
    void readoutText_data();
    void readoutText();
    void plateFigures_data();
    void plateFigures();
    void extents_data();
    void extents();
    void warnings_data();
    void warnings();
    void machineVolumeFromStore_data();
    void machineVolumeFromStore();
};

void TestSizeReadout::readoutText_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("z");
    QTest::addColumn<QString>("text");

    // The comparison is exact, so spaces count: two end this prefix, two stand before each comma,
    // and one closes the text.
    const QString head = QStringLiteral("模型大小:  ");
    QTest::newRow("whole numbers")
        << 20.0 << 20.0 << 10.0 << head + "X方向 20 mm  ,Y方向 20 mm  ,Z方向 10 mm ";
    QTest::newRow("no trailing zeros")
        << 20.0 << 12.5 << 7.25 << head + "X方向 20 mm  ,Y方向 12.5 mm  ,Z方向 7.25 mm ";
    // Six digits are kept in total, not after the point: 12.345678 becomes 12.3457, while 290.5
    // has only four and stays as it is.
    QTest::newRow("six significant digits")
        << 12.345678 << 0.1 << 290.5 << head + "X方向 12.3457 mm  ,Y方向 0.1 mm  ,Z方向 290.5 mm ";
    // 1234567 has seven digits before the point, one more than fits, so it turns into exponent
    // form; a plain zero stays 0.
    QTest::newRow("exponent") << 1234567.0 << 0.0 << 0.0
                              << head + "X方向 1.23457e+06 mm  ,Y方向 0 mm  ,Z方向 0 mm ";
}

void TestSizeReadout::readoutText()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, z);
    QFETCH(QString, text);
    QCOMPARE(sizeReadout(x, y, z), text);
}

// The plate's figures in the readout's own format, each named.
void TestSizeReadout::plateFigures_data()
{
    QTest::addColumn<QVector3D>("selection");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QVector3D>("plate");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");

    // With 0 selected the selection part is left out altogether, rather than printed with zero
    // sizes.
    QTest::newRow("nothing selected: the plate alone")
        << QVector3D() << 0 << QVector3D(92.3f, 40, 10) << 4
        << "平台（4 个模型）：X 92.3 mm，Y 40 mm，Z 10 mm";
    QTest::newRow("selection named first")
        << QVector3D(20, 20, 10) << 2 << QVector3D(92.3f, 40, 10) << 5
        << "选中（2 个模型）：X 20 mm，Y 20 mm，Z 10 mm；平台（5 个模型）：X 92.3 mm，Y 40 mm，Z "
           "10 mm";
    // Six significant digits as the readout has them, never a fixed
    // number of decimals, and no float noise from the plate's floats.
    QTest::newRow("readout's number format")
        << QVector3D(28.232f, 25.6343f, 0.5f) << 1 << QVector3D(123.456789f, 0.1f, 200) << 3
        << "选中（1 个模型）：X 28.232 mm，Y 25.6343 mm，Z 0.5 mm；平台（3 个模型）：X 123.457 "
           "mm，Y 0.1 mm，Z 200 mm";
}

void TestSizeReadout::plateFigures()
{
    QFETCH(QVector3D, selection);
    QFETCH(int, selected);
    QFETCH(QVector3D, plate);
    QFETCH(int, count);
    // The columns hold floats and the extents doubles, so 92.3f arrives as about 92.300003;
    // rounding to six digits prints it as 92.3 again.
    const ModelExtents s {selection.x(), selection.y(), selection.z()};
    const ModelExtents p {plate.x(), plate.y(), plate.z()};
    // The leading :: is needed because the slot of the same name hides the free function inside
    // the class. QTEST compares straight with the "text" column, which is why that one isn't
    // fetched above.
    QTEST(::plateFigures(s, selected, p, count), "text");
}

// Fills in the three vertices and nothing else, which is enough for rows that compare positions
// only.
static Facet facet(const QVector3D &a, const QVector3D &b, const QVector3D &c)
{
    Facet f;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    return f;
}

void TestSizeReadout::extents_data()
{
    QTest::addColumn<QVector<Facet>>("facets");
    QTest::addColumn<QVector3D>("offset");
    QTest::addColumn<QVector3D>("expected");

    // Without vertices there is no minimum or maximum to subtract, so the expected size is fixed
    // at 0 and must not be a leftover of the search's starting values.
    QTest::newRow("empty mesh measures 0") << QVector<Facet>() << QVector3D() << QVector3D(0, 0, 0);
    QTest::newRow("empty mesh with offset")
        << QVector<Facet>() << QVector3D(10, 20, 30) << QVector3D(0, 0, 0);
    // Every axis has its minimum and maximum on different vertices and facets.
    QTest::newRow("spread over facets")
        << QVector<Facet> {facet({-10, 0, 0}, {0, 4, 0}, {0, 0, 1}),
                           facet({5, -4, 0}, {0, 0, 0}, {0, 0, 9.5})}
        << QVector3D() << QVector3D(15, 8, 9.5);
    // An offset shifts minimum and maximum alike and cancels out: x runs from -1 to 1 and measures
    // 2, whether or not the model stands at 500.
    QTest::newRow("offset is not part of the size")
        << QVector<Facet> {facet({-1, -2, 0}, {1, 2, 0}, {0, 0, 3})} << QVector3D(500, 0, 7)
        << QVector3D(2, 4, 3);
    // The point lies away from the origin on purpose: the size is 4 - 4 = 0, not the distance from
    // zero.
    QTest::newRow("single point") << QVector<Facet> {facet({4, 4, 4}, {4, 4, 4}, {4, 4, 4})}
                                  << QVector3D() << QVector3D(0, 0, 0);
}

void TestSizeReadout::extents()
{
    QFETCH(QVector<Facet>, facets);
    QFETCH(QVector3D, offset);
    QFETCH(QVector3D, expected);

    StlContainor mesh;
    mesh.facets = facets;
    mesh.offset = offset;
    // The size is maximum minus minimum over the vertices of all facets. In "spread over facets" x
    // runs from -10 in the first facet to 5 in the second, giving 15.
    const ModelExtents e = measureExtents(mesh);
    // QCOMPARE wants the same type on both sides, hence the cast from the vector's float.
    QCOMPARE(e.x, double(expected.x()));
    QCOMPARE(e.y, double(expected.y()));
    QCOMPARE(e.z, double(expected.z()));
}

void TestSizeReadout::warnings_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("z");
    // X and Y are given as half sizes, the height as a whole one, so the limits are 2 x halfX, 2 x
    // halfY and height.
    QTest::addColumn<int>("halfX");
    QTest::addColumn<int>("halfY");
    QTest::addColumn<int>("height");
    QTest::addColumn<QStringList>("texts");

    const QString x290 = QStringLiteral("模型X方向限额 290 mm  ，请减少模型X方向尺寸");
    QTest::newRow("T3 cube fits") << 20.0 << 20.0 << 10.0 << 145 << 115 << 200 << QStringList();
    // The limits are inclusive: 290 equals 2 x 145 and 230 equals 2 x 115, and neither gives a
    // warning.
    QTest::newRow("T3 exactly at every limit")
        << 290.0 << 230.0 << 200.0 << 145 << 115 << 200 << QStringList();
    // Sizes are compared with their fraction; cut to whole millimetres, 290.5 would pass as 290.
    QTest::newRow("T3 half a millimetre too wide")
        << 290.5 << 10.0 << 10.0 << 145 << 115 << 200 << QStringList {x290};
    // valueX 201 halves to 100, so the limit is the even 200.
    QTest::newRow("odd typed width")
        << 200.5 << 10.0 << 10.0 << 100 << 115 << 200
        << QStringList {QStringLiteral("模型X方向限额 200 mm  ，请减少模型X方向尺寸")};
    // Limits are 180, 160 and 160, so Z is over by a mere 0.25. The lists are compared in order,
    // which pins X before Y before Z.
    QTest::newRow("T5 too large everywhere, X Y Z order")
        << 181.0 << 161.0 << 160.25 << 90 << 80 << 160
        << QStringList {QStringLiteral("模型X方向限额 180 mm  ，请减少模型X方向尺寸"),
                        QStringLiteral("模型Y方向限额 160 mm  ，请减少模型Y方向尺寸"),
                        QStringLiteral("模型Z方向限额 160 mm  ，请减少模型Z方向尺寸")};
    QTest::newRow("X and Z only")
        << 300.0 << 1.0 << 201.0 << 145 << 115 << 200
        << QStringList {x290, QStringLiteral("模型Z方向限额 200 mm  ，请减少模型Z方向尺寸")};
    // A size must exceed its limit to be reported: Y is 0 against 0 and passes, X and Z are 1
    // against 0 and fail.
    QTest::newRow("zero volume fails every non-flat axis")
        << 1.0 << 0.0 << 1.0 << 0 << 0 << 0
        << QStringList {QStringLiteral("模型X方向限额 0 mm  ，请减少模型X方向尺寸"),
                        QStringLiteral("模型Z方向限额 0 mm  ，请减少模型Z方向尺寸")};
}

void TestSizeReadout::warnings()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, z);
    QFETCH(int, halfX);
    QFETCH(int, halfY);
    QFETCH(int, height);
    QFETCH(QStringList, texts);

    ModelExtents extents;
    extents.x = x;
    extents.y = y;
    extents.z = z;
    QStringList got;
    for (const SizeWarning &w : oversizeWarnings(extents, halfX, halfY, height))
        got << w.text;
    QCOMPARE(got, texts);
}

void TestSizeReadout::machineVolumeFromStore_data()
{
    // Held as QVariant so that an invalid one can stand for a key that isn't stored.
    QTest::addColumn<QVariant>("type");
    QTest::addColumn<QVariantList>("values"); // valueX, valueY, valueZ or empty
    QTest::addColumn<int>("halfX");
    QTest::addColumn<int>("halfY");
    QTest::addColumn<int>("height");

    QTest::newRow("T3") << QVariant(1) << QVariantList() << 145 << 115 << 200;
    QTest::newRow("T5") << QVariant(2) << QVariantList() << 90 << 80 << 160;
    // Integer halving drops the remainder: 201 gives 100 and 151 gives 75. The height isn't
    // halved, so 99 stays 99.
    QTest::newRow("typed, odd sizes truncated")
        << QVariant(3) << QVariantList {201, 151, 99} << 100 << 75 << 99;
    // Absent sizes read as 0 and don't fall back to T3, unlike an absent type.
    QTest::newRow("typed, keys missing") << QVariant(3) << QVariantList() << 0 << 0 << 0;
    QTest::newRow("no type falls back to T3") << QVariant() << QVariantList() << 145 << 115 << 200;
    // The stored sizes of 100 must be ignored here; using them would give 50, 50 and 100.
    QTest::newRow("unknown type falls back to T3")
        << QVariant(7) << QVariantList {100, 100, 100} << 145 << 115 << 200;
}

void TestSizeReadout::machineVolumeFromStore()
{
    QFETCH(QVariant, type);
    QFETCH(QVariantList, values);
    {
        // The inner block destroys this object, and so writes its changes out, before the volume
        // is read. Clearing first matters because rows share the store: otherwise "keys missing"
        // would find the sizes of the row before it.
        QSettings settings;
        settings.clear();
        settings.beginGroup(QStringLiteral("MainWindow"));
        if (type.isValid())
            settings.setValue(QStringLiteral("type"), type);
        // The sizes are written as a set of three or not at all, so a row's list must be empty or
        // have three entries.
        if (!values.isEmpty()) {
            settings.setValue(QStringLiteral("valueX"), values.at(0));
            settings.setValue(QStringLiteral("valueY"), values.at(1));
            settings.setValue(QStringLiteral("valueZ"), values.at(2));
        }
    }
    const BuildVolume volume = storedMachineVolume();
    QTEST(volume.halfX, "halfX");
    QTEST(volume.halfY, "halfY");
    QTEST(volume.height, "height");
}

ZELT_TEST_GUILESS_MAIN(TestSizeReadout)
#include "tst_sizereadout.moc"
