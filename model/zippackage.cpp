/*
 * Reads a zip archive held in memory in two steps: the central directory becomes a list of
 * entries, then an entry is located through its local header and copied or inflated into a
 * callback. The directory pass refuses other methods and excessive sizes, and unpacking holds the
 * data to the sizes declared there, so pass it entries from a successful read of the same bytes.
 * Nothing is kept between calls.
 */
#include "zippackage.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace {

// Model text compresses some 5 to 20 times; deflate's own limit is about
// 1000. Beyond this (for parts large enough to matter) the part is no model.
constexpr quint64 kMaxRatio = 256;
constexpr quint64 kRatioFloor = 1 << 20;

// The read helpers check no bounds, so the range has to be tested before each call.
quint16 u16(const uchar *p)
{
    return qFromLittleEndian<quint16>(p);
}
quint32 u32(const uchar *p)
{
    return qFromLittleEndian<quint32>(p);
}
quint64 u64(const uchar *p)
{
    return qFromLittleEndian<quint64>(p);
}

} // namespace

ZipDirectory ZipDirectory::read(const QByteArray &bytes)
{
    ZipDirectory dir;
    // Drops the entries gathered so far, so that a failed directory never offers a partial list.
    auto fail = [&dir](Failure f, quint64 detail = 0) {
        dir.entries.clear();
        dir.failure = f;
        dir.detail = detail;
        return dir;
    };
    const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
    const quint64 n = quint64(bytes.size());
    if (n < 22)
        return fail(Broken);
    qint64 eocd = -1;
    // The end record is 22 bytes plus a comment of up to 65535, so the search runs backward from
    // the last place it can start; without a comment the first try matches.
    const qint64 lowest = std::max<qint64>(0, qint64(n) - 22 - 65535);
    for (qint64 i = qint64(n) - 22; i >= lowest; --i)
        if (u32(d + i) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (eocd < 0)
        return fail(Broken);
    quint64 count = u16(d + eocd + 10);
    quint64 dirOffset = u32(d + eocd + 16);
    if (count == 0xffff || dirOffset == 0xffffffff) {
        // Zip64: the locator sits just before the end record.
        if (eocd < 20 || u32(d + eocd - 20) != 0x07064b50)
            return fail(Broken);
        const quint64 end64 = u64(d + eocd - 20 + 8);
        // Compared with n - 56 because end64 + 56 could wrap for a huge stored offset.
        if (n < 56 || end64 > n - 56 || u32(d + end64) != 0x06064b50)
            return fail(Broken);
        count = u64(d + end64 + 32);
        dirOffset = u64(d + end64 + 48);
    }
    if (count > quint64(kMaxEntries))
        return fail(TooManyEntries, count);

    quint64 p = dirOffset;
    quint64 total = 0;
    for (quint64 i = 0; i < count; ++i) {
        if (p > n || n - p < 46 || u32(d + p) != 0x02014b50)
            return fail(Broken);
        ZipEntry e;
        e.method = u16(d + p + 10);
        e.compressed = u32(d + p + 20);
        e.uncompressed = u32(d + p + 24);
        const quint64 nameLen = u16(d + p + 28), extraLen = u16(d + p + 30),
                      commentLen = u16(d + p + 32);
        e.localOffset = u32(d + p + 42);
        if (n - p - 46 < nameLen + extraLen + commentLen)
            return fail(Broken);
        e.name = QByteArray(reinterpret_cast<const char *>(d + p + 46), int(nameLen));
        // Zip64 sizes: the extra field carries those marked 0xffffffff, in order.
        for (quint64 x = p + 46 + nameLen; x + 4 <= p + 46 + nameLen + extraLen;) {
            const quint16 id = u16(d + x), len = u16(d + x + 2);
            if (x + 4 + len > p + 46 + nameLen + extraLen)
                break;
            if (id == 0x0001) {
                quint64 q = x + 4;
                const quint64 qEnd = q + len;
                // Unmarked fields take no space in the extra field: if only compressed is marked,
                // the first 8 bytes are the compressed size.
                for (quint64 *field : {&e.uncompressed, &e.compressed, &e.localOffset})
                    if (*field == 0xffffffff && q + 8 <= qEnd) {
                        *field = u64(d + q);
                        q += 8;
                    }
            }
            x += 4 + len;
        }
        p += 46 + nameLen + extraLen + commentLen;

        if (e.method != 0 && e.method != 8)
            return fail(BadMethod, e.method);
        total += e.uncompressed;
        // The division drops the fraction: 2097152 bytes from 8192 give 256 and pass, from 8000
        // they give 262 and are refused. max() prevents a division by zero.
        const bool ratioTooHigh = e.uncompressed > kRatioFloor
            && e.uncompressed / std::max<quint64>(e.compressed, 1) > kMaxRatio;
        // The entry is tested by itself too, because a huge zip64 size could wrap the total to a
        // small number.
        if (total > kMaxInflated || e.uncompressed > kMaxInflated || ratioTooHigh)
            return fail(TooLarge);
        dir.entries.push_back(std::move(e));
    }
    return dir;
}

bool zipEntryData(const QByteArray &bytes, const ZipEntry &e, const uchar **data)
{
    const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
    const quint64 n = quint64(bytes.size());
    const quint64 lo = e.localOffset;
    if (lo > n || n - lo < 30 || u32(d + lo) != 0x04034b50)
        return false;
    // Name and extra lengths come from the local header, as they may differ from those in the
    // directory.
    const quint64 start = lo + 30 + u16(d + lo + 26) + u16(d + lo + 28);
    if (start > n || n - start < e.compressed)
        return false;
    *data = d + start;
    return true;
}

bool unpackZipEntry(const QByteArray &bytes, const ZipEntry &e,
                    const std::function<void(const char *, size_t)> &sink)
{
    const uchar *data = nullptr;
    if (!zipEntryData(bytes, e, &data))
        return false;
    if (e.method == 0) {
        if (e.compressed != e.uncompressed)
            return false;
        if (sink)
            sink(reinterpret_cast<const char *>(data), size_t(e.compressed));
        return true;
    }
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Negative window bits select raw deflate, since zip entries carry no zlib header.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    unsigned char out[65536];
    quint64 produced = 0;
    quint64 offset = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.avail_in == 0 && offset < e.compressed) {
            // avail_in is narrower than the 64-bit sizes, so input goes in by chunks of at most 1
            // GiB.
            const quint64 chunk = std::min<quint64>(e.compressed - offset, 1u << 30);
            z.next_in = const_cast<uchar *>(data + offset);
            z.avail_in = uInt(chunk);
            offset += chunk;
        }
        z.next_out = out;
        z.avail_out = sizeof out;
        rc = inflate(&z, Z_NO_FLUSH);
        produced += sizeof out - z.avail_out;
        // Stops before the sink gets the surplus piece. Earlier pieces have been delivered, so on
        // false the caller must discard what it received.
        if (produced > e.uncompressed)
            break;
        if (sink)
            sink(reinterpret_cast<const char *>(out), sizeof out - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && offset >= e.compressed)
            break; // ran out of input before the end of the stream
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && produced == e.uncompressed;
}
