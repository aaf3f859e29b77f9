// zelt-slice: slices STL models from a shell with the application's slicing
// run: the same placement, checks, engine and messages as the window.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTranslator>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "profilevalues.h"
#include "slicebatch.h"
#include "uilanguage.h"
#include "workfolder.h"

namespace {

const char helpText[] = R"(Slices each MODEL.stl into G-code for a ZELT printer with the slicing
engine CuraEngine_ZELT.exe, the way the application's Slice command does.

  zelt-slice [options] MODEL.stl... -o OUT

With one model, OUT is the G-code file (".gcode" is added when it has no
suffix); with several, OUT is a folder that receives MODEL.gcode for each.
An OUT that would replace one of the models, or a G-code file that two
models would share, is refused before anything is sliced. A model file that
ends before its last triangle is refused too.

The model is placed like a freshly opened model in the window: its footprint
centred at --at (default the platform centre) and standing on the platform,
after --rotate and --scale. A model that, with the profile's skirt, brim or
raft, does not fit the machine is refused with the distance to move it, and
G-code that leaves the machine is refused and the earlier file kept.

Layer height and infill spacing default to the profile's own values, as the
slicing dialog offers them.

For each model a line "MODEL -> GCODE: print time, weight, layers" goes to
standard output (or, with --json, one JSON array at the end); progress and
errors go to standard error, one line per failed model. The exit code is 0
only when every model gave sound G-code, 1 when any failed, 2 for a bad
command line.)";

bool fail(const QString &message)
{
    std::fprintf(stderr, "zelt-slice: %s\n", message.toLocal8Bit().constData());
    return false;
}

bool readInt(const QCommandLineParser &p, const QString &name, int low, int high, int *value)
{
    if (!p.isSet(name))
        return true;
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    if (!ok || v < low || v > high)
        return fail(QStringLiteral("--%1 takes a whole number from %2 to %3, not \"%4\"")
                        .arg(name)
                        .arg(low)
                        .arg(high)
                        .arg(p.value(name)));
    *value = v;
    return true;
}

bool readNumbers(const QString &text, int count, QVector<double> *values)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != count)
        return false;
    values->clear();
    for (const QString &part : parts) {
        bool ok = false;
        const double v = part.trimmed().toDouble(&ok);
        if (!ok || !qIsFinite(v))
            return false;
        values->append(v);
    }
    return true;
}

bool readMachine(const QString &text, BatchOptions *o)
{
    o->machineName = text;
    if (text.compare(QLatin1String("T3"), Qt::CaseInsensitive) == 0) {
        o->volume = BuildVolume::forMachine(1);
        return true;
    }
    if (text.compare(QLatin1String("T5"), Qt::CaseInsensitive) == 0) {
        o->volume = BuildVolume::forMachine(2);
        return true;
    }
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("^(\\d{1,4})[xX](\\d{1,4})[xX](\\d{1,4})$"))
              .match(text);
    if (!m.hasMatch())
        return fail(QStringLiteral("--machine takes T3, T5 or WIDTHxDEPTHxHEIGHT in mm, not \"%1\"")
                        .arg(text));
    // As the machine type dialog stores it: an odd width acts as the next even one.
    o->volume = BuildVolume::forMachine(3, m.captured(1).toInt(), m.captured(2).toInt(),
                                        m.captured(3).toInt());
    return true;
}

// A path, a profile in ./profile, or one in the profile folder beside us.
QString findProfile(const QString &name)
{
    if (QFileInfo(name).isFile())
        return name;
    const QString local = QStringLiteral("./profile/") + name;
    if (QFileInfo(local).isFile())
        return local;
    const QString beside
        = QCoreApplication::applicationDirPath() + QStringLiteral("/profile/") + name;
    if (QFileInfo(beside).isFile())
        return beside;
    return QString();
}

bool parse(const QCoreApplication &app, BatchOptions *o)
{
    QCommandLineParser p;
    p.setApplicationDescription(QString::fromUtf8(helpText));
    p.addHelpOption();
    p.addPositionalArgument(QStringLiteral("MODEL.stl"), QStringLiteral("Models to slice."),
                            QStringLiteral("MODEL.stl..."));
    p.addOptions({
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("G-code file (one model) or folder (several)."),
         QStringLiteral("OUT")},
        {QStringLiteral("machine"),
         QStringLiteral("T3 (290x230x200), T5 (180x160x160) or WxDxH in mm. Default T3."),
         QStringLiteral("TYPE")},
        {{QStringLiteral("p"), QStringLiteral("profile")},
         QStringLiteral("Profile name (in ./profile or beside zelt-slice) or path. Default "
                        "\"Normal  Quality\"."),
         QStringLiteral("PROFILE")},
        {QStringLiteral("temperature"),
         QStringLiteral("Print temperature, 180-250 C. Default 210."), QStringLiteral("C")},
        {QStringLiteral("layer-height"),
         QStringLiteral("Layer height, 50-300 um. Default: the profile's."), QStringLiteral("UM")},
        {QStringLiteral("infill-spacing"),
         QStringLiteral("Infill line spacing, 0 (solid) - 10000 um. Default: the profile's."),
         QStringLiteral("UM")},
        {QStringLiteral("raft"), QStringLiteral("Print a raft under the model.")},
        {QStringLiteral("support"), QStringLiteral("Print support.")},
        {QStringLiteral("at"),
         QStringLiteral("Centre of the model's footprint in mm from the platform's front left "
                        "corner. Default the platform centre."),
         QStringLiteral("X,Y")},
        {QStringLiteral("rotate"), QStringLiteral("Rotate by degrees about X, Y and Z first."),
         QStringLiteral("X,Y,Z")},
        {QStringLiteral("scale"), QStringLiteral("Scale by one factor or by X,Y,Z factors."),
         QStringLiteral("S")},
        {{QStringLiteral("j"), QStringLiteral("jobs")},
         QStringLiteral("Slice N models at once. Default 1."),
         QStringLiteral("N")},
        {QStringLiteral("json"), QStringLiteral("Print the summary as JSON on standard output.")},
        {{QStringLiteral("v"), QStringLiteral("verbose")},
         QStringLiteral("Show the engine's log on standard error.")},
        {QStringLiteral("engine"),
         QStringLiteral("The engine to run. Default CuraEngine_ZELT.exe beside zelt-slice, "
                        "else on PATH."),
         QStringLiteral("PATH")},
    });
    if (!p.parse(app.arguments()))
        return fail(p.errorText());
    if (p.isSet(QStringLiteral("help"))) {
        std::printf("%s", p.helpText().toLocal8Bit().constData());
        std::exit(0);
    }

    o->models = p.positionalArguments();
    if (o->models.isEmpty())
        return fail(QStringLiteral("no model given (see --help)"));
    if (!p.isSet(QStringLiteral("output")))
        return fail(QStringLiteral("no output given: -o OUT (see --help)"));
    o->output = p.value(QStringLiteral("output"));
    const bool folder = outputIsFolder(*o);
    QStringList gcodes;
    for (const QString &model : o->models)
        gcodes << gcodePathFor(model, o->output, folder);
    const QString clash = outputClash(o->models, gcodes);
    if (!clash.isEmpty())
        return fail(clash);
    if (folder && !QFileInfo(o->output).isDir() && !QDir().mkpath(o->output))
        return fail(QStringLiteral("cannot make the output folder %1").arg(o->output));

    if (p.isSet(QStringLiteral("machine")) && !readMachine(p.value(QStringLiteral("machine")), o))
        return false;

    const QString profile = p.isSet(QStringLiteral("profile")) ? p.value(QStringLiteral("profile"))
                                                               : QStringLiteral("Normal  Quality");
    o->profilePath = findProfile(profile);
    if (o->profilePath.isEmpty())
        return fail(
            QStringLiteral("no profile \"%1\" (neither a file nor in ./profile)").arg(profile));

    if (!readInt(p, QStringLiteral("temperature"), 180, 250, &o->temperature)
        || !readInt(p, QStringLiteral("layer-height"), 50, 300, &o->layerThickness)
        || !readInt(p, QStringLiteral("infill-spacing"), 0, 10000, &o->infillLineSpacing)
        || !readInt(p, QStringLiteral("jobs"), 1, 64, &o->jobs))
        return false;
    // What the slicing dialog offers for this profile on a fresh start.
    ProfileValues values;
    values.load(o->profilePath);
    if (o->layerThickness < 0)
        o->layerThickness
            = values.layerThicknessUm() > 0 ? qBound(50, values.layerThicknessUm(), 300) : 200;
    if (o->infillLineSpacing < 0)
        o->infillLineSpacing = values.infillLineSpacingUm() >= 0
            ? qBound(0, values.infillLineSpacingUm(), 10000)
            : 2000;
    o->raft = p.isSet(QStringLiteral("raft"));
    o->support = p.isSet(QStringLiteral("support"));

    QVector<double> v;
    if (p.isSet(QStringLiteral("at"))) {
        if (!readNumbers(p.value(QStringLiteral("at")), 2, &v))
            return fail(QStringLiteral("--at takes X,Y in mm, not \"%1\"")
                            .arg(p.value(QStringLiteral("at"))));
        o->atGiven = true;
        o->atX = v[0];
        o->atY = v[1];
    }
    if (p.isSet(QStringLiteral("rotate"))) {
        if (!readNumbers(p.value(QStringLiteral("rotate")), 3, &v))
            return fail(QStringLiteral("--rotate takes X,Y,Z in degrees, not \"%1\"")
                            .arg(p.value(QStringLiteral("rotate"))));
        o->rotate = QVector3D(float(v[0]), float(v[1]), float(v[2]));
    }
    if (p.isSet(QStringLiteral("scale"))) {
        const QString text = p.value(QStringLiteral("scale"));
        if (readNumbers(text, 1, &v))
            o->scale = QVector3D(float(v[0]), float(v[0]), float(v[0]));
        else if (readNumbers(text, 3, &v))
            o->scale = QVector3D(float(v[0]), float(v[1]), float(v[2]));
        else
            return fail(QStringLiteral("--scale takes S or X,Y,Z, not \"%1\"").arg(text));
        if (!(o->scale.x() > 0 && o->scale.y() > 0 && o->scale.z() > 0))
            return fail(QStringLiteral("--scale factors must be above 0"));
    }
    o->json = p.isSet(QStringLiteral("json"));
    o->verbose = p.isSet(QStringLiteral("verbose"));
    if (p.isSet(QStringLiteral("engine"))) {
        o->engine = p.value(QStringLiteral("engine"));
    } else {
        const QString beside
            = QCoreApplication::applicationDirPath() + QStringLiteral("/CuraEngine_ZELT.exe");
        if (QFileInfo(beside).isExecutable())
            o->engine = beside;
    }
    return true;
}

bool verboseLog = false;

void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg && !verboseLog)
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelt-slice"));
    qInstallMessageHandler(quietMessages);

    // The reasons of the slicing core speak the language the window would:
    // Chinese on a Chinese system, English on any other.
    QTranslator translator;
    if (resolveLanguage(LanguageChoice::System) == UiLanguage::English) {
        const QString shippedDir = shippedDataDir(QCoreApplication::applicationDirPath());
        QStringList folders;
        if (!shippedDir.isEmpty())
            folders << shippedDir + QStringLiteral("/translations");
        if (loadTranslation(&translator, UiLanguage::English, folders))
            app.installTranslator(&translator);
    }

    BatchOptions options;
    if (!parse(app, &options))
        return 2;
    verboseLog = options.verbose;

    SliceBatch batch(options);
    QObject::connect(&batch, &SliceBatch::done, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    batch.start();
    app.exec();
    int writeError = batch.summaryWriteError();
    if (options.json) {
        const QByteArray summary = batch.jsonSummary();
        errno = 0;
        if (std::fwrite(summary.constData(), 1, size_t(summary.size()), stdout)
                != size_t(summary.size())
            || std::fflush(stdout) != 0)
            writeError = errno != 0 ? errno : EIO;
    }
    // A summary that did not reach its reader must not pass for success.
    if (writeError == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        writeError = errno != 0 ? errno : EIO;
    if (writeError != 0) {
        fail(QStringLiteral("cannot write the summary to standard output: %1")
                 .arg(QString::fromLocal8Bit(std::strerror(writeError))));
        return 1;
    }
    return batch.exitCode();
}
