#pragma once

// The reader process: files read through an outside library (lib3mf,
// assimp, Open CASCADE) are read by "zelt-modelreader", started per file
// under an address-space limit and a time limit, which sends the objects
// back through a pipe. Whatever the library does with a hostile file (a
// crash, a hang, an allocation without bound) ends that process, and the
// caller gets a message naming what happened instead of losing its state.
//
// The reply is the program's own: a magic word, the result's fields, then
// every object with its facets as they lie in memory and its settings, the
// notes, and an end mark. The
// caller trusts nothing in it: counts, sizes and coordinates are checked as
// if the reply came from the file itself.

#include <QString>

#include "modelloader.h"

class QIODevice;

struct ReaderLimits
{
    qint64 memoryBytes = qint64(4) << 30; // the process's address space
    int seconds = 120; // wall clock, from start to the last byte of the reply
    // Empty: $ZELT_MODELREADER, else "zelt-modelreader" beside this
    // program, else on PATH.
    QString program;
};

// The limits every later read uses (tests narrow them).
ReaderLimits readerLimits();
void setReaderLimits(const ReaderLimits &limits);

// The reader program to start, or empty when there is none.
QString readerProgram();

// Reads `path` in the reader process into `result`; the caller has already
// opened the file and told its format.
void readIsolated(const QString &path, ModelLoadResult *result, const LoadControl &control);

// The reader's side: the reply for `result` onto the file descriptor `fd`.
bool writeReaderReply(int fd, const ModelLoadResult &result);

// Where a reply is read from: read() fills `n` bytes or returns false.
class ReplyInput
{
public:
    virtual ~ReplyInput() = default;
    virtual bool read(char *to, qint64 n) = 0;
};

// Takes a reply apart into `result`. False, with `problem` saying what was
// wrong, when the reply is not whole or not sound; `result` is then empty.
bool readReaderReply(ReplyInput *input, ModelLoadResult *result, QString *problem);

// The exit code of a reader that ran out of memory.
constexpr int kReaderOutOfMemory = 3;
