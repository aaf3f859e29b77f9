/*
 * Fills facet arrays with facets whose content follows from their index, so that a lost, moved or
 * stale facet shows up by its number. Counts of 500 and 1000 stay on the heap, while those from
 * 60000 up get a mapping of their own. The huge-page switch is static and so shared by the whole
 * process: a test that varies it sets it before building or loading an array, and cleanup() turns
 * it on again. Page flags are read back from the kernel, and the load test reads the same STL
 * bytes once per setting and compares the two results.
 */
#include "support/testmain.h"
#include "stlcontainor.h"
#include "stltestutil.h"

#include <QBuffer>
#include <QFile>
#include <QtTest>

#include <functional>
#include <utility>

// The facet storage: growth, copies and the huge-page mapping of large
// arrays, and STL loads through both page sizes.
Q_DECLARE_METATYPE(std::function<void(FacetArray &)>)

namespace {

// Drops each Qt message it is given; initTestCase() installs it for the whole run, so no warning
// from an array or a load is printed.
void silent(QtMsgType, const QMessageLogContext &, const QString &) { }

// The corners lie in the plane x = i and the fixed normal is not worked out from them, so these
// facets serve as markers, not as geometry. The mask keeps the attribute within a positive qint16:
// 40000 gives 7232, and -1 gives 32767.
Facet numbered(int i)
{
    Facet f;
    f.normal = QVector3D(0, 0, 1);
    f.vertices[0] = QVector3D(float(i), 0, 0);
    f.vertices[1] = QVector3D(float(i), 1, 0);
    f.vertices[2] = QVector3D(float(i), 0, 1);
    f.attribute = qint16(i & 0x7fff);
    return f;
}

// Compares two corners and the attribute. The x values alone tell two indices apart, because a
// float holds every integer up to 2^24 exactly and the largest count here is 300000.
bool isNumbered(const Facet &f, int i)
{
    return f.vertices[0] == QVector3D(float(i), 0, 0) && f.vertices[2] == QVector3D(float(i), 0, 1)
        && f.attribute == qint16(i & 0x7fff);
}

// The kernel's flags of the mapping that holds `p` ("hg": huge pages asked
// for, "nh": refused), from /proc/self/smaps.
QByteArray mappingFlags(const void *p)
{
    // smaps lists one block per mapping: a header line with the address range, then lines of the
    // form "Name: value". The loop remembers whether the latest header covered the address and
    // takes the flags from that block.
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    const quintptr at = quintptr(p);
    bool inside = false;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        // A header such as "00400000-00500000 r-xp" has its dash before the first space; a field
        // line has no dash there, or a colon just before the space.
        if (dash > 0 && space > dash && line[space - 1] != ':') {
            bool ok1 = false, ok2 = false;
            const quintptr lo = line.left(dash).toULongLong(&ok1, 16);
            const quintptr hi = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            // The upper end is the first address after the mapping, hence the strict comparison.
            // Each header sets this anew, so the flags of a neighbouring mapping are not taken.
            inside = ok1 && ok2 && lo <= at && at < hi;
        } else if (inside && line.startsWith("VmFlags:")) {
            return line.mid(8).trimmed();
        }
    }
    // Empty stands for an unreadable file as well as an address not found; the caller has to check
    // for it before looking for flags.
    return QByteArray();
}

// The kernel puts the chosen mode in brackets, as in "always madvise [never]". An unknown state
// counts as no huge pages, which skips the checks for "hg".
bool kernelOffersHugePages()
{
    const QByteArray state = FacetArray::hugePageState();
    return !state.isEmpty() && !state.contains("[never]");
}

// A binary STL of n facets whose corners are all different.
QByteArray binaryFile(int n)
{
    QVector<stltest::Tri> tris;
    tris.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Facets stand on a grid 1000 wide: number 2346 starts at x 346, y 2, its third corner has
        // z 1 (2346 % 7), and its attribute is 46.
        const float x = float(i % 1000), y = float(i / 1000);
        tris.append({{x, y, 0}, {x + 1, y, 0}, {x, y + 1, float(i % 7)}, {}, qint16(i % 100)});
    }
    return stltest::binaryStl(tris, n);
}

// The same corners as binaryFile() gives for the same n, but ASCII STL has no place for an
// attribute, so those load as 0. Each facet takes a single line with little white space, which
// keeps the text short per facet.
QByteArray asciiFile(int n)
{
    QByteArray text = "solid many\n";
    for (int i = 0; i < n; ++i) {
        const QByteArray x = QByteArray::number(i % 1000), y = QByteArray::number(i / 1000);
        const QByteArray x1 = QByteArray::number(i % 1000 + 1),
                         y1 = QByteArray::number(i / 1000 + 1);
        text += "facet normal 0 0 0 outer loop vertex " + x + " " + y + " 0 vertex " + x1 + " " + y
            + " 0 vertex " + x + " " + y1 + " " + QByteArray::number(i % 7) + " endloop endfacet\n";
    }
    return text + "endsolid many\n";
}

} // namespace

class TestFacetArray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qInstallMessageHandler(silent); }
    // QtTest runs this after each data row, also after a failed one, so a row that turned huge
    // pages off cannot affect the next.
    void cleanup() { FacetArray::setHugePagesEnabled(true); }

    void growsKeepingContents_data();
    void growsKeepingContents();
    void copiesAreDeepAndRevisionsTrackChanges();
    void copiesShareUntilWritten_data();
    void copiesShareUntilWritten();
    void largeArraysAskForHugePagesOrRefuseThem_data();
    void largeArraysAskForHugePagesOrRefuseThem();
    void loadsAlikeOnBothPageSizes_data();
    void loadsAlikeOnBothPageSizes();
};

void TestFacetArray::growsKeepingContents_data()
{
    QTest::addColumn<bool>("hugePages");
    QTest::addColumn<int>("count");
    QTest::newRow("heap only") << true << 1000;
    // past 2 MiB the array moves into its own mapping, then grows by moving pages
    QTest::newRow("mapped, huge pages") << true << 300000;
    QTest::newRow("mapped, small pages") << false << 300000;
}

void TestFacetArray::growsKeepingContents()
{
    QFETCH(bool, hugePages);
    QFETCH(int, count);
    // Set before the array exists, so that its first allocation and each later growth run under
    // the row's setting.
    FacetArray::setHugePagesEnabled(hugePages);

    FacetArray a;
    for (int i = 0; i < count; ++i)
        a.append(numbered(i));
    QCOMPARE(a.size(), count);
    QVERIFY(a.capacity() >= count);
    // 997 is prime, so the samples do not keep falling on the same place within a page. With
    // 300000 facets this looks at 301 of them.
    for (int i = 0; i < count; i += 997)
        QVERIFY2(isNumbered(a[i], i), qPrintable(QString::number(i)));
    QVERIFY(isNumbered(a.last(), count - 1));

    // Shrinking keeps the first facets and gives back the rest.
    a.resize(count / 3);
    a.squeeze();
    QCOMPARE(a.size(), count / 3);
    // Allows less than one huge page of 2 MiB beyond the need, since a mapping may be rounded up.
    // From 300000 facets, about 15.6 MB, the array must come down to 100000, about 5.2 MB, plus
    // that rounding.
    QVERIFY(std::size_t(a.capacity()) * sizeof(Facet)
            < std::size_t(count / 3) * sizeof(Facet) + (2u << 20));
    QVERIFY(isNumbered(a.last(), count / 3 - 1));
    // Growing by resize fills zeros.
    a.resize(count / 3 + 5);
    // These places held numbered facets before the shrink. With a count of 1000 the last index is
    // now 337, and stale memory would show the corner (337, 1, 0) instead of zeros.
    QCOMPARE(a.last().vertices[1], QVector3D());
    QCOMPARE(a.last().attribute, qint16(0));

    a.clear();
    QVERIFY(a.isEmpty());
    // Clearing has to give back the storage itself, not just set the size to 0.
    QCOMPARE(a.capacity(), 0);
    QCOMPARE(a.allocatedBytes(), std::size_t(0));
}

void TestFacetArray::copiesAreDeepAndRevisionsTrackChanges()
{
    FacetArray a;
    for (int i = 0; i < 100000; ++i)
        a.append(numbered(i));
    const quint64 loaded = a.revision();

    FacetArray b = a;
    QVERIFY(b == a);
    b[5].vertices[0] = QVector3D(-1, -1, -1);
    QVERIFY(isNumbered(a[5], 5));
    QVERIFY(b != a);

    // Writes to single facets leave the revision; new contents change it.
    a[7].vertices[0] = QVector3D(9, 9, 9);
    QCOMPARE(a.revision(), loaded);
    // The revision belongs to the contents and travels with them: after the swap a reports what b
    // had. Assigning b then brings in the other contents, so a must no longer report that number.
    const quint64 beforeSwap = b.revision();
    a.swap(b);
    QCOMPARE(a.revision(), beforeSwap);
    a = b;
    QVERIFY(a.revision() != beforeSwap);
    a.removeLast();
    // Removing a facet changes the contents, so a must part from b, which it had just been
    // assigned from.
    QVERIFY(a.revision() != b.revision());

    // A QVector converts both ways, and appends.
    const QVector<Facet> v = a;
    QCOMPARE(v.size(), a.size());
    FacetArray c = v;
    QVERIFY(c == a);
    // The source is the very array that grows, so its facets must still be readable if the storage
    // moves. Facet 3 was not touched by the writes to 5 and 7 above and must turn up again at
    // a.size() + 3.
    c += c;
    QCOMPARE(c.size(), 2 * a.size());
    QVERIFY(isNumbered(c[a.size() + 3], 3));
}

using ArrayWrite = std::function<void(FacetArray &)>;

void TestFacetArray::copiesShareUntilWritten_data()
{
    QTest::addColumn<int>("count");
    // Carries the write itself as a function, so one test body checks the same sharing rules for
    // each kind of write and both kinds of storage.
    QTest::addColumn<ArrayWrite>("write");
    QTest::addColumn<int>("sizeAfter");
    const QVector<int> counts {1000, 300000}; // on the heap, and mapped
    for (int n : counts) {
        const QByteArray where = n > 1000 ? " (mapped)" : " (heap)";
        QTest::newRow("facet written" + where)
            << n << ArrayWrite([](FacetArray &a) { a[3].vertices[0] = QVector3D(-1, -1, -1); })
            << n;
        QTest::newRow("written through data()" + where)
            << n << ArrayWrite([](FacetArray &a) { a.data()[3].attribute = -7; }) << n;
        // A range-for over a non-const array hands out writable references, so starting the walk
        // already has to separate the copy.
        QTest::newRow("walked for writing" + where) << n << ArrayWrite([](FacetArray &a) {
            for (Facet &f : a)
                f.vertices[0] *= 2.0f;
        }) << n;
        QTest::newRow("appended" + where)
            << n << ArrayWrite([](FacetArray &a) { a.append(numbered(-1)); }) << n + 1;
        QTest::newRow("array appended" + where)
            << n << ArrayWrite([](FacetArray &a) { a += FacetArray {numbered(-1)}; }) << n + 1;
        QTest::newRow("last removed" + where)
            << n << ArrayWrite([](FacetArray &a) { a.removeLast(); }) << n - 1;
        QTest::newRow("resized" + where)
            << n << ArrayWrite([](FacetArray &a) { a.resize(10); }) << 10;
        QTest::newRow("squeezed" + where) << n << ArrayWrite([](FacetArray &a) {
            a.resize(a.size() - 1);
            a.squeeze();
        }) << n - 1;
        QTest::newRow("cleared" + where) << n << ArrayWrite([](FacetArray &a) { a.clear(); }) << 0;
    }
}

void TestFacetArray::copiesShareUntilWritten()
{
    QFETCH(int, count);
    QFETCH(ArrayWrite, write);
    QFETCH(int, sizeAfter);
    FacetArray original;
    for (int i = 0; i < count; ++i)
        original.append(numbered(i));
    QCOMPARE(original.owners(), 1);

    // Copies cost nothing: the same memory, counted once per holder, and
    // reading (const) never copies.
    FacetArray copy = original;
    const FacetArray third(copy);
    QVERIFY(copy.sharesWith(original) && third.sharesWith(original));
    QCOMPARE(original.owners(), 3);
    QCOMPARE(copy.revision(), original.revision());
    // std::as_const picks the reading iterators; a loop over the plain, non-const copy would count
    // as a write and end the sharing.
    for (const Facet &f : std::as_const(copy))
        Q_UNUSED(f);
    QVERIFY(isNumbered(std::as_const(copy)[3], 3));
    QCOMPARE(original.owners(), 3);

    // A write gives the writer its own facets; the others keep theirs.
    write(copy);
    QVERIFY(!copy.sharesWith(original));
    QCOMPARE(copy.size(), sizeAfter);
    // Of the three holders only the writer has left; original and third still share one block.
    QCOMPARE(original.owners(), 2);
    QCOMPARE(original.size(), count);
    QVERIFY(third.sharesWith(original));
    // original is not const, so original[i] would be write access and separate it from third. at()
    // and constLast() only read.
    for (int i = 0; i < count; i += 997)
        QVERIFY2(isNumbered(original.at(i), i), qPrintable(QString::number(i)));
    QVERIFY(isNumbered(original.constLast(), count - 1));
    // The cleared row is left out, because an array of size 0 has given up its storage and has no
    // block of its own to count.
    if (sizeAfter > 0)
        QCOMPARE(copy.owners(), 1);

    // The last holder frees the memory (ASan sees a double free or a leak).
    {
        // Moving hands the hold over without adding one. When gone leaves the scope, two holders
        // become one; had original kept its hold, third would still see 2.
        const FacetArray gone = std::move(original);
    }
    QCOMPARE(third.owners(), 1);
    QVERIFY(isNumbered(third.at(count - 1), count - 1));
}

void TestFacetArray::largeArraysAskForHugePagesOrRefuseThem_data()
{
    QTest::addColumn<bool>("hugePages");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

void TestFacetArray::largeArraysAskForHugePagesOrRefuseThem()
{
    QFETCH(bool, hugePages);
    FacetArray::setHugePagesEnabled(hugePages);
    FacetArray a;
    a.resize(200000); // about 10 MB
    // constData() reads the address without write access, so the array is looked at as resize()
    // left it.
    const QByteArray flags = mappingFlags(a.constData());
    QVERIFY2(!flags.isEmpty(), "no mapping found");
    const QList<QByteArray> words = flags.split(' ');
    if (hugePages) {
        // A huge page can only back a range that starts on a 2 MiB boundary and fills it, so both
        // start and length are checked. This must hold even where the kernel offers none; the flag
        // is asked for only where it does.
        QCOMPARE(quintptr(a.constData()) % (2u << 20), quintptr(0));
        QCOMPARE(a.allocatedBytes() % (2u << 20), std::size_t(0));
        if (kernelOffersHugePages())
            QVERIFY2(words.contains("hg"), flags.constData());
    } else {
        QVERIFY2(words.contains("nh"), flags.constData());
        QVERIFY(!words.contains("hg"));
    }
    // Growth moves the mapping and keeps the advice.
    a.resize(900000);
    // The address is taken again, because growing from about 10 MB to 47 MB may have moved the
    // mapping.
    const QByteArray grown = mappingFlags(a.constData());
    if (hugePages && kernelOffersHugePages())
        QVERIFY2(grown.split(' ').contains("hg"), grown.constData());
    if (!hugePages)
        QVERIFY2(grown.split(' ').contains("nh"), grown.constData());
}

void TestFacetArray::loadsAlikeOnBothPageSizes_data()
{
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<int>("count");
    QTest::newRow("binary, heap") << false << 500;
    QTest::newRow("binary, mapped") << false << 120000;
    QTest::newRow("ASCII, heap") << true << 500;
    // the reserve guesses short for this compact text: the array grows
    QTest::newRow("ASCII, mapped") << true << 60000;
}

void TestFacetArray::loadsAlikeOnBothPageSizes()
{
    QFETCH(bool, ascii);
    QFETCH(int, count);
    const QByteArray data = ascii ? asciiFile(count) : binaryFile(count);

    FacetArray::setHugePagesEnabled(true);
    StlContainor huge;
    QCOMPARE(stltest::load(huge, data), count);
    FacetArray::setHugePagesEnabled(false);
    StlContainor small;
    QCOMPARE(stltest::load(small, data), count);

    // Page size may affect where facets lie in memory but not their values, so both loads must
    // agree facet by facet.
    QVERIFY(huge.facets == small.facets);
    // What was read, normalized: corner x of facet i is i % 1000 shifted.
    const float dx = huge.facets[0].vertices[0].x();
    for (int i = 0; i < count; i += 101) {
        const Facet &f = huge.facets[i];
        // Loading may shift the model, so x is compared relative to the first facet. The z below
        // is compared directly; the lowest z in the data is 0.
        QCOMPARE(f.vertices[0].x() - dx, float(i % 1000));
        QCOMPARE(f.vertices[2].z(), float(i % 7));
        QCOMPARE(f.attribute, qint16(ascii ? 0 : i % 100));
        QVERIFY(qFuzzyCompare(f.normal.length(), 1.0f));
    }
    // Held memory stays close to what the facets need.
    QVERIFY(double(huge.facets.allocatedBytes()) <= double(count) * sizeof(Facet) + (2 << 20));
    // Without huge pages just one page of 4096 bytes is allowed for rounding. An array that had to
    // grow while loading must therefore have given back its spare capacity by the end.
    QVERIFY(double(small.facets.allocatedBytes()) <= double(count) * sizeof(Facet) + 4096);
}

// The .moc include that follows is needed because the Q_OBJECT class is declared in a .cpp file;
// without it the class has no meta object to link against.
ZELT_TEST_GUILESS_MAIN(TestFacetArray)
#include "tst_facetarray.moc"
