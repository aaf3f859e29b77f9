#include "slicebatch.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "modelfileio.h"
#include "stlcontainor.h"

namespace {

QString oneLine(const QString &text)
{
    return text.simplified();
}

// Returns the error number of a failed write, 0 when it went out.
int printLine(FILE *to, const QString &text)
{
    errno = 0;
    const bool written
        = std::fprintf(to, "%s\n", text.toLocal8Bit().constData()) >= 0 && std::fflush(to) == 0;
    return written ? 0 : (errno != 0 ? errno : EIO);
}

QJsonArray vector(const QVector3D &v)
{
    return {double(v.x()), double(v.y()), double(v.z())};
}

} // namespace

bool outputIsFolder(const BatchOptions &options)
{
    return options.models.size() > 1 || QFileInfo(options.output).isDir();
}

QString gcodePathFor(const QString &model, const QString &output, bool folder)
{
    if (!folder) {
        if (QFileInfo(output).suffix().isEmpty())
            return output + QStringLiteral(".gcode");
        return output;
    }
    QString name = QFileInfo(model).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return output + QLatin1Char('/') + name + QStringLiteral(".gcode");
}

QString outputClash(const QStringList &models, const QStringList &gcodes)
{
    for (int i = 0; i < gcodes.size(); ++i) {
        // Compared by the file reached, so that another spelling of the
        // path, a link or a hard link is caught too.
        for (int m = 0; m < models.size(); ++m)
            if (isSameFile(gcodes.at(i), models.at(m)))
                return QStringLiteral("the G-code %1 would replace the model %2")
                    .arg(gcodes.at(i), models.at(m));
        const QString absolute = QFileInfo(gcodes.at(i)).absoluteFilePath();
        for (int k = 0; k < i; ++k)
            if (QFileInfo(gcodes.at(k)).absoluteFilePath() == absolute)
                return QStringLiteral("%1 and %2 would both write %3")
                    .arg(models.at(k), models.at(i), gcodes.at(i));
    }
    return QString();
}

SliceBatch::SliceBatch(const BatchOptions &options, QObject *parent)
    : QObject(parent)
    , options(options)
    , terminal(::isatty(STDERR_FILENO) == 1)
{
    const bool folder = outputIsFolder(options);
    for (const QString &model : options.models) {
        BatchItem item;
        item.model = model;
        item.gcode = gcodePathFor(model, options.output, folder);
        items.append(item);
    }
}

SliceBatch::~SliceBatch() = default;

void SliceBatch::start()
{
    if (items.isEmpty()) {
        emit done();
        return;
    }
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

bool SliceBatch::loadModel(const QString &path, StlContainor *mesh, QString *reason) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = QStringLiteral("cannot open model %1: %2").arg(path, file.errorString());
        return false;
    }
    mesh->stream.setDevice(&file);
    mesh->loadStream();
    mesh->stream.setDevice(nullptr);
    if (file.error() != QFileDevice::NoError) {
        *reason = QStringLiteral("cannot read model %1: %2").arg(path, file.errorString());
        return false;
    }
    // Slicing a part of the model would pass for the whole of it.
    if (mesh->truncated()) {
        *reason = QStringLiteral("model %1 is cut short: the file ends after %2 triangles")
                      .arg(path)
                      .arg(mesh->facets.size());
        return false;
    }
    if (mesh->facets.isEmpty()) {
        *reason = QStringLiteral("model %1 holds no triangle: not an STL model").arg(path);
        return false;
    }
    return true;
}

void SliceBatch::startNext()
{
    while (next < items.size()) {
        const int index = next++;
        BatchItem &item = items[index];

        // The same steps as the window: read, rotate, scale, place.
        StlContainor mesh;
        QString reason;
        if (!loadModel(item.model, &mesh, &reason)) {
            item.outcome.status = SliceOutcome::Failed;
            item.outcome.reason = reason;
            report(item);
            ++finished;
            continue;
        }
        if (!options.rotate.isNull())
            mesh.rotate(options.rotate.x(), options.rotate.y(), options.rotate.z());
        if (options.scale != QVector3D(1, 1, 1))
            mesh.scale(options.scale.x(), options.scale.y(), options.scale.z());
        if (options.atGiven)
            mesh.offset = QVector3D(float(options.atX - options.volume.halfX),
                                    float(options.atY - options.volume.halfY), 0.0f);

        SliceRequest request;
        request.profilePath = options.profilePath;
        request.temperature = options.temperature;
        request.layerThickness = options.layerThickness;
        request.infillLineSpacing = options.infillLineSpacing;
        request.raft = options.raft;
        request.support = options.support;
        request.volume = options.volume;
        request.gcodePath = item.gcode;
        request.modelPath = scratch.filePath(QStringLiteral("model-%1.stl").arg(index));
        if (!options.engine.isEmpty())
            request.engine = options.engine;

        auto *run = new SliceRun(SliceRun::OwnSlots, this);
        connect(run, &SliceRun::progress, this,
                [this, index](bool hasProgress, int percent, const QString &label) {
                    if (hasProgress && percent >= 0 && percent <= 100)
                        showProgress(index, percent, label);
                });
        connect(run, &SliceRun::finished, this, [this, index, run] { finishItem(index, run); });
        ++running;
        if (!run->start(mesh, request)) {
            --running;
            item.outcome.status = SliceOutcome::Failed;
            item.outcome.reason = run->refusal();
            report(item);
            ++finished;
            run->deleteLater();
            continue;
        }
        return;
    }
    if (running == 0 && finished == items.size())
        emit done();
}

void SliceBatch::finishItem(int index, SliceRun *run)
{
    BatchItem &item = items[index];
    item.outcome = run->outcome();
    run->deleteLater();
    --running;
    ++finished;
    report(item);
    // Not from inside the run's own notification.
    QMetaObject::invokeMethod(this, &SliceBatch::startNext, Qt::QueuedConnection);
}

void SliceBatch::showProgress(int index, int percent, const QString &label)
{
    BatchItem &item = items[index];
    if (options.json && !terminal)
        return;
    if (percent == item.shownPercent)
        return;
    item.shownPercent = percent;
    const QString name = QFileInfo(item.model).fileName();
    if (terminal) {
        const int filled = percent / 5;
        const QString bar
            = QString(filled, QLatin1Char('#')) + QString(20 - filled, QLatin1Char('.'));
        std::fprintf(stderr, "\r\033[K[%s] %3d%% %s: %s", bar.toLocal8Bit().constData(), percent,
                     name.toLocal8Bit().constData(), label.toLocal8Bit().constData());
        std::fflush(stderr);
    } else {
        printLine(stderr, QStringLiteral("%1: %2% %3").arg(name).arg(percent).arg(label));
    }
}

void SliceBatch::report(const BatchItem &item)
{
    if (terminal)
        std::fprintf(stderr, "\r\033[K");
    const SliceOutcome &o = item.outcome;
    if (!o.succeeded()) {
        printLine(stderr, QStringLiteral("zelt-slice: %1: %2").arg(item.model, oneLine(o.reason)));
        return;
    }
    if (!options.json) {
        const int error = printLine(stdout,
                                    QStringLiteral("%1 -> %2: %3, %4 g, %5 layers")
                                        .arg(item.model, item.gcode, o.printTimeText)
                                        .arg(double(o.weight))
                                        .arg(o.layers));
        if (error != 0 && summaryError == 0)
            summaryError = error;
    }
}

QByteArray SliceBatch::jsonSummary() const
{
    QJsonArray summary;
    for (const BatchItem &item : items) {
        const SliceOutcome &o = item.outcome;
        QJsonObject entry {{QStringLiteral("model"), item.model},
                           {QStringLiteral("gcode"), item.gcode},
                           {QStringLiteral("ok"), o.succeeded()}};
        if (o.succeeded()) {
            entry.insert(QStringLiteral("seconds"), double(o.seconds));
            entry.insert(QStringLiteral("printTime"), o.printTimeText);
            entry.insert(QStringLiteral("weightGrams"), double(o.weight));
            entry.insert(QStringLiteral("filamentMm"), o.filamentMm);
            entry.insert(QStringLiteral("layers"), o.layers);
            entry.insert(QStringLiteral("extentMin"), vector(o.extentMin));
            entry.insert(QStringLiteral("extentMax"), vector(o.extentMax));
        } else {
            entry.insert(QStringLiteral("reason"), oneLine(o.reason));
        }
        summary.append(entry);
    }
    return QJsonDocument(summary).toJson();
}
