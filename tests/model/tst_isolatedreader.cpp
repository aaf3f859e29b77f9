// The reader process: its reply taken apart and checked like a file, and
// every way it can end (a crash, a hang, memory, nonsense, a cancel) turned
// into a refusal that says what happened.
#include <QBuffer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <cstring>

#include "isolatedreader.h"
#include "modelloader.h"
#include "support/testmain.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. That test stands in an
// #if of its own, because a compiler without __has_feature could not parse the call in the same
// condition.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Feeds a reply from memory to readReaderReply(), in place of the pipe or file a reader would
// write to.
class BufferInput : public ReplyInput
{
public:
    explicit BufferInput(const QByteArray &data)
        : m_data(data)
    {
    }
    bool read(char *to, qint64 n) override
    {
        // A read gets all n bytes or fails without moving on. Comparing with what is left avoids
        // adding n to the position, which could overflow for a huge length.
        if (n > m_data.size() - m_at)
            return false;
        std::memcpy(to, m_data.constData() + m_at, size_t(n));
        m_at += n;
        return true;
    }

private:
    QByteArray m_data;
    qint64 m_at = 0;
};

// The normal comes from the corners, so a reply holding these facets has normals that need no
// correction.
Facet facet(QVector3D a, QVector3D b, QVector3D c)
{
    Facet f;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    f.normal = cornerNormal(a, b, c);
    f.attribute = 7;
    return f;
}

// Fills the fields a reply has to carry: a name outside ASCII, a role, settings of both kinds,
// positions, counts and a note. firstFacetAt() relies on the error text being empty and on the
// first object's name, so a change to either moves the offsets in damagedReply_data().
ModelLoadResult twoObjects()
{
    ModelLoadResult r;
    LoadedObject a;
    a.name = QStringLiteral("左 part");
    a.position = QVector3D(1, 2, 3);
    a.facets.append(facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    a.facets.append(facet({0, 0, 0}, {0, 1, 0}, {0, 0, 1}));
    LoadedObject b;
    b.name = QStringLiteral("right");
    b.settings.role = ModelRole::SupportBlocker;
    b.settings.set(QStringLiteral("infill_sparse_density"), QStringLiteral("40"));
    b.settings.kept.append({QStringLiteral("wall_line_count"), QStringLiteral("3")});
    b.position = QVector3D(-5, 0, 0);
    b.facets.append(facet({0, 0, 0}, {2, 0, 0}, {0, 2, 0}));
    r.objects.push_back(std::move(a));
    r.objects.push_back(std::move(b));
    r.facetsRead = 3;
    r.facetsDropped = 1;
    r.notes << QStringLiteral("beams not printed");
    return r;
}

// writeReaderReply() writes to the bare file handle, so the file has to be wound back to the start
// before it is read through Qt. Failure ends the program, since a helper that returns bytes cannot
// use QVERIFY.
QByteArray replyOf(const ModelLoadResult &r)
{
    QTemporaryFile file;
    if (!file.open() || !writeReaderReply(file.handle(), r))
        qFatal("cannot write a reply");
    file.seek(0);
    return file.readAll();
}

// Offset of the first facet of the first object in twoObjects()' reply.
int firstFacetAt()
{
    // magic, failure, read, dropped, truncated, error, count, name, position, n
    return 4 + 4 + 4 + 4 + 1 + 4 + 4 + 4 + QStringLiteral("左 part").toUtf8().size() + 12 + 4;
}

} // namespace

// The reader limits are set for the whole process, so cleanup() puts the defaults back after each
// row and the next test starts the ordinary reader again.
class TestIsolatedReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup() { setReaderLimits(ReaderLimits()); }
    void replyRoundTrip();
    void damagedReply_data();
    void damagedReply();
    void readerEnds_data();
    void readerEnds();
    void cancelEndsTheReader();
    void sameAsInProcess();
    void memoryLimit();

private:
    QString script(const QString &name, const QByteArray &body);
    QTemporaryDir dir;
    QString model;
};

void TestIsolatedReader::initTestCase()
{
    QVERIFY(dir.isValid());
    model = dir.filePath(QStringLiteral("box.obj"));
    QFile f(model);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Eight corners shared by two objects: a box of six quads, which makes 12 triangles, and one
    // single triangle, 13 in all.
    f.write("v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nv 0 0 10\nv 10 0 10\nv 10 10 10\nv 0 10 10\n"
            "o box\nf 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 3 4 8 7\nf 2 3 7 6\nf 4 1 5 8\n"
            "o tri\nf 1 2 5\n");
}

// Writes a shell script that stands in for the reader program. The name becomes a file name in the
// temporary directory, so it must not contain a slash; an empty result means the file could not be
// written.
QString TestIsolatedReader::script(const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    // The execute bit is needed because the script is started as a program, through its first
    // line.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void TestIsolatedReader::replyRoundTrip()
{
    const ModelLoadResult sent = twoObjects();
    BufferInput input(replyOf(sent));
    ModelLoadResult got;
    QString problem;
    QVERIFY2(readReaderReply(&input, &got, &problem), qPrintable(problem));
    QCOMPARE(got.failure, ModelLoadResult::None);
    QCOMPARE(got.facetsRead, 3);
    QCOMPARE(got.facetsDropped, 1);
    QCOMPARE(got.notes, sent.notes);
    QCOMPARE(int(got.objects.size()), 2);
    // Compares field by field, so a failure names the one that did not survive the trip.
    for (size_t i = 0; i < 2; ++i) {
        QCOMPARE(got.objects[i].name, sent.objects[i].name);
        QCOMPARE(got.objects[i].position, sent.objects[i].position);
        QVERIFY(got.objects[i].settings == sent.objects[i].settings);
        QCOMPARE(got.objects[i].facets.size(), sent.objects[i].facets.size());
        for (int k = 0; k < got.objects[i].facets.size(); ++k) {
            const Facet &a = got.objects[i].facets[k];
            const Facet &b = sent.objects[i].facets[k];
            QCOMPARE(a.normal, b.normal);
            QCOMPARE(a.attribute, b.attribute);
            for (int c = 0; c < 3; ++c)
                QCOMPARE(a.vertices[c], b.vertices[c]);
        }
    }

    // A refusal comes through with its reason and what a cut file kept.
    ModelLoadResult refused;
    refused.failure = ModelLoadResult::NotAModel;
    refused.error = QStringLiteral("文件在中途结束");
    refused.truncated = true;
    refused.facetsRead = 259;
    // got still holds the two objects of the first reply. The check for an empty list below
    // therefore also shows that reading a refusal clears what was there.
    BufferInput again(replyOf(refused));
    QVERIFY(readReaderReply(&again, &got, &problem));
    QCOMPARE(got.failure, ModelLoadResult::NotAModel);
    QCOMPARE(got.error, refused.error);
    QVERIFY(got.truncated);
    QCOMPARE(got.facetsRead, 259);
    QVERIFY(got.objects.empty());
}

void TestIsolatedReader::damagedReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("taken");
    const QByteArray good = replyOf(twoObjects());
    const int at = firstFacetAt();
    // Overwrites as many bytes as it is given, so the length of the reply and all later offsets
    // stay the same and only the patched field is wrong.
    auto patched = [&good](int offset, const QByteArray &bytes) {
        QByteArray r = good;
        r.replace(offset, bytes.size(), bytes);
        return r;
    };
    auto floatBytes = [](float f) { return QByteArray(reinterpret_cast<const char *>(&f), 4); };
    QTest::newRow("whole") << good << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("another magic word") << patched(0, "XMR1") << false;
    // Ten bytes end in the middle of the third field, the count of facets read, which covers bytes
    // 8 to 11.
    QTest::newRow("cut in its head") << good.left(10) << false;
    // A facet takes 52 bytes, so the reply stops 8 bytes into the second one.
    QTest::newRow("cut in the facets") << good.left(at + 60) << false;
    QTest::newRow("without its end mark") << good.left(good.size() - 4) << false;
    // The explicit length 4 matters: without it the text would end at its first zero byte. The low
    // byte comes first, so this writes the number 9.
    QTest::newRow("an unknown failure") << patched(4, QByteArray("\x09\0\0\0", 4)) << false;
    // Offset 17 holds the length of the error text, after four words of 4 bytes and the one-byte
    // truncated flag. A length like this must be refused before memory is set aside for it.
    QTest::newRow("a text of 4 GB") << patched(17, QByteArray("\xff\xff\xff\xff", 4)) << false;
    // Offset 21 is the object count, patched here to 0x40000000, or 1073741824.
    QTest::newRow("a billion objects") << patched(21, QByteArray("\0\0\0\x40", 4)) << false;
    QTest::newRow("an object without facets")
        << patched(at - 4, QByteArray("\0\0\0\0", 4)) << false;
    QTest::newRow("four billion facets")
        << patched(at - 4, QByteArray("\xff\xff\xff\xff", 4)) << false;
    // A facet begins with its normal, 12 bytes, so at + 12 is the x of its first corner and at +
    // 16, in the next row, its y.
    QTest::newRow("a NaN corner") << patched(at + 12, floatBytes(std::nanf(""))) << false;
    QTest::newRow("a corner beyond a kilometre") << patched(at + 16, floatBytes(2e6f)) << false;
    // The 4-byte facet count and the 12-byte position come just before the first facet, so at - 16
    // is the x of the position.
    QTest::newRow("a place that is not a number")
        << patched(at - 16, floatBytes(INFINITY)) << false;
    // The first object has two facets of 52 bytes, and its role is the byte right after them.
    QTest::newRow("an unknown role") << patched(at + 2 * 52, QByteArray("\x07", 1)) << false;
    // A normal is worked out again rather than refused.
    QTest::newRow("a normal of length 5") << patched(at, floatBytes(5)) << true;
}

void TestIsolatedReader::damagedReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, taken);
    BufferInput input(reply);
    ModelLoadResult got;
    QString problem;
    QCOMPARE(readReaderReply(&input, &got, &problem), taken);
    if (!taken) {
        // A refused reply must give a reason and leave no objects, not even those read whole
        // before the damage.
        QVERIFY(!problem.isEmpty());
        QVERIFY(got.objects.empty());
        return;
    }
    // Holds for the patched reply that is accepted too: a normal whose x was set to 5 has to come
    // out with length 1.
    for (const LoadedObject &o : got.objects)
        for (const Facet &f : o.facets)
            QVERIFY(qAbs(f.normal.length() - 1) < 1e-5);
}

void TestIsolatedReader::readerEnds_data()
{
    QTest::addColumn<QByteArray>("body"); // the reader's script; empty: no such program
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("reason");
    // Base64, because the reply contains zero bytes, which a shell cannot pass as an argument; the
    // script decodes it again on its way out.
    const QByteArray reply = replyOf(twoObjects()).toBase64();
    // $$ is the shell's own process number, so the reader itself dies of the signal, and the
    // message must give that signal's number.
    QTest::newRow("crash") << QByteArray("kill -SEGV $$") << 60 << "信号 11";
    QTest::newRow("abort") << QByteArray("kill -ABRT $$") << 60 << "信号 6";
    QTest::newRow("bus error") << QByteArray("kill -BUS $$") << 60 << "信号 7";
    // exec puts sleep in the shell's place under the same process number, so stopping the reader
    // stops the sleep as well and leaves no child behind.
    QTest::newRow("hang") << QByteArray("exec sleep 60") << 1 << "超过 1 秒";
    QTest::newRow("hang after a part of its reply")
        << QByteArray("printf ZMR1; exec sleep 60") << 1 << "超过 1 秒";
    // Exit code 3 is how a reader says it ran out of memory, so the message names the limit in
    // GiB; the row below shows that other codes are quoted as they are.
    QTest::newRow("out of memory") << QByteArray("exit 3") << 60 << "GiB";
    QTest::newRow("another failure") << QByteArray("exit 5") << 60 << "退出码 5";
    QTest::newRow("nonsense") << QByteArray("echo hello") << 60 << "无法识别";
    // A clean exit alone is no success: without a reply the result is a refusal, as for nonsense.
    QTest::newRow("nothing") << QByteArray("exit 0") << 60 << "无法识别";
    // Nonsense from a reader that then stays: stopped after a second, and
    // the nonsense, not the kill, is what is reported.
    QTest::newRow("nonsense, then staying")
        << QByteArray("echo hello; exec sleep 60") << 60 << "无法识别";
    // Whatever it sent, a reader that then crashed is not believed.
    QTest::newRow("whole reply, then a crash")
        << "echo " + reply + " | base64 -d; kill -SEGV $$" << 60 << "信号 11";
    QTest::newRow("no such program") << QByteArray() << 60 << "无法启动";
}

void TestIsolatedReader::readerEnds()
{
    QFETCH(QByteArray, body);
    QFETCH(int, seconds);
    QFETCH(QString, reason);
    ReaderLimits limits;
    limits.seconds = seconds;
    // The path for an empty body is never created, so starting the program fails. Otherwise the
    // row's name serves as the script's file name.
    limits.program = body.isEmpty() ? dir.filePath(QStringLiteral("none"))
                                    : script(QString::fromLatin1(QTest::currentDataTag()), body);
    setReaderLimits(limits);
    QElapsedTimer timer;
    timer.start();
    const ModelLoadResult result = loadModelFile(model);
    // Allows five seconds on top of the limit for starting and stopping. A hang with a limit of 1
    // second must end within 6, long before the sleep of 60 would.
    QVERIFY(timer.elapsed() < 1000 * seconds + 5000);
    QCOMPARE(result.failure, ModelLoadResult::ReaderFailed);
    QVERIFY2(result.error.contains(reason), qPrintable(result.error));
    QVERIFY(result.objects.empty());
}

void TestIsolatedReader::cancelEndsTheReader()
{
    ReaderLimits limits;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    // Writes down its process number and then becomes the sleep, which keeps that number, so the
    // file names the process that has to be gone at the end.
    limits.program = script(QStringLiteral("slow"),
                            "echo $$ > '" + QFile::encodeName(pidFile) + "'; exec sleep 60");
    setReaderLimits(limits);
    int asked = 0;
    LoadControl control;
    // The count starts only once the file exists, and the first question after that is still
    // answered no. The shell creates the file before it writes the number, so this gives it a
    // moment to finish.
    control.cancelled = [&] { return QFile::exists(pidFile) && ++asked > 1; };
    QElapsedTimer timer;
    timer.start();
    const ModelLoadResult result = loadModelFile(model, control);
    QVERIFY(timer.elapsed() < 10000);
    QCOMPARE(result.failure, ModelLoadResult::Cancelled);
    QFile f(pidFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(f.readAll().trimmed().toInt());
    // Must come before the kill below: a failed parse gives 0, and kill(0, 0) addresses the test's
    // own process group. Signal 0 delivers nothing and only asks whether the process exists.
    QVERIFY(pid > 0);
    // Killed and waited for: not even a zombie is left.
    QVERIFY(::kill(pid, 0) != 0);
}

void TestIsolatedReader::sameAsInProcess()
{
    // The same file goes through the reader process and through a direct call, and names,
    // positions and facets must come out equal.
    const ModelLoadResult isolated = loadModelFile(model);
    const ModelLoadResult here = loadModelFileInProcess(model);
    QVERIFY2(isolated.ok(), qPrintable(isolated.error));
    QVERIFY(here.ok());
    QCOMPARE(isolated.objects.size(), here.objects.size());
    QCOMPARE(isolated.facetsRead, 13);
    for (size_t i = 0; i < here.objects.size(); ++i) {
        QCOMPARE(isolated.objects[i].name, here.objects[i].name);
        QCOMPARE(isolated.objects[i].position, here.objects[i].position);
        QVERIFY(isolated.objects[i].facets == here.objects[i].facets);
    }
}

void TestIsolatedReader::memoryLimit()
{
    if (kSanitized)
        QSKIP("the sanitizers' shadow memory leaves no address-space limit to set");
    // Some 400,000 triangles of text: assimp needs well over 100 MB for them.
    const QString big = dir.filePath(QStringLiteral("big.obj"));
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A grid of 470 by 470 points has 220900 vertices and 469 * 469 = 219961 quads, which
        // makes 439922 triangles.
        const int n = 470;
        QByteArray text;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                text += "v " + QByteArray::number(i) + " " + QByteArray::number(j) + " 1\n";
        for (int i = 0; i + 1 < n; ++i)
            for (int j = 0; j + 1 < n; ++j) {
                // OBJ counts vertices from 1, hence the + 1: row 1, column 0 is vertex 471. The
                // face goes round its cell through a + 1, a + n + 1 and a + n.
                const int a = i * n + j + 1;
                text += "f " + QByteArray::number(a) + " " + QByteArray::number(a + 1) + " "
                    + QByteArray::number(a + n + 1) + " " + QByteArray::number(a + n) + "\n";
            }
        f.write(text);
    }
    ReaderLimits limits;
    // 160 MiB is 0.15625 GiB, which the message shows as 0.156.
    limits.memoryBytes = qint64(160) << 20;
    setReaderLimits(limits);
    // The small model must still load under this limit; otherwise the failure of the big one would
    // say nothing about its size.
    const ModelLoadResult small = loadModelFile(model);
    QVERIFY2(small.ok(), qPrintable(small.error));
    const ModelLoadResult result = loadModelFile(big);
    QCOMPARE(result.failure, ModelLoadResult::ReaderFailed);
    QVERIFY2(result.error.contains(QStringLiteral("0.156 GiB")), qPrintable(result.error));
    // Without the narrow limit the same file is a model.
    setReaderLimits(ReaderLimits());
    QCOMPARE(loadModelFile(big).facetsRead, 2 * 469 * 469);
}

ZELT_TEST_GUILESS_MAIN(TestIsolatedReader)
#include "tst_isolatedreader.moc"
