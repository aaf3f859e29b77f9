#pragma once

// The zip container of 3MF packages and compressed AMF files, read from
// memory. Its sizes are checked before anything is inflated, so that a small
// file that inflates to gigabytes is refused before memory runs out.

#include <QByteArray>

#include <functional>
#include <vector>

struct ZipEntry
{
    QByteArray name; // as stored
    quint64 compressed = 0;
    quint64 uncompressed = 0;
    quint64 localOffset = 0;
    quint16 method = 0;
};

struct ZipDirectory
{
    enum Failure {
        None,
        Broken, // no readable directory
        TooManyEntries,
        BadMethod, // neither stored nor deflated
        TooLarge, // inflates beyond what a model needs, or at a bomb's ratio
    };
    std::vector<ZipEntry> entries;
    Failure failure = None;
    quint64 detail = 0; // the entry count, or the compression method

    // Inflated size a package may have: model text of a 1 M-triangle model
    // takes some 100 MB.
    static constexpr quint64 kMaxInflated = quint64(2) << 30;
    static constexpr int kMaxEntries = 100000;

    // Reads the central directory of `bytes`.
    static ZipDirectory read(const QByteArray &bytes);
};

// The entry's data inside `bytes`, after its local header; false when that
// lies outside.
bool zipEntryData(const QByteArray &bytes, const ZipEntry &entry, const uchar **data);

// Inflates (or copies) the entry, handing the bytes to `sink` in pieces;
// false when it does not inflate or gives other than it declares.
bool unpackZipEntry(const QByteArray &bytes, const ZipEntry &entry,
                    const std::function<void(const char *, size_t)> &sink);
