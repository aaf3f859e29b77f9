#pragma once

// Loading into and saving from a container, and a capture of the debug log,
// shared by the model tests; the STL builders are in support/stlbuilder.h.

#include "stlcontainor.h"
#include "support/stlbuilder.h"

#include <QBuffer>
#include <QByteArray>
#include <QStringList>
#include <QVector3D>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace stltest {

using namespace zelttest;
using Tri = zelttest::Triangle;

// Runs loadStream on `data` through a QBuffer, as the file commands do with a file.
inline int load(StlContainor &c, const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    c.stream.setDevice(&buffer);
    const int n = c.loadStream();
    c.stream.setDevice(nullptr);
    return n;
}

inline QByteArray save(StlContainor &c)
{
    QBuffer buffer;
    const int n = c.saveAsBinStl(&buffer);
    c.stream.setDevice(nullptr);
    return n < 0 ? QByteArray() : buffer.data();
}

struct Extent
{
    QVector3D min, max;
    QVector3D size() const { return max - min; }
};

inline Extent extent(const StlContainor &c)
{
    Extent e;
    if (c.facets.isEmpty())
        return e;
    e.min = e.max = c.facets.first().vertices[0];
    for (const Facet &f : c.facets) {
        for (const QVector3D &v : f.vertices) {
            for (int k = 0; k < 3; ++k) {
                e.min[k] = std::min(e.min[k], v[k]);
                e.max[k] = std::max(e.max[k], v[k]);
            }
        }
    }
    return e;
}

inline bool near(const QVector3D &a, const QVector3D &b, float tol = 1e-4f)
{
    return (a - b).length() <= tol;
}

// Collects the debug lines written while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    bool contains(const QString &text) const
    {
        for (const QString &l : lines())
            if (l.contains(text))
                return true;
        return false;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        lines().append(msg);
    }
    QtMessageHandler m_previous;
};

} // namespace stltest
