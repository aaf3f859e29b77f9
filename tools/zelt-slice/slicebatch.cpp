/*
 * Slices model files to G-code through child engine processes, either one job per model or one job
 * for a whole plate. start() settles the profile and fills the job slots. From then on startNext()
 * takes an item, has loadPlate() build its mesh and settings, and hands them to a SliceRun, whose
 * finish leads through finishItem() back to startNext(). The counters next, running and finished,
 * with the list active, tell when the batch is over and done() is due. Results stay in items, from
 * which exitCode() and jsonSummary() read them afterwards. The free functions work out output
 * paths, refuse clashing ones and check models without slicing.
 */
#include "slicebatch.h"

#include "supportbox.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "engineinput.h"
#include "modelfileio.h"
#include "meshformats.h"
#include "modelloader.h"
#include "placement.h"
#include "meshcommands.h"
#include "plate.h"
#include "profilevalues.h"
#include "stlcontainor.h"

namespace {

// Folds line breaks and runs of blanks into single spaces, so that an engine's reason of several
// lines stays one line in the terminal and in the JSON.
QString oneLine(const QString &text)
{
    return text.simplified();
}

// Returns the error number of a failed write, 0 when it went out.
int printLine(FILE *to, const QString &text)
{
    // Cleared first, since a successful call leaves an old errno standing and that would be
    // reported as this write's error.
    errno = 0;
    // Flushed with every line, because a full disk or a closed pipe may show only when the buffer
    // goes out. EIO stands in for a failure that set no errno, so that a failure never returns 0.
    const bool written
        = std::fprintf(to, "%s\n", text.toLocal8Bit().constData()) >= 0 && std::fflush(to) == 0;
    return written ? 0 : (errno != 0 ? errno : EIO);
}

// A number rounded to what it means: `per` steps a unit (10: 0.1 mm,
// 100: 0.01 g). Divided last, so that 0.3 is the double nearest 0.3.
double rounded(double v, double per)
{
    // With per 100, 12.3456 becomes 1234.56, then 1235, then 12.35. Infinity and NaN become 0, as
    // JSON has no way to write them.
    return std::isfinite(v) ? std::round(v * per) / per : 0.0;
}

// Coordinates in millimetres, kept to a tenth.
QJsonArray vector(const QVector3D &v)
{
    return {rounded(double(v.x()), 10), rounded(double(v.y()), 10), rounded(double(v.z()), 10)};
}

// Text with no NUL byte that does not start as an STL text file: not a
// binary STL either, whatever its first 84 bytes would count.
ModelFormat modelFormatOf(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened counts as STL; loadModel() has already dealt with a failure to
    // open before it asks.
    if (!file.open(QIODevice::ReadOnly))
        return ModelFormat::Stl;
    // The guess rests on the first 512 bytes, the file size and the suffix in lower case, so
    // "PART.STL" and "part.stl" are treated alike.
    return guessModelFormat(file.peek(512), file.size(), QFileInfo(path).suffix().toLower());
}

// True only when the first 4096 bytes look like text and do not begin with "solid" after leading
// blanks. An empty or unreadable file gives false, so the caller goes on to its other reasons.
bool plainTextNotStl(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4096);
    if (head.isEmpty() || head.contains('\0') || head.trimmed().startsWith("solid"))
        return false;
    // Compared as uchar, so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and
    // pass for control characters.
    for (const char c : head)
        if (uchar(c) < 0x20 && c != '\n' && c != '\r' && c != '\t')
            return false;
    return true;
}

} // namespace

// A plate gives one G-code file, so its output is never a folder. Several models need a folder
// even if none exists at that path yet; a single model gets one only when the output is an
// existing folder.
bool outputIsFolder(const BatchOptions &options)
{
    if (options.plate)
        return false;
    return options.models.size() > 1 || QFileInfo(options.output).isDir();
}

QString gcodePathFor(const QString &model, const QString &output, bool folder)
{
    if (!folder) {
        // "out/part" becomes "out/part.gcode", while a name with any suffix, such as "part.txt",
        // is used as given.
        if (QFileInfo(output).suffix().isEmpty())
            return output + QStringLiteral(".gcode");
        return output;
    }
    QString name = QFileInfo(model).fileName();
    // Only the last suffix goes: "a.b.stl" gives "a.b.gcode". The test for dot > 0 keeps a name
    // that begins with its only dot from being cut to nothing.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return output + QLatin1Char('/') + name + QStringLiteral(".gcode");
}

// Returns the reason why the outputs must not be written, or an empty string if there is no clash.
// When there are several G-code paths, gcodes and models must run in the same order, because the
// second message names the models by the index of their G-code. A plate passes one path, which is
// still compared with each of its models.
QString outputClash(const QStringList &models, const QStringList &gcodes)
{
    for (int i = 0; i < gcodes.size(); ++i) {
        // Compared by the file reached, so that another spelling of the
        // path, a link or a hard link is caught too.
        for (int m = 0; m < models.size(); ++m)
            if (isSameFile(gcodes.at(i), models.at(m)))
                return QStringLiteral("the G-code %1 would replace the model %2")
                    .arg(gcodes.at(i), models.at(m));
        // Two outputs are compared by absolute path, since neither file need exist yet.
        // "a/part.stl" and "b/part.stl" sent to the folder "out" both give "out/part.gcode" and
        // are caught here.
        const QString absolute = QFileInfo(gcodes.at(i)).absoluteFilePath();
        for (int k = 0; k < i; ++k)
            if (QFileInfo(gcodes.at(k)).absoluteFilePath() == absolute)
                return QStringLiteral("%1 and %2 would both write %3")
                    .arg(models.at(k), models.at(i), gcodes.at(i));
    }
    return QString();
}

// Turns the options into items, one per model or one for the plate. No models means no items, and
// start() then ends at once.
SliceBatch::SliceBatch(const BatchOptions &options, QObject *parent)
    : QObject(parent)
    , options(options)
    , terminal(::isatty(STDERR_FILENO) == 1)
{
    const bool folder = outputIsFolder(options);
    if (options.plate && !options.models.isEmpty()) {
        // The whole plate is one item with one G-code file.
        BatchItem item;
        // The joined names are for messages and the summary only; startNext() takes a plate's
        // paths from options.models.
        item.model = options.models.join(QStringLiteral(", "));
        item.gcode = gcodePathFor(options.models.first(), options.output, false);
        items.append(item);
        return;
    }
    for (const QString &model : options.models) {
        BatchItem item;
        item.model = model;
        item.gcode = gcodePathFor(model, options.output, folder);
        items.append(item);
    }
}

SliceBatch::~SliceBatch() = default;

// Connect to done() before calling this: with no items, or a profile that cannot be written, the
// signal is emitted before start() returns.
void SliceBatch::start()
{
    QString reason;
    if (!writeProfile(&reason)) {
        // Without a profile nothing can be sliced, so each item gets the same failure. Setting
        // next and finished to the end keeps the counters in step with that.
        for (BatchItem &item : items) {
            item.outcome.status = SliceOutcome::Failed;
            item.outcome.reason = reason;
            item.outcome.kind = QStringLiteral("bad-profile");
            report(item);
        }
        finished = items.size();
        next = items.size();
    }
    if (items.isEmpty() || finished == items.size()) {
        emit done();
        return;
    }
    // One call fills one slot: 3 models with 8 jobs make 3 calls. Later items are started as runs
    // finish.
    const int first = qMin(options.jobs, items.size());
    for (int i = 0; i < first; ++i)
        startNext();
}

int SliceBatch::exitCode() const
{
    for (const BatchItem &item : items)
        if (!item.outcome.succeeded())
            return 1;
    return 0;
}

// Prints one report line for each object and returns 1 if any file was unreadable or any mesh is
// not closed. A bad file does not stop the check of the files after it.
int checkModelFiles(const QStringList &models)
{
    int code = 0;
    for (const QString &path : models) {
        ModelLoadResult loaded = loadModelFile(path);
        if (!loaded.ok()) {
            std::fprintf(stderr, "zelt-slice: cannot read model %s: %s\n",
                         path.toLocal8Bit().constData(), loaded.error.toLocal8Bit().constData());
            code = 1;
            continue;
        }
        // Each object as the window holds it: a model of the plate.
        Plate plate;
        for (LoadedObject &object : loaded.objects) {
            // The object's name is added only where it tells objects of one file apart: a lone or
            // nameless object goes by the path.
            const QString name = loaded.objects.size() == 1 || object.name.isEmpty()
                ? path
                : QStringLiteral("%1 (%2)").arg(path, object.name);
            plate.insert({plate.makeModel(PlateMesh::make(std::move(object.facets)), name, path)},
                         {});
        }
        for (const PlacedModel &m : plate.models()) {
            const MeshCheck check = checkModel(plate, m.id());
            std::printf("%s\n", checkReportLine(m.name, check).toLocal8Bit().constData());
            if (!check.closed())
                code = 1;
        }
    }
    std::fflush(stdout);
    return code;
}

// Reads one file into a single mesh, or returns false with the reason. The tests run from the most
// specific cause to the most general, so moving one changes which reason the user sees. A
// cancelled read also sets loadCancelled, by which startNext() tells it from a bad model.
bool SliceBatch::loadModel(const QString &path, StlContainor *mesh, QString *reason) const
{
    LoadControl control;
    control.cancelled = interrupted;
    ModelLoadResult loaded = loadModelFile(path, control);
    if (loaded.failure == ModelLoadResult::Cancelled) {
        loadCancelled = true;
        *reason = loaded.error;
        return false;
    }
    if (loaded.failure == ModelLoadResult::CannotOpen) {
        *reason = QStringLiteral("cannot open model %1: %2").arg(path, loaded.error);
        return false;
    }
    if (loaded.failure == ModelLoadResult::CannotRead) {
        *reason = QStringLiteral("cannot read model %1: %2").arg(path, loaded.error);
        return false;
    }
    // Text read as STL gives garbage or nothing: the plain reason is that
    // it is no STL. Every other format's refusal says its own reason.
    const bool readAsStl = modelFormatOf(path) == ModelFormat::Stl;
    if (readAsStl && (loaded.truncated || !loaded.ok()) && plainTextNotStl(path)) {
        *reason = QStringLiteral("model %1 is not an STL file: it is text that does not begin "
                                 "with \"solid\"")
                      .arg(path);
        return false;
    }
    // Slicing a part of the model would pass for the whole of it.
    if (loaded.truncated && !loaded.ok()) {
        *reason = QStringLiteral("model %1 is cut short: %2").arg(path, loaded.error);
        return false;
    }
    if (loaded.truncated) {
        *reason = QStringLiteral("model %1 is cut short: the file ends after %2 triangles")
                      .arg(path)
                      .arg(loaded.facetsRead);
        return false;
    }
    if (!loaded.ok() && readAsStl) {
        *reason = QStringLiteral("model %1 holds no triangle: not an STL model (%2)")
                      .arg(path, loaded.error);
        return false;
    }
    if (!loaded.ok()) {
        *reason = QStringLiteral("model %1 cannot be read: %2").arg(path, loaded.error);
        return false;
    }
    for (const QString &note : loaded.notes)
        printLine(stderr, QStringLiteral("zelt-slice: %1: note: %2").arg(path, note));
    // The objects keep their places relative to each other.
    for (LoadedObject &object : loaded.objects) {
        // A lone object hands over its facets without a copy and its position is not applied. With
        // several, each position is added to the vertices: objects at x 0 and x 30 stay 30 mm
        // apart in the joined mesh.
        if (loaded.objects.size() == 1) {
            mesh->facets.swap(object.facets);
            break;
        }
        for (Facet f : object.facets) {
            for (QVector3D &v : f.vertices)
                v += object.position;
            mesh->facets.append(f);
        }
    }
    if (loaded.objects.size() > 1)
        mesh->normalize();
    if (options.repair) {
        // The window's Repair, on a plate of this one model.
        Plate plate;
        // The facets are moved out here, so the mesh has none of its own until the baked ones are
        // swapped back in below.
        const PlacedModel model = plate.makeModel(PlateMesh::make(std::move(mesh->facets)),
                                                  QFileInfo(path).fileName(), path);
        plate.insert({model}, {});
        MeshCommandResult repaired = repairModels(plate, {model.id()});
        for (const QString &line : repaired.report)
            std::fprintf(stderr, "zelt-slice: %s\n", line.toLocal8Bit().constData());
        // The repair comes back as an edit that changes the plate only when redo() is run. Without
        // an edit the bake returns the model as it was.
        if (repaired.edit)
            repaired.edit->redo(plate);
        FacetArray baked;
        if (!plate.bake(plate.ids(), &baked)) {
            *reason = QStringLiteral("model %1 is too large to repair").arg(path);
            return false;
        }
        mesh->facets.swap(baked);
        mesh->normalize();
    }
    mesh->updateBounds();
    return true;
}

// Sets the member profilePath, which loadPlate() and the slice requests read, so it must run
// before the first startNext(). With no overrides that is the user's own file; otherwise it is a
// merged copy in the scratch folder, and the user's profile is left unchanged.
bool SliceBatch::writeProfile(QString *reason)
{
    profilePath = options.profilePath;
    if (options.overrides.isEmpty())
        return true;
    // The profile as it is, then the overrides: the last value of a key wins.
    QFile base(options.profilePath);
    QFile merged(scratch.filePath(QStringLiteral("profile")));
    if (!scratch.isValid() || !base.open(QIODevice::ReadOnly)
        || !merged.open(QIODevice::WriteOnly)) {
        *reason = QStringLiteral("cannot lay the -s settings over the profile %1")
                      .arg(options.profilePath);
        return false;
    }
    // The line break before the overrides keeps the first one from being joined to the profile's
    // last line when that has no line end.
    const QByteArray text
        = base.readAll() + "\n" + options.overrides.join(QLatin1Char('\n')).toUtf8() + "\n";
    // The flush is part of the test: buffered text can be accepted by write() and still fail to
    // reach the disk. The engine reads this file by its path, so it has to be complete.
    if (merged.write(text) != text.size() || !merged.flush()) {
        *reason = QStringLiteral("cannot lay the -s settings over the profile %1")
                      .arg(options.profilePath);
        return false;
    }
    profilePath = merged.fileName();
    return true;
}

namespace {

// A plate saved by us with models' own settings or support boxes.
bool savedPlate(const QString &path)
{
    if (!path.endsWith(QLatin1String(".3mf"), Qt::CaseInsensitive))
        return false;
    // Reads the whole file just to look at its settings. If that yields no objects the answer is
    // false, and loadModel() then reads the path again and gives the reason.
    const ModelLoadResult loaded = loadModelFile(path);
    for (const LoadedObject &object : loaded.objects)
        if (!object.settings.isPlain() || !object.settings.kept.isEmpty())
            return true;
    return false;
}

} // namespace

// Builds the plate for one job and turns it into the engine's mesh and per-model settings. The
// order matters: new models are read, turned, scaled, cut and placed first, and only then do saved
// models and support boxes join, so that those steps leave them where they are. On false, reason
// and kind are set for the report.
bool SliceBatch::loadPlate(const QStringList &paths, StlContainor *mesh,
                           QVector<EngineMesh> *meshes, QString *reason, QString *kind) const
{
    *kind = QStringLiteral("bad-model");
    Plate plate;
    plate.setBuildVolume(options.volume);
    // A plate saved by us, with its models' own settings and boxes, is
    // sliced as it was saved; the other models are placed around it.
    QVector<PlacedModel> saved;
    for (int n = 0; n < paths.size(); ++n) {
        const QString &path = paths.at(n);
        // Settings are keyed by the model's place in the list counted from 1, so the first path
        // looks up key 1.
        const SettingPairs own = options.objectSettings.value(n + 1);
        if (savedPlate(path)) {
            ModelLoadResult loaded = loadModelFile(path);
            for (LoadedObject &object : loaded.objects) {
                // Positions in the file count from the plate's corner, those on the plate from its
                // centre. On a plate 200 mm wide halfX is 100, so x 150 becomes 50.
                PlacedModel model = plate.makeModel(
                    PlateMesh::make(std::move(object.facets)), object.name, path,
                    object.position
                        - QVector3D(float(options.volume.halfX), float(options.volume.halfY), 0));
                model.settings = object.settings;
                // Set after the saved settings, so that the user's value wins for the same key.
                // Objects whose role does not print, such as support blockers, are passed over.
                for (const auto &kv : own)
                    if (modelRolePrints(model.settings.role))
                        model.settings.set(kv.first, kv.second);
                saved << model;
            }
            // Saved models wait in their own list and are not in plate yet. The copies option does
            // not multiply them either.
            continue;
        }
        StlContainor one;
        if (!loadModel(path, &one, reason))
            return false;
        // One mesh is shared by all copies; each copy has its own settings and placement.
        const PlateMeshPtr shared = PlateMesh::make(std::move(one.facets));
        QVector<PlacedModel> copies;
        for (int c = 0; c < (options.plate ? options.copies : 1); ++c) {
            copies << plate.makeModel(shared, QFileInfo(path).completeBaseName(), path);
            for (const auto &kv : own)
                copies.last().settings.set(kv.first, kv.second);
        }
        plate.insert(copies, {});
    }
    // The window's placement maths: turned, then scaled, then placed.
    QVector<int> ids = plate.ids();
    if (!options.rotate.isNull())
        plate.setPlacements(
            plate.rotated(ids, options.rotate.x(), options.rotate.y(), options.rotate.z()));
    if (options.scale != QVector3D(1, 1, 1))
        plate.setPlacements(plate.scaled(ids, options.scale));
    ProfileValues profile;
    // Loaded from the merged profile, so that an override of the adhesion settings counts in the
    // margin too.
    profile.load(profilePath);
    const double margin = adhesionMargin(profile, options.raft).mm;
    // Printed one at a time, neighbours keep at least the head's clearance.
    const double apart = options.oneAtATime ? qMax(margin, options.head.clearance + 1) : margin;
    if (options.cutToFit) {
        MeshCommandResult cut = cutToFit(plate, ids, margin);
        for (const QString &line : cut.report)
            std::fprintf(stderr, "zelt-slice: %s\n", line.toLocal8Bit().constData());
        // A warning alone does not stop the job: it is refused only when there is also no edit to
        // apply.
        if (!cut.edit && cut.warning) {
            *kind = QStringLiteral("outside-volume");
            *reason = cut.report.join(QStringLiteral("; "));
            return false;
        }
        if (cut.edit)
            cut.edit->redo(plate);
    }
    // Read again after a possible cut, so that the steps below work on the models the plate holds
    // now.
    ids = plate.ids();
    QVector<QPointF> spots = options.spots;
    if (!options.plate && options.atGiven)
        spots = {QPointF(options.atX, options.atY)};
    if (!spots.isEmpty()) {
        // Each footprint centred where --at puts it, in the order given.
        for (int i = 0; i < ids.size() && i < spots.size(); ++i) {
            const QPointF centre = plate.at(i).footprint().center();
            // Spots count from the plate's corner. With halfX 100, a spot at x 150 is 50 from the
            // centre; a footprint centred on x 10 is then moved by 40.
            const QPointF spot = spots.at(i) - QPointF(options.volume.halfX, options.volume.halfY);
            plate.setPlacements(plate.translated(
                {ids.at(i)},
                QVector3D(float(spot.x() - centre.x()), float(spot.y() - centre.y()), 0.0f)));
        }
    } else if (!saved.isEmpty()) {
        // A second plate holds what is already placed. Each new model is added to it after getting
        // its spot, so that the next one is kept clear of it; only the placement is carried back
        // to the real plate.
        Plate around;
        around.setBuildVolume(options.volume);
        around.insert(saved, {});
        for (int id : ids) {
            const PlacedModel &m = *plate.find(id);
            bool fits = false;
            const QVector3D centre = around.freeSpot(m.footprint().size(), apart, &fits);
            const QPointF now = m.footprint().center();
            PlacedModel placed = m;
            placed.placement.offset
                += QVector3D(float(centre.x() - now.x()), float(centre.y() - now.y()), 0.0f);
            around.insert({placed}, {around.count()});
            plate.setPlacements({placed.placement});
        }
    } else if (options.plate) {
        // Arranged as the window arranges, with the profile's adhesion.
        const Plate::Arrangement arranged = plate.arranged(apart);
        // Refused before any placement is applied: leaving out the models that do not fit would
        // give G-code for part of the plate.
        if (arranged.notFitted > 0) {
            *kind = QStringLiteral("outside-volume");
            *reason = QStringLiteral("%1 of the %2 models do not fit on the %3 x %4 mm plate")
                          .arg(arranged.notFitted)
                          .arg(ids.size())
                          .arg(options.volume.width())
                          .arg(options.volume.depth());
            return false;
        }
        plate.setPlacements(arranged.placements);
    }
    plate.insert(saved, {});
    int boxNumber = 0;
    // Boxes are added last, so that arranging models does not move them. One count runs through
    // both roles, giving for example "blocker 1" and then "enforcer 2".
    for (const BatchOptions::Box &box : options.boxes) {
        const QVector3D size = boundedBoxSize(box.size, options.volume);
        const QVector3D at(box.centre.x() - float(options.volume.halfX),
                           box.centre.y() - float(options.volume.halfY), box.centre.z());
        PlacedModel model = plate.makeModel(PlateMesh::make(supportBoxFacets(size)),
                                            (box.role == ModelRole::SupportBlocker
                                                 ? QStringLiteral("blocker %1")
                                                 : QStringLiteral("enforcer %1"))
                                                .arg(++boxNumber),
                                            QString(), at);
        model.settings.role = box.role;
        plate.insert({model}, {plate.count()});
    }
    // Checked on the finished plate, because support boxes alone would leave it filled but with
    // nothing to print.
    if (printingModels(plate, plate.ids()).isEmpty()) {
        *reason = QStringLiteral("the plate holds no model that prints");
        return false;
    }
    EngineInput input
        = buildEngineInput(plate, plate.ids(), StlContainor::maxFacets(), options.oneAtATime);
    if (input.tooLarge || input.models.isEmpty()) {
        *reason = QStringLiteral("the plate holds too many facets to slice as one model");
        return false;
    }
    input.moveInto(mesh);
    *meshes = std::move(input.meshes);
    return true;
}

// Ends the batch early; a second call does nothing. It blocks while the engines end, for up to
// about ten seconds a run.
void SliceBatch::abort()
{
    if (aborting)
        return;
    // Set before any run is stopped, so that finishItem() neither reports the stopped runs nor
    // starts new ones.
    aborting = true;
    next = items.size();
    // The wrapper ends its engine on SIGTERM; one that does not end soon is killed.
    const QVector<SliceRun *> runs = active;
    for (SliceRun *run : runs) {
        run->terminate();
        if (!run->process()->waitForFinished(5000)) {
            run->cancel();
            run->process()->waitForFinished(5000);
        }
    }
    // Queued, so that done() reaches its receivers from the event loop and not from inside
    // abort().
    QMetaObject::invokeMethod(this, &SliceBatch::done, Qt::QueuedConnection);
}

// Fills one slot. Items that cannot be loaded or started are reported and passed over until a run
// starts or none are left, so one bad model does not cost the batch a slot.
void SliceBatch::startNext()
{
    if (aborting)
        return;
    while (next < items.size()) {
        const int index = next++;
        BatchItem &item = items[index];

        // The same steps as the window: read, rotate, scale, place.
        StlContainor mesh;
        QString reason;
        QString kind = QStringLiteral("bad-model");
        const QStringList paths = options.plate ? options.models : QStringList {item.model};
        QVector<EngineMesh> meshes;
        if (!loadPlate(paths, &mesh, &meshes, &reason, &kind)) {
            // A signal came while the model was read: abort() ends the batch.
            if (loadCancelled)
                return;
            item.outcome.status = SliceOutcome::Failed;
            item.outcome.reason = reason;
            item.outcome.kind = kind;
            report(item);
            ++finished;
            continue;
        }

        SliceRequest request;
        request.profilePath = profilePath;
        request.engineThreads = options.engineThreads;
        request.temperature = options.temperature;
        request.layerThickness = options.layerThickness;
        request.infillLineSpacing = options.infillLineSpacing;
        request.raft = options.raft;
        request.support = options.support;
        request.volume = options.volume;
        request.gcodePath = item.gcode;
        request.meshes = std::move(meshes);
        request.oneAtATime = options.oneAtATime;
        request.headClearance = options.head.clearance;
        request.gantryHeight = options.head.gantryHeight;
        // Named by the item's index, so that runs going on side by side do not write over each
        // other's model.
        request.modelPath = scratch.filePath(QStringLiteral("model-%1.stl").arg(index));
        if (!options.engine.isEmpty())
            request.engine = options.engine;

        auto *run = new SliceRun(SliceRun::OwnSlots, this);
        connect(run, &SliceRun::progress, this,
                [this, index](bool hasProgress, int percent, const QString &label) {
                    // showProgress() draws a bar of 20 places from this number, so values outside
                    // 0 to 100 must not get through.
                    if (hasProgress && percent >= 0 && percent <= 100)
                        showProgress(index, percent, label);
                });
        connect(run, &SliceRun::finished, this, [this, index, run] { finishItem(index, run); });
        // Counted before start(), so that the run is already on the books if it notifies anything
        // from there. A refused run is taken off again below.
        ++running;
        active.append(run);
        if (!run->start(mesh, request)) {
            active.removeOne(run);
            --running;
            item.outcome.status = SliceOutcome::Failed;
            item.outcome.reason = run->refusal();
            item.outcome.kind = run->refusalKind();
            report(item);
            ++finished;
            run->deleteLater();
            continue;
        }
        return;
    }
    // Reached with no items left to start, though other runs may still be going. The call queued
    // by the last of them finds running at 0 and ends the batch.
    if (running == 0 && finished == items.size())
        emit done();
}

// The outcome is copied before the run is released, since the report and the JSON summary read it
// later.
void SliceBatch::finishItem(int index, SliceRun *run)
{
    BatchItem &item = items[index];
    item.outcome = run->outcome();
    active.removeOne(run);
    run->deleteLater();
    --running;
    ++finished;
    if (aborting)
        return;
    report(item);
    // Not from inside the run's own notification.
    QMetaObject::invokeMethod(this, &SliceBatch::startNext, Qt::QueuedConnection);
}

void SliceBatch::showProgress(int index, int percent, const QString &label)
{
    BatchItem &item = items[index];
    // With JSON asked for and stderr not a terminal, progress is left out altogether.
    if (options.json && !terminal)
        return;
    if (percent == item.shownPercent)
        return;
    item.shownPercent = percent;
    const QString name = QFileInfo(item.model).fileName();
    if (terminal) {
        // Each mark stands for 5 percent: 47 gives 9 filled and 11 empty places.
        const int filled = percent / 5;
        const QString bar
            = QString(filled, QLatin1Char('#')) + QString(20 - filled, QLatin1Char('.'));
        // Goes back to the line's start and clears it, so the bar is redrawn in place. Without a
        // terminal, each change of percent gets its own line.
        std::fprintf(stderr, "\r\033[K[%s] %3d%% %s: %s", bar.toLocal8Bit().constData(), percent,
                     name.toLocal8Bit().constData(), label.toLocal8Bit().constData());
        std::fflush(stderr);
    } else {
        printLine(stderr, QStringLiteral("%1: %2% %3").arg(name).arg(percent).arg(label));
    }
}

void SliceBatch::report(const BatchItem &item)
{
    // Clears a bar left on the line, so that the message does not run on behind it.
    if (terminal)
        std::fprintf(stderr, "\r\033[K");
    const SliceOutcome &o = item.outcome;
    for (const QString &warning : o.warnings)
        printLine(stderr, QStringLiteral("zelt-slice: %1: warning: %2").arg(item.model, warning));
    if (!o.succeeded()) {
        printLine(stderr, QStringLiteral("zelt-slice: %1: %2").arg(item.model, oneLine(o.reason)));
        return;
    }
    // Successes go to stdout, warnings and failures to stderr. In JSON mode nothing is printed for
    // a success here, as jsonSummary() carries it.
    if (!options.json) {
        const int error = printLine(stdout,
                                    QStringLiteral("%1 -> %2: %3, %4 g, %5 layers")
                                        .arg(item.model, item.gcode, o.printTimeText)
                                        .arg(rounded(double(o.weight), 100))
                                        .arg(o.layers));
        // The first error is kept; a later one does not replace it.
        if (error != 0 && summaryError == 0)
            summaryError = error;
    }
}

// One entry per item, failed ones included. The measured values are present only when "ok" is
// true, "kind" and "reason" only when it is false.
QByteArray SliceBatch::jsonSummary() const
{
    // What every entry was sliced with.
    const QJsonObject machine {{QStringLiteral("name"), options.machineName},
                               {QStringLiteral("width"), options.volume.width()},
                               {QStringLiteral("depth"), options.volume.depth()},
                               {QStringLiteral("height"), options.volume.height}};
    QJsonObject overrides;
    for (const QString &line : options.overrides) {
        // Split at the first equals sign, so "key = a=b" gives the value "a=b". A repeated key
        // replaces the earlier one, in line with the merged profile.
        const int eq = line.indexOf(QLatin1Char('='));
        overrides.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    QJsonArray summary;
    for (const BatchItem &item : items) {
        const SliceOutcome &o = item.outcome;
        QJsonObject entry {
            {QStringLiteral("model"), item.model},
            {QStringLiteral("models"),
             QJsonArray::fromStringList(options.plate ? options.models : QStringList {item.model})},
            {QStringLiteral("copies"), options.plate ? options.copies : 1},
            {QStringLiteral("gcode"), item.gcode},
            {QStringLiteral("ok"), o.succeeded()},
            {QStringLiteral("machine"), machine},
            {QStringLiteral("profile"), options.profilePath},
            {QStringLiteral("overrides"), overrides},
            {QStringLiteral("warnings"), QJsonArray::fromStringList(o.warnings)}};
        if (o.succeeded()) {
            entry.insert(QStringLiteral("seconds"), double(o.seconds));
            entry.insert(QStringLiteral("printTime"), o.printTimeText);
            entry.insert(QStringLiteral("weightGrams"), rounded(double(o.weight), 100));
            entry.insert(QStringLiteral("filamentMm"), rounded(o.filamentMm, 10));
            entry.insert(QStringLiteral("layers"), o.layers);
            entry.insert(QStringLiteral("extentMin"), vector(o.extentMin));
            entry.insert(QStringLiteral("extentMax"), vector(o.extentMax));
        } else {
            entry.insert(QStringLiteral("kind"),
                         o.kind.isEmpty() ? QStringLiteral("engine-failed") : o.kind);
            entry.insert(QStringLiteral("reason"), oneLine(o.reason));
        }
        summary.append(entry);
    }
    return QJsonDocument(summary).toJson();
}
