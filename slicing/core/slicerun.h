#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector3D>

#include <memory>

#include "buildvolume.h"
#include "engineinput.h"
#include "engineoutput.h"
#include "placement.h"

class StlContainor;
class QTemporaryFile;

// Everything one slicing run needs besides the mesh.
struct SliceRequest
{
    QString profilePath; // given to the engine as it is ("./profile/" + name)
    int temperature = 210; // degrees C
    int layerThickness = 200; // um
    int infillLineSpacing = 2000; // um
    bool raft = false;
    bool support = false;
    BuildVolume volume; // of the selected machine
    QString gcodePath;
    QString modelPath = QStringLiteral("./model/temp.stl"); // the temporary model
    QString engine = QStringLiteral("CuraEngine_ZELT.exe");
    int engineThreads = 0; // worker threads of the engine; 0: as many as it likes
    // The plate's models one by one (EngineInput::meshes); empty when the mesh
    // given to start() is all the engine needs. The mesh then holds the
    // printing models only.
    QVector<EngineMesh> meshes;
    bool oneAtATime = false;
    double headClearance = 30; // mm, for one-at-a-time
    double gantryHeight = 35;
};

// How a run ended.
struct SliceOutcome
{
    enum Status { None, Succeeded, Failed, Canceled };
    Status status = None;
    QString reason; // for a failure or a refusal, in words a user can read
    // Values the slice went on with although the definitions advise
    // against them ("material_flow = 5 (usually 50 to 150)").
    QStringList warnings;
    // A failure's kind for programs: bad-model, bad-profile, outside-volume,
    // prints-nothing, engine-failed or output-refused.
    QString kind;
    // A success only:
    QString printTimeText; // "01h:02m:03s"
    float weight = 0.0f; // g
    qint64 seconds = 0;
    double filamentMm = 0.0;
    int layers = 0;
    QVector3D extentMin; // of the printing moves, mm on the machine
    QVector3D extentMax;
    QString gcodePath;

    bool succeeded() const { return status == Succeeded; }
    // "估计打印耗时：01h:02m:03s，模型重量：12.35 g", and the warnings after
    // it when there are any.
    QString estimateText() const;
};

// One slicing run: checks the request, writes the temporary model, runs the
// engine, follows its progress and report, and judges the G-code it wrote.
// A run ends with finished(); a sound result also with succeeded(). The
// previous G-code file stays as it was unless the run succeeded.
class SliceRun : public QObject
{
    Q_OBJECT

public:
    // OwnSlots: the run follows its process itself. ForwardedSlots: the
    // owner connects process() and calls the three handlers below.
    enum Wiring { OwnSlots, ForwardedSlots };
    explicit SliceRun(Wiring wiring = OwnSlots, QObject *parent = nullptr);
    ~SliceRun() override;

    QProcess *process() { return &engine; }
    bool isRunning() const { return running; }

    // Checks the output path, the placement with the profile's adhesion
    // margin and the mesh, writes the temporary model and starts the
    // engine. False when it did not start: refusal() says why.
    bool start(StlContainor &mesh, const SliceRequest &request);
    QString refusal() const { return refused; }
    QString refusalKind() const { return refusedKind; }
    QStringList arguments() const { return args; }
    void cancel();
    // Asks the engine to end (SIGTERM: the wrapper takes its engine along);
    // the run then ends as canceled, the previous G-code kept.
    void terminate();

    // The engine's notifications.
    void readEngineOutput();
    void engineFinished(int code, QProcess::ExitStatus status);
    void engineError(QProcess::ProcessError error);

    const SliceOutcome &outcome() const { return result; }
    // Bytes of the engine's output kept at most for its last line.
    static constexpr int lineCap = 4096;

signals:
    // hasProgress false: only the stage text changed.
    void progress(bool hasProgress, int percent, const QString &label);
    void finished();
    void succeeded(const QString &gcodePath);

private:
    bool refuse(const QString &reason, const QString &kind);
    // The manifest's path, or empty when it or a mesh could not be written.
    static QString writeModels(const SliceRequest &request);
    void end(SliceOutcome::Status status, const QString &reason);
    bool outputWrittenByThisRun() const;
    void restorePreviousOutput();

    QProcess engine;
    bool running = false;
    bool canceled = false;
    QProcess::ProcessError processError = QProcess::UnknownError;
    bool processFailed = false;
    QString refused;
    QString refusedKind;
    QString failureKind; // as the wrapper named it
    QByteArray outputTail; // the end of the engine's standard output
    QStringList args;
    SliceRequest current;
    EngineLines lines {lineCap};
    EngineChunk report;
    bool reportSeen = false;
    SliceOutcome result;

    // The output file as it was before the run, to tell whether the engine
    // wrote it and to put it back when the result is refused.
    struct FileStamp
    {
        bool exists = false;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modified = 0; // ns
        qint64 changed = 0; // ns
    };
    static FileStamp stamp(const QString &path);
    FileStamp before;
    std::unique_ptr<QTemporaryFile> previous;
};
