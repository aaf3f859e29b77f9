#pragma once

#include <QByteArray>
#include <QString>

// Entry functions shared by the libFuzzer targets and the regression replay
// test, so a saved input is replayed exactly as the fuzzer ran it. Each one
// feeds the bytes through a real parser and returns an empty string when every
// check holds, else what went wrong.
namespace fuzzentries {

// The STL reader through a QBuffer, then a save and reload of the result.
QString stlLoader(const QByteArray &data);
// The frame decoder (whole, split and byte-wise feeds) and the encoder's and a
// peer's framing decoded back.
QString frameDecoder(const QByteArray &data);
// One chunk of the engine's standard error.
QString engineChunk(const QByteArray &data);
// The engine's profile reader and its STL bounds reader on a file.
QString engineFiles(const QByteArray &data);

// The engine's plate manifest: read, and what it accepts written and read
// back the same; each model's settings composed over a plain plate.
QString plateManifest(const QByteArray &data);
// The G-code reader: streamed in pieces and read in small chunks, which
// must agree, and the header figures.
QString gcodeReader(const QByteArray &data);
// The model loader on a file of each format (written with its suffix):
// every object's coordinates finite and in range, every normal a unit
// vector or null, the counts adding up. The fuzzers read in this process,
// so that a fault inside a library is found; the replay reads as the
// program does, through the reader process, so that a fault the library
// keeps must end as a refusal.
QString threeMfLoader(const QByteArray &data);
QString objLoader(const QByteArray &data);
QString plyLoader(const QByteArray &data);
QString offLoader(const QByteArray &data);
QString amfLoader(const QByteArray &data);
QString stepLoader(const QByteArray &data);
// The reply of the reader process, as the caller takes it apart.
QString readerReply(const QByteArray &data);
// Whether the model entries read through the reader process (off by default).
void setIsolated(bool isolated);

// Target names (also the corpus and regression folder names) and lookup.
using Entry = QString (*)(const QByteArray &);
Entry entryByName(const QString &target);
const char *const targetNames[]
    = {"stlloader",   "framedecoder", "enginechunk", "enginefiles", "platemanifest",
       "gcodereader", "threemf",      "obj",         "ply",         "off",
       "amf",         "step",         "readerreply"};

} // namespace fuzzentries
