#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Widget-free pieces of the slicing job: the engine's output chunks, the
// print-time text, the engine's command line and the proposed G-code name.

// What one chunk of the engine's standard error says.
struct EngineChunk
{
    bool hasProgress = false; // first byte was "!" (the value may be out of range)
    int progress = 0; // (second byte - 48) * 10
    QString label; // text for the progress label
    bool reportFound = false; // "Print time:" was in the chunk
    bool reportComplete = false; // ...and a "Filament:" line ending in CR LF followed it
    QString secondsText;
    QString filamentText;
    QString printTimeText; // formatPrintTime(secondsText)
    // g: the wrapper's "Weight:" line after the filament line when it gives
    // one (it knows the filament in force), else 3 g per 1000 mm of filament.
    float weight = 0.0f;
    // A complete report whose seconds are a whole number >= 0 and whose
    // filament length is a finite number >= 0: the only kind worth showing.
    bool reportValid = false;
};

// "%1h:%2m:%3s", each field at least two digits; non-integers give 0.
QString formatPrintTime(const QString &secondsText);

// Parses one chunk as it arrived; bounded work for any input.
EngineChunk parseEngineChunk(const QByteArray &chunk);

// Follows the engine's standard error as lines while it is read in chunks of
// any size: keeps at most `cap` bytes of the line being read, so that an
// endless line costs bounded memory, and picks out the wrapper's own
// messages ("CuraEngine_ZELT.exe: <reason>"), also where one follows a
// progress message on its line.
class EngineLines
{
public:
    explicit EngineLines(int cap = 4096)
        : cap(cap)
    {
    }

    // The chunk as it may be logged: every line cut after `cap` bytes, with
    // a note of how much was left out when the line ends.
    QByteArray feed(const QByteArray &chunk);
    // Ends the last line (at the end of the run).
    QByteArray finish();
    // The last reason the wrapper gave, empty if none.
    QString reason() const { return lastReason; }
    // The wrapper's warnings ("CuraEngine_ZELT.exe warning: <text>"), in order.
    QStringList warnings() const { return warningList; }

private:
    void endLine(QByteArray *log);

    int cap;
    QByteArray line; // the first `cap` bytes of the line being read
    qint64 lineLength = 0; // all of its bytes so far
    QString lastReason;
    QStringList warningList;
};

// The kind of a failure the wrapper names on its standard output
// ("kind: prints-nothing"), or empty.
QString engineFailureKind(const QByteArray &standardOutput);

// Values the job hands to the engine.
struct SliceJob
{
    QString profileName;
    int platformHalfX = 0; // mm
    int platformHalfY = 0; // mm
    float offsetX = 0.0f; // mm
    float offsetY = 0.0f;
    float offsetZ = 0.0f;
    bool raft = false;
    bool support = false;
    int temperature = 0; // degrees C
    int layerThickness = 0; // um
    int infillLineSpacing = 0; // um
    QString gcodePath;
    QString modelPath;
    // Optional, after the 22: a machine size that is none of the named
    // machines (mm, 0 for none) and the engine's thread count (0 for none).
    int machineWidth = 0;
    int machineDepth = 0;
    int machineHeight = 0;
    int engineThreads = 0;
};

// The engine's command line: the 22 fixed arguments, in order, then
// "-s machineWidth=W -s machineDepth=D -s machineHeight=H" and
// "-s engineThreads=N" when given. The wrapper's parseRequest() reads it.
QStringList buildSlicerArguments(const SliceJob &job);

// The G-code name proposed for a model: the model's base name up to its first
// ".", in the folder of the last saved G-code path, or else the model's.
QString proposeGcodeName(const QString &modelFileName, const QString &lastSavedFileName);
