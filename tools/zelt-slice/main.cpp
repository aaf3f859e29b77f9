// zelt-slice: slices STL models from a shell with the application's slicing
// run: the same placement, checks, engine and messages as the window.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTranslator>

#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

#include "definitions.h"
#include "enginejob.h"
#include "modelfilesuffixes.h"
#include "profilevalues.h"
#include "slicebatch.h"
#include "sliceparameters.h"
#include "uilanguage.h"
#include "workfolder.h"

namespace {

// Turns a command line into BatchOptions and runs a SliceBatch with them in the Qt event loop,
// ending with an exit code that scripts can test. parse() checks the options in an order that
// matters, since later checks use what earlier ones stored; its helpers print the reason through
// fail() and return false, which main turns into exit code 2. With --check, parse() returns early
// and main calls checkModelFiles() instead of building a batch. The signal handler shares a pipe
// and a flag with main, so a stop request reaches the batch through the event loop or by polling.
// Once the loop ends, main writes the JSON summary if asked and settles the exit code.
const char helpText[] = R"(Slices each MODEL into G-code for a ZELT printer with the slicing
engine CuraEngine_ZELT.exe, the way the application's Slice command does.

  zelt-slice [options] MODEL... -o OUT

A MODEL is a file of any format the window opens, told by its content
first, then by its suffix:
  %1
The objects of one file are sliced as one model, as they stand relative
to each other.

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
slicing dialog offers them. -s KEY=VALUE sets one setting of the profile
for this run (repeatable); it is checked like a line of the profile. A value
past the engine definitions' limits is refused; one outside their usual
range is sliced with a warning on standard error (and in --json).

With -j N, N models are sliced at once and each engine gets the machine's
cores divided by N (at least one) as threads. SIGINT, SIGTERM and SIGHUP
end every engine, remove the scratch files and leave earlier G-code files
as they were. An output that is not a regular file (a pipe, a device, a
socket) is refused, never replaced.

--check prints one line per model (per object of a file that holds several):
its open edges and holes, non-manifold edges, facets facing against their
neighbours, degenerate facets, shells, and whether it is closed; nothing is
sliced, and the exit code is 1 when a mesh is not closed. --repair repairs
each model before slicing (the window's Repair) and says what it changed on
standard error. --cut-to-fit cuts a model larger than the machine (with the
profile's adhesion margin) into the fewest parts that fit, by planes it
chooses, and slices the parts arranged on one plate into OUT; a model that
cannot be cut to fit, or parts that do not fit on one plate, are refused.

--plate puts every model on one plate, sliced into one G-code file OUT.
On a plate, --object N:KEY=VALUE gives model N (counted on the command
line from 1, every copy and every model of its file) its own setting,
checked like a profile line and against the definitions' limits, the
model named in a refusal. --support-blocker X,Y,Z,W,D,H puts a box where
the engine makes no support (footprint centre X,Y from the front left
corner, bottom Z, sizes W,D,H in mm; a box larger than the machine is cut
to it), --support-enforcer one where it makes support whatever the
overhang; they print nothing themselves, and one that touches no model is
sliced with a warning. --one-at-a-time prints each model to its top before
the next: arranging keeps the print head's clearance between models (T3
30 mm, T5 20 mm), and a plate whose models come closer, or one with a
model taller than the gantry (T3 35 mm, T5 25 mm), is refused naming them.
A plate 3MF saved by ZELT is sliced as saved, with its models' own
settings, support blockers and enforcers; the other models go beside it.

For each model a line "MODEL -> GCODE: print time, weight, layers" goes to
standard output (or, with --json, one JSON array at the end, each entry with
the machine, profile and -s settings used, warnings, and on failure a
"kind": bad-model, bad-profile, outside-volume, prints-nothing,
engine-failed or output-refused); progress, warnings and errors go to
standard error, one line per failed model. The exit code is 0 only when
every model gave sound G-code, 1 when any failed, 2 for a bad command line;
after a signal it is 128 + the signal's number.)";

const char versionText[] = "zelt-slice 2.1";

// Returns false in every case, so that a check can print its reason and give up in one statement:
// return fail(...).
bool fail(const QString &message)
{
    std::fprintf(stderr, "zelt-slice: %s\n", message.toLocal8Bit().constData());
    return false;
}

// An option that was not given counts as success and leaves *value alone, so the caller's default
// survives. parse() depends on this: a layer height or infill spacing that is still negative
// afterwards was not given. Both bounds are allowed values, and *value is written only once the
// number has passed.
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

// Takes exactly count numbers parted by commas, with spaces around them allowed: "10, 20" with
// count 2 gives 10 and 20. An empty part fails, as in "10,,20". A wrong count leaves *values as it
// was, but a bad number further on leaves it partly filled, so use it only after true.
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

// The same WIDTHxDEPTHxHEIGHT form that readMachine() accepts, so the sizes shown in the help can
// be typed back.
QString machineSize(const NamedMachine &m)
{
    return QStringLiteral("%1x%2x%3").arg(m.width).arg(m.depth).arg(m.height);
}

// Tries the named machines first, in any case, then a typed size. For a named one it stores the
// listed spelling and not the typed one: "t5" is kept as "T5", which the case-sensitive comparison
// for the print head in parse() needs.
bool readMachine(const QString &text, BatchOptions *o)
{
    for (const NamedMachine &m : namedMachines) {
        if (text.compare(QLatin1String(m.name), Qt::CaseInsensitive) == 0) {
            o->machineName = QLatin1String(m.name);
            o->volume = BuildVolume::exact(m.width, m.depth, m.height);
            return true;
        }
    }
    // At most five digits for each size keeps toInt() far from overflow; the limit of 10000 is
    // checked below.
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("^(\\d{1,5})[xX](\\d{1,5})[xX](\\d{1,5})$"))
              .match(text);
    // Without a match captured() gives empty strings and toInt() gives 0, so the sizes can be read
    // before hasMatch() is asked.
    const int sizes[3] = {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
    if (!m.hasMatch() || sizes[0] < 1 || sizes[1] < 1 || sizes[2] < 1 || sizes[0] > 10000
        || sizes[1] > 10000 || sizes[2] > 10000)
        return fail(QStringLiteral("--machine takes T3, T5 or WIDTHxDEPTHxHEIGHT in whole mm from "
                                   "1 to 10000, not \"%1\"")
                        .arg(text));
    // Exactly as typed: an odd size keeps its last millimetre.
    o->machineName = text;
    o->volume = BuildVolume::exact(sizes[0], sizes[1], sizes[2]);
    return true;
}

// -s KEY=VALUE: a known setting with a value of its kind, as a profile line.
bool readOverride(const QString &text, const Definitions &definitions, BatchOptions *o)
{
    // Splits at the first "=", so a value may hold further ones: "a=b=c" sets a to "b=c". With no
    // "=" the index is -1 and the test below refuses the text.
    const int eq = text.indexOf(QLatin1Char('='));
    const QString key = text.left(eq).trimmed();
    const QString value = text.mid(eq + 1).trimmed();
    if (eq <= 0 || key.isEmpty())
        return fail(QStringLiteral("-s takes KEY=VALUE, not \"%1\"").arg(text));
    // The setting becomes one line of a profile, and a line break inside the value would start
    // another one.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        return fail(QStringLiteral("-s %1: a value is one line").arg(key));
    const SettingDef *def = definitions.find(key);
    if (!def)
        return fail(QStringLiteral("-s %1: unknown setting \"%2\"").arg(text, key));
    // An empty answer means the value is accepted; otherwise the text says what was expected and
    // goes into the message.
    const QString wanted = Definitions::checkValue(*def, value);
    if (!wanted.isEmpty())
        return fail(QStringLiteral("-s %1: bad value \"%2\" for %3, expected %4")
                        .arg(text, value, key, wanted));
    // Written as a profile line, where "#" and "\" are escaped.
    QString escaped = value;
    // Backslashes must be doubled before "#" is escaped, or the backslash added for "#" would be
    // doubled too. The value a#b\c becomes a\#b\\c.
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("#"), QLatin1String("\\#"));
    o->overrides << key + QStringLiteral(" = ") + escaped;
    return true;
}

// A path, a profile in ./profile, or one in the profile folder beside us.
QString findProfile(const QString &name)
{
    // The name as typed wins, so a file of that name in the current folder is taken before one in
    // either profile folder.
    if (QFileInfo(name).isFile())
        return name;
    const QString local = QStringLiteral("./profile/") + name;
    if (QFileInfo(local).isFile())
        return local;
    const QString beside
        = QCoreApplication::applicationDirPath() + QStringLiteral("/profile/") + name;
    if (QFileInfo(beside).isFile())
        return beside;
    // The empty string tells parse() that nothing was found, and the message is written there.
    return QString();
}

// Fills *o and returns true, or returns false once the reason is printed; *o may then be half
// filled and must not be used. Help and version end the program from in here with exit code 0. The
// models are read first because the object numbers and the output paths depend on them, and the
// plate flag is settled before --copies and --at are judged against it.
bool parse(const QCoreApplication &app, BatchOptions *o)
{
    QCommandLineParser p;
    QStringList formats;
    for (const QString &suffix : modelFileSuffixes())
        formats << suffix.toUpper();
    // arg() fills the %1 in helpText. Another percent sign followed by a digit in that text would
    // be taken for a place marker as well.
    p.setApplicationDescription(
        QString::fromUtf8(helpText).arg(formats.join(QStringLiteral(", "))));
    p.addHelpOption();
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and end."));
    p.addOption(version);
    p.addPositionalArgument(QStringLiteral("MODEL"), QStringLiteral("Models to slice."),
                            QStringLiteral("MODEL..."));
    p.addOptions({
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("G-code file (one model) or folder (several)."),
         QStringLiteral("OUT")},
        {QStringLiteral("machine"),
         QStringLiteral("T3 (%1), T5 (%2) or WxDxH in whole mm. Default T3.")
             .arg(machineSize(namedMachines[0]), machineSize(namedMachines[1])),
         QStringLiteral("TYPE")},
        {QStringLiteral("s"),
         QStringLiteral("Set one profile setting for this run, KEY=VALUE (repeatable)."),
         QStringLiteral("KEY=VALUE")},
        {{QStringLiteral("p"), QStringLiteral("profile")},
         QStringLiteral("Profile name (in ./profile or beside zelt-slice) or path. Default "
                        "\"Normal  Quality\"."),
         QStringLiteral("PROFILE")},
        {QStringLiteral("temperature"),
         QStringLiteral("Print temperature, %1-%2 C. Default %3.")
             .arg(SliceParameters::temperature.minimum)
             .arg(SliceParameters::temperature.maximum)
             .arg(SliceParameters::temperature.fallback),
         QStringLiteral("C")},
        {QStringLiteral("layer-height"),
         QStringLiteral("Layer height, %1-%2 um. Default: the profile's.")
             .arg(SliceParameters::layerThickness.minimum)
             .arg(SliceParameters::layerThickness.maximum),
         QStringLiteral("UM")},
        {QStringLiteral("infill-spacing"),
         QStringLiteral("Infill line spacing, %1 (solid) - %2 um. Default: the profile's.")
             .arg(SliceParameters::infillLineSpacing.minimum)
             .arg(SliceParameters::infillLineSpacing.maximum),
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
        {QStringLiteral("plate"),
         QStringLiteral("Slice all models on one plate into one G-code file OUT, arranged "
                        "unless --at is given once for each model.")},
        {QStringLiteral("copies"), QStringLiteral("With --plate: each model N times. Default 1."),
         QStringLiteral("N")},
        {QStringLiteral("check"),
         QStringLiteral("Check each model's mesh (open edges, holes, non-manifold edges, "
                        "flipped and degenerate facets, shells), print the report and slice "
                        "nothing; exit 1 when a mesh is not closed.")},
        {QStringLiteral("repair"),
         QStringLiteral("Repair each model first: weld near corners, remove degenerate facets, "
                        "turn facets outward, fill holes.")},
        {QStringLiteral("cut-to-fit"),
         QStringLiteral("Cut a model larger than the machine into the fewest parts that fit "
                        "and slice the parts as one plate into OUT.")},
        {QStringLiteral("object"),
         QStringLiteral("Give model N (counted on the command line from 1) its own setting "
                        "KEY=VALUE (repeatable). Implies --plate."),
         QStringLiteral("N:KEY=VALUE")},
        {QStringLiteral("support-blocker"),
         QStringLiteral("A box where no support goes: footprint centre X,Y from the front left "
                        "corner, bottom Z, width W, depth D, height H in mm (repeatable). "
                        "Implies --plate."),
         QStringLiteral("X,Y,Z,W,D,H")},
        {QStringLiteral("support-enforcer"),
         QStringLiteral("A box where support goes whatever the overhang, given like "
                        "--support-blocker (repeatable). Implies --plate."),
         QStringLiteral("X,Y,Z,W,D,H")},
        {QStringLiteral("one-at-a-time"),
         QStringLiteral("Print the models each to its top before the next. Implies --plate.")},
        {{QStringLiteral("j"), QStringLiteral("jobs")},
         QStringLiteral("Slice N models at once, each engine with cores / N threads. Default 1."),
         QStringLiteral("N")},
        {QStringLiteral("json"), QStringLiteral("Print the summary as JSON on standard output.")},
        {{QStringLiteral("v"), QStringLiteral("verbose")},
         QStringLiteral("Show the engine's log on standard error.")},
        {QStringLiteral("engine"),
         QStringLiteral("The engine to run. Default CuraEngine_ZELT.exe beside zelt-slice, "
                        "else on PATH."),
         QStringLiteral("PATH")},
    });
    // parse() is used and not process(), which would print errors in its own form and end the
    // program itself. The price is that help and version have to be handled by hand below.
    if (!p.parse(app.arguments()))
        return fail(p.errorText());
    // Asked before the models are counted, so that --help and --version work alone.
    if (p.isSet(QStringLiteral("help"))) {
        std::printf("%s", p.helpText().toLocal8Bit().constData());
        std::exit(0);
    }
    if (p.isSet(version)) {
        std::printf("%s\n", versionText);
        std::exit(0);
    }

    o->models = p.positionalArguments();
    if (o->models.isEmpty())
        return fail(QStringLiteral("no model given (see --help)"));
    o->check = p.isSet(QStringLiteral("check"));
    // Leaves before the output, machine and profile are looked at: checking meshes needs none of
    // them, and o keeps its defaults there.
    if (o->check)
        return true;
    o->repair = p.isSet(QStringLiteral("repair"));
    o->cutToFit = p.isSet(QStringLiteral("cut-to-fit"));
    if (o->cutToFit && p.isSet(QStringLiteral("at")))
        return fail(QStringLiteral("--cut-to-fit places the parts itself: leave out --at"));
    if (!p.isSet(QStringLiteral("output")))
        return fail(QStringLiteral("no output given: -o OUT (see --help)"));
    o->output = p.value(QStringLiteral("output"));
    o->oneAtATime = p.isSet(QStringLiteral("one-at-a-time"));
    // The parts of a model cut to fit are one plate; so are models that differ.
    o->plate = p.isSet(QStringLiteral("plate")) || o->cutToFit || p.isSet(QStringLiteral("object"))
        || p.isSet(QStringLiteral("support-blocker")) || p.isSet(QStringLiteral("support-enforcer"))
        || o->oneAtATime;
    // Takes the text apart first and judges it afterwards. In "2:wall=3" the colon is at 1 and the
    // "=" at 6, so the number is 2, the key the four characters between them, "wall", and the
    // value "3".
    for (const QString &text : p.values(QStringLiteral("object"))) {
        const int colon = text.indexOf(QLatin1Char(':'));
        // The search starts behind the colon, so an "=" in front of it is not mistaken for the one
        // that ends the key.
        const int eq = text.indexOf(QLatin1Char('='), colon + 1);
        bool ok = false;
        const int n = text.left(colon).toInt(&ok);
        const QString key = text.mid(colon + 1, eq - colon - 1).trimmed();
        const QString value = text.mid(eq + 1).trimmed();
        if (colon <= 0 || eq < 0 || !ok || key.isEmpty() || value.contains(QLatin1Char('\n')))
            return fail(QStringLiteral("--object takes N:KEY=VALUE, not \"%1\"").arg(text));
        // Models are counted from 1 in the order of the command line, so the highest number
        // allowed equals the count.
        if (n < 1 || n > o->models.size())
            return fail(QStringLiteral("--object %1: there is no model %2 (%3 given)")
                            .arg(text)
                            .arg(n)
                            .arg(o->models.size()));
        // Settings for the same model gather under its number, in the order given.
        SettingPairs &own = o->objectSettings[n];
        own.append({key, value});
    }
    const struct
    {
        const char *option;
        ModelRole role;
    } boxOptions[] = {{"support-blocker", ModelRole::SupportBlocker},
                      {"support-enforcer", ModelRole::SupportEnforcer}};
    // Both box options have the same form and differ in the role alone, so one loop reads them.
    for (const auto &kind : boxOptions) {
        const QString option = QLatin1String(kind.option);
        for (const QString &text : p.values(option)) {
            QVector<double> b;
            if (!readNumbers(text, 6, &b))
                return fail(
                    QStringLiteral("--%1 takes X,Y,Z,W,D,H in mm, not \"%2\"").arg(option, text));
            // Just the three sizes have to be positive; the position may be zero or negative.
            if (!(b[3] > 0 && b[4] > 0 && b[5] > 0))
                return fail(
                    QStringLiteral("--%1 %2: the box's sizes must be above 0").arg(option, text));
            // The first three numbers are the position and the last three the size, in the order
            // of the option's help.
            o->boxes.append({kind.role, QVector3D(float(b[0]), float(b[1]), float(b[2])),
                             QVector3D(float(b[3]), float(b[4]), float(b[5]))});
        }
    }
    if (!readInt(p, QStringLiteral("copies"), 1, 1000, &o->copies))
        return false;
    // o->plate is already final here, so options that imply a plate, such as --object, allow
    // --copies too.
    if (p.isSet(QStringLiteral("copies")) && !o->plate)
        return fail(QStringLiteral("--copies needs --plate"));
    // Reads the options gathered so far, so it has to come after the models, the output and the
    // plate flag are set.
    const bool folder = outputIsFolder(*o);
    QStringList gcodes;
    // A plate gives one G-code file, named through the first model; otherwise each model gets its
    // own path. Three models on a plate make a list of one, without a plate a list of three.
    for (const QString &model : o->models)
        if (!o->plate || gcodes.isEmpty())
            gcodes << gcodePathFor(model, o->output, folder);
    // Clashes are looked for before the output folder is made, so a command refused for one leaves
    // no new folder behind.
    const QString clash = outputClash(o->models, gcodes);
    if (!clash.isEmpty())
        return fail(clash);
    if (folder && !QFileInfo(o->output).isDir() && !QDir().mkpath(o->output))
        return fail(QStringLiteral("cannot make the output folder %1").arg(o->output));

    if (p.isSet(QStringLiteral("machine")) && !readMachine(p.value(QStringLiteral("machine")), o))
        return false;
    // Any machine other than the T5 gets the first print head, and that includes sizes typed as
    // WIDTHxDEPTHxHEIGHT.
    o->head = PrintHead::forMachine(o->machineName == QLatin1String("T5") ? 2 : 1);

    // The two spaces in the default name belong to it: it is looked up as a file name, letter for
    // letter.
    const QString profile = p.isSet(QStringLiteral("profile")) ? p.value(QStringLiteral("profile"))
                                                               : QStringLiteral("Normal  Quality");
    o->profilePath = findProfile(profile);
    if (o->profilePath.isEmpty())
        return fail(
            QStringLiteral("no profile \"%1\" (neither a file nor in ./profile)").arg(profile));

    using namespace SliceParameters;
    // The first bad option ends the chain, so one message is printed and not one for each. The
    // lower bound of 1 for --jobs also keeps a typed 0 out of the division below.
    if (!readInt(p, QStringLiteral("temperature"), temperature.minimum, temperature.maximum,
                 &o->temperature)
        || !readInt(p, QStringLiteral("layer-height"), layerThickness.minimum,
                    layerThickness.maximum, &o->layerThickness)
        || !readInt(p, QStringLiteral("infill-spacing"), infillLineSpacing.minimum,
                    infillLineSpacing.maximum, &o->infillLineSpacing)
        || !readInt(p, QStringLiteral("jobs"), 1, 64, &o->jobs))
        return false;
    // N engines at once share the cores instead of each asking for all.
    o->engineThreads = qMax(1, QThread::idealThreadCount() / o->jobs);

    // The definitions are loaded only when there is an -s to check, so a plain run does not wait
    // for them.
    if (p.isSet(QStringLiteral("s"))) {
        Definitions definitions;
        QString error;
        if (!definitions.load(definitionsFolder(), definitionsCacheFolder(), &error))
            return fail(QStringLiteral("cannot check -s settings: %1").arg(error));
        for (const QString &text : p.values(QStringLiteral("s")))
            if (!readOverride(text, definitions, o))
                return false;
    }
    // What the slicing dialog offers for this profile on a fresh start.
    ProfileValues values;
    // Has to follow findProfile(): the values below come from the profile that was chosen.
    values.load(o->profilePath);
    // Still negative means that --layer-height was not given. The profile's own value is then
    // drawn into the allowed range, and the fallback is used when the profile yields nothing above
    // 0.
    if (o->layerThickness < 0)
        o->layerThickness = values.layerThicknessUm() > 0
            ? qBound(layerThickness.minimum, values.layerThicknessUm(), layerThickness.maximum)
            : layerThickness.fallback;
    if (o->infillLineSpacing < 0) {
        const int spacing = profileInfillSpacingUm(o->profilePath);
        // Unlike the layer height, a spacing of 0 counts as an answer and is bounded like any
        // other; a negative one alone leads to the fallback.
        o->infillLineSpacing = spacing >= 0
            ? qBound(infillLineSpacing.minimum, spacing, infillLineSpacing.maximum)
            : infillLineSpacing.fallback;
    }
    o->raft = p.isSet(QStringLiteral("raft"));
    o->support = p.isSet(QStringLiteral("support"));

    QVector<double> v;
    // Every --at is added to spots, while atX and atY keep the last one. A plate needs the whole
    // list, and without a plate the last pair is what remains.
    for (const QString &at : p.values(QStringLiteral("at"))) {
        if (!readNumbers(at, 2, &v))
            return fail(QStringLiteral("--at takes X,Y in mm, not \"%1\"").arg(at));
        o->atGiven = true;
        o->atX = v[0];
        o->atY = v[1];
        o->spots << QPointF(v[0], v[1]);
    }
    // Copies count as models of their own: two models with --copies 3 need six --at options, or
    // none at all.
    if (o->plate && o->atGiven && o->spots.size() != o->models.size() * o->copies)
        return fail(QStringLiteral("with --plate, --at is given once for each model (%1), or "
                                   "not at all to arrange them")
                        .arg(o->models.size() * o->copies));
    // Without a plate the list has no use, and the position is carried by atX and atY.
    if (!o->plate)
        o->spots.clear();
    if (p.isSet(QStringLiteral("rotate"))) {
        if (!readNumbers(p.value(QStringLiteral("rotate")), 3, &v))
            return fail(QStringLiteral("--rotate takes X,Y,Z in degrees, not \"%1\"")
                            .arg(p.value(QStringLiteral("rotate"))));
        o->rotate = QVector3D(float(v[0]), float(v[1]), float(v[2]));
    }
    if (p.isSet(QStringLiteral("scale"))) {
        const QString text = p.value(QStringLiteral("scale"));
        // readNumbers() refuses a wrong count, so one number is tried first and then three: "2"
        // gives 2 for all axes, "1,1,2" stretches Z alone, and two numbers end in the message.
        if (readNumbers(text, 1, &v))
            o->scale = QVector3D(float(v[0]), float(v[0]), float(v[0]));
        else if (readNumbers(text, 3, &v))
            o->scale = QVector3D(float(v[0]), float(v[1]), float(v[2]));
        else
            return fail(QStringLiteral("--scale takes S or X,Y,Z, not \"%1\"").arg(text));
        // Tested after the conversion to float, so a factor too small for a float, which has
        // become 0, is refused as well.
        if (!(o->scale.x() > 0 && o->scale.y() > 0 && o->scale.z() > 0))
            return fail(QStringLiteral("--scale factors must be above 0"));
    }
    o->json = p.isSet(QStringLiteral("json"));
    o->verbose = p.isSet(QStringLiteral("verbose"));
    // A path given here is taken as typed. Otherwise the engine beside the program is used if it
    // can be run, and if not, o->engine keeps its default.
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

// Set by main once the options are read, so debug messages sent while parsing are dropped even
// with --verbose.
bool verboseLog = false;

// The signal handler only writes the signal's number into this pipe; the
// event loop reads it and ends the batch in order.
int signalPipe[2] = {-1, -1};
// Also set by the handler, for a model read that cannot wait for the loop.
volatile sig_atomic_t stopRequested = 0;

// May interrupt the program anywhere, so it does no more than set the flag and write one byte,
// both of which POSIX allows in a handler. errno is put back because write() may change it under
// the code that was interrupted.
void onStopSignal(int sig)
{
    const int saved = errno;
    stopRequested = 1;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // A failed write has nothing to add: the pipe does not block, so a full one fails at once, but
    // then earlier bytes are already waiting and the flag is set. The empty body uses the result,
    // which compilers may otherwise warn about.
    if (::write(signalPipe[1], &byte, 1) < 0) { }
    errno = saved;
}

// Everything goes to standard error, because standard output is kept for the summary that other
// programs read.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg && !verboseLog)
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before parse(), which asks it for the arguments and for the folder the program
    // lies in.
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
        // When no translation is found the run goes on with the messages as they stand in the
        // source. The translator is a local of main, so it lives as long as the messages need it.
        if (loadTranslation(&translator, UiLanguage::English, folders))
            app.installTranslator(&translator);
    }

    BatchOptions options;
    if (!parse(app, &options))
        return 2;
    verboseLog = options.verbose;
    // Ends here with the exit code of the check, before a batch is made or a signal handler
    // installed.
    if (options.check)
        return checkModelFiles(options.models);

    SliceBatch batch(options);
    // Lets the batch ask for a stop while it is busy and the event loop cannot deliver the byte
    // from the pipe.
    batch.interrupted = [] { return stopRequested != 0; };
    // The queued connection matters when done is sent from within start(): a direct quit() would
    // then come before exec() and be lost, and the program would wait for ever.
    QObject::connect(&batch, &SliceBatch::done, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

    // SIGINT, SIGTERM, SIGHUP: every engine ends, earlier outputs stay, and
    // the scratch folder goes with the batch as main returns 128 + signal.
    int stopSignal = 0;
    std::unique_ptr<QSocketNotifier> signalNotifier;
    // O_NONBLOCK keeps the handler from hanging on a full pipe, and O_CLOEXEC closes both ends in
    // programs started from here, such as the engines. If the pipe cannot be made, no handler is
    // installed and the signals keep the action they had.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &batch, [&] {
            unsigned char byte = 0;
            // The first signal counts and fixes the exit code; later ones are read from the pipe
            // and dropped, so abort() is called once.
            if (::read(signalPipe[0], &byte, 1) == 1 && stopSignal == 0) {
                stopSignal = byte;
                batch.abort();
            }
        });
        struct sigaction action = {};
        // The handlers go in last, when the pipe and its notifier are ready to take what they
        // write.
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // System calls that the signal interrupts are resumed where the system allows it, instead
        // of failing with EINTR in code that does not expect it.
        action.sa_flags = SA_RESTART;
        for (const int sig : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(sig, &action, nullptr);
    }
    batch.start();
    app.exec();
    // SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143. Returning here also means that no
    // JSON is written after a signal.
    if (stopSignal != 0)
        return 128 + stopSignal;
    // Starts from any error the batch met while writing its own summary, so that one is not
    // forgotten when the writes below go well.
    int writeError = batch.summaryWriteError();
    if (options.json) {
        const QByteArray summary = batch.jsonSummary();
        // Cleared so that a value found afterwards comes from this write. If the write fails
        // without setting errno, EIO stands in, since 0 would read as success.
        errno = 0;
        // The flush is part of the test: standard output is buffered, so a full disk or a closed
        // pipe may show only then.
        if (std::fwrite(summary.constData(), 1, size_t(summary.size()), stdout)
                != size_t(summary.size())
            || std::fflush(stdout) != 0)
            writeError = errno != 0 ? errno : EIO;
    }
    // A summary that did not reach its reader must not pass for success.
    if (writeError == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        writeError = errno != 0 ? errno : EIO;
    if (writeError != 0) {
        // Called for its message alone; the result is dropped, and the exit code is 1 even when
        // every model was sliced.
        fail(QStringLiteral("cannot write the summary to standard output: %1")
                 .arg(QString::fromLocal8Bit(std::strerror(writeError))));
        return 1;
    }
    return batch.exitCode();
}
