#pragma once

#include <QVector3D>
#include <QVector>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <initializer_list>

// One triangle as stored in a binary STL record (without the packing).
struct Facet
{
    QVector3D normal;
    QVector3D vertices[3];
    qint16 attribute = 0;
};

// Unit vector of (a - b) x (b - c), worked out in double; null for a
// triangle without area. The normal every facet of the program gets.
inline QVector3D cornerNormal(const QVector3D &a, const QVector3D &b, const QVector3D &c)
{
    const double ux = double(a.x()) - b.x(), uy = double(a.y()) - b.y(), uz = double(a.z()) - b.z();
    const double vx = double(b.x()) - c.x(), vy = double(b.y()) - c.y(), vz = double(b.z()) - c.z();
    const double nx = uy * vz - uz * vy;
    const double ny = uz * vx - ux * vz;
    const double nz = ux * vy - uy * vx;
    const double len2 = nx * nx + ny * ny + nz * nz;
    if (len2 <= 1e-12)
        return QVector3D();
    const double inv = 1.0 / std::sqrt(len2);
    return QVector3D(float(nx * inv), float(ny * inv), float(nz * inv));
}

// The growable facet array of a mesh: the interface of QVector<Facet> that the
// program uses, without its 2 GiB limit. Copies share the facets (implicit
// sharing, as in QVector): a copy costs a counter, and the first write
// through a non-const accessor of a shared array copies it (detaches). Read
// through const references (std::as_const, constData()) where an array may
// be shared, so that nothing is copied by accident.
//
// Large arrays live in their own anonymous mapping, aligned to 2 MiB and
// marked for transparent huge pages: a fresh 50 MB array on 4 KiB pages costs
// some 13,000 page faults, which take far longer than the load itself. Growth
// moves the pages (mremap) instead of copying them, so the resident size
// never holds two copies. Where the kernel offers no huge pages the same
// mapping simply uses small ones.
class FacetArray
{
public:
    FacetArray() = default;
    FacetArray(std::initializer_list<Facet> list);
    FacetArray(const QVector<Facet> &vector); // NOLINT: kept implicit like the QVector it replaces
    FacetArray(const FacetArray &other);
    FacetArray(FacetArray &&other) noexcept;
    FacetArray &operator=(const FacetArray &other);
    FacetArray &operator=(FacetArray &&other) noexcept;
    ~FacetArray();

    // A copy for code that wants a QVector; limited to what a QVector holds.
    operator QVector<Facet>() const; // NOLINT
    QVector<Facet> toVector() const;

    int size() const { return m_size; }
    int count() const { return m_size; }
    int length() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    int capacity() const { return m_capacity; }

    Facet *data()
    {
        detach();
        return m_data;
    }
    const Facet *data() const { return m_data; }
    const Facet *constData() const { return m_data; }

    Facet &operator[](int i)
    {
        detach();
        return m_data[i];
    }
    const Facet &operator[](int i) const { return m_data[i]; }
    const Facet &at(int i) const { return m_data[i]; }
    Facet &first()
    {
        detach();
        return m_data[0];
    }
    const Facet &first() const { return m_data[0]; }
    const Facet &constFirst() const { return m_data[0]; }
    Facet &last()
    {
        detach();
        return m_data[m_size - 1];
    }
    const Facet &last() const { return m_data[m_size - 1]; }
    const Facet &constLast() const { return m_data[m_size - 1]; }

    Facet *begin()
    {
        detach();
        return m_data;
    }
    Facet *end()
    {
        detach();
        return m_data + m_size;
    }
    const Facet *begin() const { return m_data; }
    const Facet *end() const { return m_data + m_size; }
    const Facet *cbegin() const { return m_data; }
    const Facet *cend() const { return m_data + m_size; }
    const Facet *constBegin() const { return m_data; }
    const Facet *constEnd() const { return m_data + m_size; }

    // Throw std::bad_alloc when the memory cannot be had; the array is then
    // unchanged.
    void append(const Facet &facet)
    {
        if (m_size == m_capacity || isShared())
            grow();
        m_data[m_size++] = facet;
    }
    void push_back(const Facet &facet) { append(facet); }
    FacetArray &operator<<(const Facet &facet)
    {
        append(facet);
        return *this;
    }
    FacetArray &operator+=(const Facet &facet)
    {
        append(facet);
        return *this;
    }
    void append(const FacetArray &other);
    FacetArray &operator+=(const FacetArray &other)
    {
        append(other);
        return *this;
    }
    void reserve(int n);
    void resize(int n); // new facets are all zeros
    void removeLast()
    {
        detach();
        --m_size;
        bump();
    }
    // Empties the array and gives its memory back.
    void clear();
    // Gives back the memory beyond what is held (mapped arrays keep their
    // last, partly used huge page).
    void squeeze();
    void swap(FacetArray &other) noexcept;

    bool operator==(const FacetArray &other) const;
    bool operator!=(const FacetArray &other) const { return !(*this == other); }

    // Bytes taken by the array's memory (the whole capacity), shared or not.
    std::size_t allocatedBytes() const { return m_bytes; }
    // How many arrays hold these facets (0 for an array without memory).
    int owners() const;
    bool isShared() const { return owners() > 1; }
    bool sharesWith(const FacetArray &other) const { return m_data && m_data == other.m_data; }
    // Gives this array facets of its own (a copy where they are shared).
    void detach()
    {
        if (isShared())
            unshare();
    }
    // Changes whenever the array gets new memory, a new size, or another
    // array's contents (assignment, swap); writes to single facets leave it,
    // also the first one that gives a shared array its own copy. A copy has
    // the revision of what it copies.
    quint64 revision() const { return m_revision; }

    // Whether large arrays are put on huge pages; on by default. Tests turn
    // it off to check the plain path; takes effect for arrays allocated later.
    static void setHugePagesEnabled(bool on);
    static bool hugePagesEnabled();
    // The machine's huge-page state, as the kernel reports it
    // (for example "always [madvise] never"), or empty when unknown.
    static QByteArray hugePageState();

private:
    void grow();
    void reallocate(std::size_t facets);
    void bump();
    void unshare();
    void release();

    // Shared by every array holding m_data; null without memory.
    std::atomic<int> *m_owners = nullptr;
    Facet *m_data = nullptr;
    int m_size = 0;
    int m_capacity = 0;
    std::size_t m_bytes = 0; // allocated bytes (mapping length when mapped)
    bool m_mapped = false;
    quint64 m_revision = 0;
};

inline void swap(FacetArray &a, FacetArray &b) noexcept
{
    a.swap(b);
}
