#pragma once

// What every benchmark shares: medians and paired ratios, the interleaved
// order of contenders, CPU clocks and the kernel's memory figures.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zeltbench {

// Median of any container of numbers; 0 when empty.
template<typename Numbers> double median(Numbers v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 ? double(v[n / 2]) : (double(v[n / 2 - 1]) + double(v[n / 2])) / 2;
}

inline double minimum(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// Median over repeats of a[i] / b[i]: a busy moment of the machine slows
// both sides of a pair alike.
inline double pairedRatio(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
    return median(r);
}

// The order of n contenders in round `round`: rotated by one per round and
// reversed every other round, so none always runs first or after the same one.
inline std::vector<int> roundOrder(int n, int round)
{
    std::vector<int> order(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i)
        order[size_t(i)] = (i + round) % n;
    if (round % 2)
        std::reverse(order.begin(), order.end());
    return order;
}

// CPU time of this process, its threads included, in ms.
inline double processCpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// CPU time of the children waited for so far, in ms.
inline double childrenCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// A "Key:   123 kB" figure of a /proc file, in kB; -1 when missing.
inline qint64 procKb(const char *path, const char *key)
{
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

inline QString transparentHugePages()
{
    QFile f(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed())
                                       : QStringLiteral("unknown");
}

} // namespace zeltbench
