/*
 * Checks the helpers that sit between the application and the slicing engine. On the output side,
 * parseEngineChunk reads progress, label and final report from one chunk, EngineLines gathers
 * failure reasons and warnings across chunks, and formatPrintTime turns seconds into text. On the
 * input side, buildSlicerArguments makes the command line and proposeGcodeName suggests an output
 * name. The tests are table driven apart from the one for very large input, and they start no
 * engine process.
 */
#include "support/enginearguments.h"
#include "support/testmain.h"
#include <QtTest>

#include "engineoutput.h"

using namespace zelttest;

class TestEngineOutput : public QObject
{
    Q_OBJECT

private slots:
    void chunk_data();
    void chunk();
    void hugeAndBinaryChunks();
    void wrapperReason_data();
    void wrapperReason();
    void printTime_data();
    void printTime();
    void arguments_data();
    void arguments();
    void gcodeName_data();
    void gcodeName();
};

void TestEngineOutput::chunk_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("hasProgress");
    QTest::addColumn<int>("progress");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("reportFound");
    QTest::addColumn<bool>("reportComplete");
    QTest::addColumn<QString>("printTime");
    QTest::addColumn<float>("weight");

    // The byte after the exclamation mark gives the progress as its distance from '0' times ten,
    // so '3' means 30.
    QTest::newRow("stage") << QByteArray("!3Generating layers") << true << 30 << "Generating layers"
                           << false << false << QString() << 0.0f;
    // The colon follows '9' in ASCII, so it counts as ten and gives 100.
    QTest::newRow("done") << QByteArray("!:Done") << true << 100 << "Done" << false << false
                          << QString() << 0.0f;
    // The marker byte is not range checked: 'x' is 120, and (120 - 48) * 10 is 720. Callers can
    // therefore see values outside 0 to 100.
    QTest::newRow("not a digit") << QByteArray("!x") << true << 720 << "" << false << false
                                 << QString() << 0.0f;
    // With no byte after the mark the value is taken as 0, and (0 - 48) * 10 is -480.
    QTest::newRow("bare bang") << QByteArray("!") << true << -480 << "" << false << false
                               << QString() << 0.0f;
    // The 20 bytes are counted after the two marker bytes and before whitespace is collapsed. They
    // end just past "G-code", and simplifying then leaves "Writing G-code".
    QTest::newRow("label cut at 20 bytes and simplified")
        << QByteArray("!5  Writing\r\n  G-code and much more text") << true << 50
        << "Writing G-code" << false << false << QString() << 0.0f;
    // Without a marker the label starts at the first byte, and its 20 bytes end after "some".
    QTest::newRow("plain text") << QByteArray("engine warning: something long here") << false << 0
                                << "engine warning: some" << false << false << QString() << 0.0f;
    // 3723 seconds are 1 h, 2 min and 3 s. The weight comes from the filament length at 3 g a
    // metre: 4115 mm give 12.345 g. The report text also serves as the label, cut after "Fi".
    QTest::newRow("report at first byte")
        << QByteArray("Print time: 3723\r\nFilament: 4115\r\n") << false << 0
        << "Print time: 3723 Fi" << true << true << "01h:02m:03s" << 12.345f;
    // The padding after "Done" keeps the report out of the label.
    QTest::newRow("report inside")
        << QByteArray("!:Done                Print time: 3723\r\nFilament: 4115\r\n") << true << 100
        << "Done" << true << true << "01h:02m:03s" << 12.345f;
    // The print time is taken only when a filament tag follows it; without one the report counts
    // as found, but the time stays at zero.
    QTest::newRow("report without filament")
        << QByteArray("Print time: 3723\r\n") << false << 0 << "Print time: 3723" << true << false
        << "00h:00m:00s" << 0.0f;
    // Here the filament tag is present, so the time is read, but an unfinished filament line
    // leaves the report incomplete and the weight at 0 instead of using the partial number 41.
    QTest::newRow("filament line without CR LF")
        << QByteArray("Print time: 3723\r\nFilament: 41") << false << 0 << "Print time: 3723 Fi"
        << true << false << "01h:02m:03s" << 0.0f;
    // A finished line with an unreadable number still completes the report; only the weight falls
    // back to 0.
    QTest::newRow("filament not a number")
        << QByteArray("Print time: 60\r\nFilament: lots\r\n") << false << 0 << "Print time: 60 Fila"
        << true << true << "00h:01m:00s" << 0.0f;
    QTest::newRow("filament infinite")
        << QByteArray("Print time: 60\r\nFilament: inf\r\n") << false << 0 << "Print time: 60 Fila"
        << true << true << "00h:01m:00s" << 0.0f;
    // 3e38 fits in a float but three times that does not, and the expected weight is 0, as for an
    // infinite length.
    QTest::newRow("filament near the float limit")
        << QByteArray("Print time: 60\r\nFilament: 3e38\r\n") << false << 0 << "Print time: 60 Fila"
        << true << true << "00h:01m:00s" << 0.0f;
    // Nothing lies between the tags, so the time text is empty and formats as zero.
    QTest::newRow("tags back to back")
        << QByteArray("Print time:Filament:") << false << 0 << "Print time:Filament:" << true
        << false << "00h:00m:00s" << 0.0f;
    // The wrapper knows the filament in force: its weight wins over 3 g a metre.
    QTest::newRow("weight given") << QByteArray(
        "Print time: 3723\r\nFilament: 1520.4\r\nWeight: 12.345\r\n")
                                  << false << 0 << "Print time: 3723 Fi" << true << true
                                  << "01h:02m:03s" << 12.345f;
    // An unreadable weight falls back to the filament length, 4115 mm giving 12.345 g again.
    QTest::newRow("weight not a number")
        << QByteArray("Print time: 3723\r\nFilament: 4115\r\nWeight: heavy\r\n") << false << 0
        << "Print time: 3723 Fi" << true << true << "01h:02m:03s" << 12.345f;
    // An unfinished weight line is ignored in the same way, so 99 is not used. The report is
    // complete even so, because completeness depends on the filament line.
    QTest::newRow("weight without CR LF")
        << QByteArray("Print time: 3723\r\nFilament: 4115\r\nWeight: 99") << false << 0
        << "Print time: 3723 Fi" << true << true << "01h:02m:03s" << 12.345f;
    // The length is passed explicitly because the constructor would otherwise stop at the NUL. The
    // label itself does end there.
    QTest::newRow("NUL in label") << QByteArray("!2Sli\0cing", 10) << true << 20 << "Sli" << false
                                  << false << QString() << 0.0f;
    QTest::newRow("empty") << QByteArray() << false << 0 << "" << false << false << QString()
                           << 0.0f;
}

void TestEngineOutput::chunk()
{
    QFETCH(QByteArray, input);
    const EngineChunk parsed = parseEngineChunk(input);
    QTEST(parsed.hasProgress, "hasProgress");
    // The progress column has no meaning in rows without a marker, so it is compared only when one
    // was found.
    if (parsed.hasProgress)
        QTEST(parsed.progress, "progress");
    QTEST(parsed.label, "label");
    QTEST(parsed.reportFound, "reportFound");
    QTEST(parsed.reportComplete, "reportComplete");
    QTEST(parsed.printTimeText, "printTime");
    QFETCH(float, weight);
    // The absolute tolerance allows for float rounding and also works for an expected 0. A weight
    // that is not a number fails the comparison.
    QVERIFY2(qAbs(parsed.weight - weight) < 1e-4f, qPrintable(QString::number(parsed.weight)));
}

void TestEngineOutput::hugeAndBinaryChunks()
{
    // Every byte value, a megabyte of it, with and without a report at the end.
    QByteArray garbage(1 << 20, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) & 0xff);
    // Removes any chance match of the tag, with a replacement of equal length so that the size
    // stays the same.
    garbage.replace("Print time:", "xxxxxxxxxxx");
    EngineChunk parsed = parseEngineChunk(garbage);
    QVERIFY(!parsed.reportFound);
    QVERIFY(parsed.label.size() <= 20);

    // Hours are not carried into days: 90061 seconds are 25 h, 1 min and 1 s. 1000 mm of filament
    // weigh 3 g.
    parsed = parseEngineChunk(garbage + "Print time: 90061\r\nFilament: 1000\r\n");
    QVERIFY(parsed.reportComplete);
    QCOMPARE(parsed.printTimeText, QStringLiteral("25h:01m:01s"));
    QCOMPARE(parsed.weight, 3.0f);

    // A report whose filament line runs into a megabyte without a line end.
    parsed = parseEngineChunk("Print time: 5\r\nFilament: " + QByteArray(1 << 20, '9'));
    // The digits never reach a line end, so the number is not used however long it is.
    QVERIFY(!parsed.reportComplete);
    QCOMPARE(parsed.weight, 0.0f);
}

void TestEngineOutput::wrapperReason_data()
{
    // The standard error as the wrapper wrote it, one message per chunk.
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QString>("reason");
    // Progress messages carry no line end, so whatever the wrapper writes next continues on the
    // same line.
    const QByteArray slicing = "!5Slicing              ";
    const QByteArray writing = "!9Writing G-code       ";
    const QByteArray full
        = "CuraEngine_ZELT.exe: cannot write /tmp/o/a.gcode: No space left on device";
    const QString fullReason
        = QStringLiteral("cannot write /tmp/o/a.gcode: No space left on device");

    QTest::newRow("reason alone") << QByteArrayList {full + '\n'} << fullReason;
    QTest::newRow("reason on a line after progress")
        << QByteArrayList {slicing, writing, '\n' + full + '\n'} << fullReason;
    QTest::newRow("reason glued to one progress message")
        << QByteArrayList {slicing, full + '\n'} << fullReason;
    // The carriage return before the line feed must not end up in the reason.
    QTest::newRow("reason glued to several progress messages")
        << QByteArrayList {slicing, writing, writing, full + "\r\n"} << fullReason;
    // This last line is never closed by a newline, so the reason depends on finish() being called.
    QTest::newRow("glued, and the output ends without a newline")
        << QByteArrayList {slicing, full} << fullReason;
    // A later line without the program's name does not replace the reason already found.
    QTest::newRow("glued reason, then engine errors on their own lines")
        << QByteArrayList {slicing + "CuraEngine_ZELT.exe: the model leaves the bed\n",
                           "[ERROR] something\n"}
        << QStringLiteral("the model leaves the bed");
    QTest::newRow("the later of two reasons")
        << QByteArrayList {"CuraEngine_ZELT.exe: first\n", slicing, "CuraEngine_ZELT.exe: second\n"}
        << QStringLiteral("second");
    QTest::newRow("progress only") << QByteArrayList {slicing, writing} << QString();
    // The name has to be followed by a colon to introduce a reason; here a space follows it.
    QTest::newRow("the program named without a colon")
        << QByteArrayList {slicing, "usage: CuraEngine_ZELT.exe -v -c <profile>\n"} << QString();
    // A warning is no reason.
    QTest::newRow("a warning, then success")
        << QByteArrayList {"CuraEngine_ZELT.exe warning: material_flow = 5 (usually 50 to 150)\n",
                           slicing}
        << QString();
}

// The reason is found in whatever chunks the output arrives, glued to the
// progress messages before it or not.
void TestEngineOutput::wrapperReason()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QString, reason);
    const QByteArray all = chunks.join();
    // Size 0 keeps the chunks as listed. The others cut the joined output anew: 1 splits every tag
    // and line, 7 cuts in the middle of words, and 4096 exceeds each row's length, so everything
    // arrives at once.
    for (int size : {0, 1, 7, 4096}) {
        // A fresh object for each size keeps lines and warnings from carrying over.
        EngineLines lines;
        if (size == 0) {
            for (const QByteArray &chunk : chunks)
                lines.feed(chunk);
        } else {
            for (int at = 0; at < all.size(); at += size)
                lines.feed(all.mid(at, size));
        }
        // Ends the input before the results are read, so that a last line without a newline is
        // counted too.
        lines.finish();
        // The message names the piece size, which the data row alone would not show on failure.
        QVERIFY2(lines.reason() == reason,
                 qPrintable(QStringLiteral("pieces of %1: \"%2\"").arg(size).arg(lines.reason())));
        // Warnings are kept apart, each once.
        QCOMPARE(lines.warnings().size(), all.count("CuraEngine_ZELT.exe warning: "));
    }
}

void TestEngineOutput::printTime_data()
{
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("3723") << "3723"
                          << "01h:02m:03s";
    QTest::newRow("more than a day") << "90061"
                                     << "25h:01m:01s";
    QTest::newRow("under a minute") << "59"
                                    << "00h:00m:59s";
    QTest::newRow("zero") << "0"
                          << "00h:00m:00s";
    // The hours field is padded to two digits but may grow: 360000 / 3600 is 100.
    QTest::newRow("hundred hours") << "360000"
                                   << "100h:00m:00s";
    QTest::newRow("empty") << ""
                           << "00h:00m:00s";
    // The whole text has to be a whole number. The leading 12 is not salvaged here, nor from
    // "12.5" in the next row.
    QTest::newRow("not a number") << "12abc"
                                  << "00h:00m:00s";
    QTest::newRow("fraction") << "12.5"
                              << "00h:00m:00s";
    QTest::newRow("negative") << "-5"
                              << "00h:00m:00s";
}

void TestEngineOutput::printTime()
{
    QFETCH(QString, seconds);
    QTEST(formatPrintTime(seconds), "text");
}

void TestEngineOutput::arguments_data()
{
    QTest::addColumn<float>("offsetX");
    QTest::addColumn<float>("offsetY");
    QTest::addColumn<float>("offsetZ");
    QTest::addColumn<QString>("posx");
    QTest::addColumn<QString>("posy");
    QTest::addColumn<QString>("sink");
    QTest::newRow("centred") << 0.0f << 0.0f << 0.0f << "145000"
                             << "115000"
                             << "0";
    // The bed half sizes used in arguments() are 145 and 115, so the offsets give 132.5 and 118,
    // sent in thousandths.
    QTest::newRow("left") << -12.5f << 3.0f << 0.0f << "132500"
                          << "118000"
                          << "0";
    QTest::newRow("six digits") << 12.3456f << -0.25f << 0.0f << "157346"
                                << "114750"
                                << "0";
    QTest::newRow("lifted") << 0.0f << 0.0f << 2.0f << "145000"
                            << "115000"
                            << "-2000";
    // Sink has the opposite sign of the z offset: -1.5 becomes 1500, while the lifted row's 2
    // becomes -2000.
    QTest::newRow("sunk") << 0.0f << 0.0f << -1.5f << "145000"
                          << "115000"
                          << "1500";
}

// Compares the whole list in order. The expected line sets only position, sink, support and
// output, so its other defaults have to agree with the job's values, such as temperature 210 and
// layer thickness 200; changing those here needs a matching change on the expected side.
void TestEngineOutput::arguments()
{
    QFETCH(float, offsetX);
    QFETCH(float, offsetY);
    QFETCH(float, offsetZ);
    SliceJob job;
    job.profileName = QStringLiteral("Normal  Quality");
    job.platformHalfX = 145;
    job.platformHalfY = 115;
    job.offsetX = offsetX;
    job.offsetY = offsetY;
    job.offsetZ = offsetZ;
    job.raft = false;
    job.support = true;
    job.temperature = 210;
    job.layerThickness = 200;
    job.infillLineSpacing = 2000;
    job.gcodePath = QStringLiteral("/out/part one.gcode");
    job.modelPath = QStringLiteral("./model/temp.stl");

    const QStringList args = buildSlicerArguments(job);
    QCOMPARE(args.size(), 22);
    QFETCH(QString, posx);
    QFETCH(QString, posy);
    QFETCH(QString, sink);
    EngineLine line;
    line.posx = posx;
    line.posy = posy;
    line.sink = sink;
    line.support = true;
    line.output = QStringLiteral("/out/part one.gcode");
    QCOMPARE(args, engineArguments(line));
}

void TestEngineOutput::gcodeName_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("lastSaved");
    QTest::addColumn<QString>("proposal");
    // The folder comes from the last saved file and the name from the model, cut at its first dot,
    // so "bracket.final.stl" becomes "bracket".
    QTest::newRow("dir of last saved") << "C:/parts/bracket.final.stl"
                                       << "D:/out/old.gcode"
                                       << "D:/out/bracket";
    QTest::newRow("nothing stored: the model's folder") << "C:/parts/bracket.final.stl"
                                                        << ""
                                                        << "C:/parts/bracket";
    QTest::newRow("no extension") << "/home/u/cube"
                                  << "/tmp/a.gcode"
                                  << "/tmp/cube";
    // With no folder on either side the bare name is proposed, without a leading "./".
    QTest::newRow("relative model") << "cube.stl"
                                    << ""
                                    << "cube";
    // A last saved name without a folder counts as nothing stored, so the model's own folder is
    // used.
    QTest::newRow("last saved without dir") << "/m/cube.stl"
                                            << "old.gcode"
                                            << "/m/cube";
}

void TestEngineOutput::gcodeName()
{
    QFETCH(QString, model);
    QFETCH(QString, lastSaved);
    QTEST(proposeGcodeName(model, lastSaved), "proposal");
}

ZELT_TEST_GUILESS_MAIN(TestEngineOutput)
#include "tst_engineoutput.moc"
