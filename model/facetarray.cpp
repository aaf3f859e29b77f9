#include "facetarray.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <sys/mman.h>
#include <unistd.h>

static_assert(std::is_trivially_copyable<Facet>::value, "facets are moved with memcpy and mremap");

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Below this an array is an ordinary heap block.
constexpr std::size_t kMapThreshold = kHugePage;

std::atomic<bool> g_hugePages {true};
std::atomic<quint64> g_revisions {0};

// The next multiple of a, or v itself when it is one already: with a = 4096, 5000 gives 8192 and
// 4096 stays 4096. a must not be 0.
std::size_t roundUp(std::size_t v, std::size_t a)
{
    return (v + a - 1) / a * a;
}

std::size_t pageSize()
{
    static const std::size_t size = std::size_t(sysconf(_SC_PAGESIZE));
    return size;
}

// Granularity of mapped arrays: whole huge pages when they are wanted.
std::size_t mapGranule()
{
    return g_hugePages.load(std::memory_order_relaxed) ? kHugePage : pageSize();
}

void advise(void *p, std::size_t bytes)
{
    // Failure only means the kernel has no huge pages to offer; small pages
    // are the fallback.
    madvise(p, bytes,
            g_hugePages.load(std::memory_order_relaxed) ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
}

// A fresh read-write mapping of `bytes` (a multiple of mapGranule()), aligned
// to the granule, so that every huge page of it can be a real one.
void *mapFresh(std::size_t bytes)
{
    const std::size_t granule = mapGranule();
    // mmap promises page alignment only, so one granule more is asked for and the surplus cut off
    // at both ends. With 4 MiB wanted, 6 MiB are mapped; if they start at 5 MiB, the block is 6 to
    // 10 MiB, and the pieces 5 to 6 and 10 to 11 are unmapped.
    const std::size_t extra = granule > pageSize() ? granule : 0;
    void *raw
        = mmap(nullptr, bytes + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t p = roundUp(a, granule);
    if (p > a)
        munmap(raw, p - a);
    const std::uintptr_t tail = p + bytes, end = a + bytes + extra;
    if (end > tail)
        munmap(reinterpret_cast<void *>(tail), end - tail);
    void *block = reinterpret_cast<void *>(p);
    advise(block, bytes);
    return block;
}

} // namespace

FacetArray::FacetArray(std::initializer_list<Facet> list)
{
    reserve(int(list.size()));
    for (const Facet &f : list)
        append(f);
}

FacetArray::FacetArray(const QVector<Facet> &vector)
{
    reserve(vector.size());
    if (!vector.isEmpty())
        std::memcpy(static_cast<void *>(m_data), vector.constData(),
                    sizeof(Facet) * size_t(vector.size()));
    m_size = vector.size();
}

FacetArray::FacetArray(const FacetArray &other)
    : m_owners(other.m_owners)
    , m_data(other.m_data)
    , m_size(other.m_size)
    , m_capacity(other.m_capacity)
    , m_bytes(other.m_bytes)
    , m_mapped(other.m_mapped)
    , m_revision(other.m_revision)
{
    if (m_owners)
        m_owners->fetch_add(1, std::memory_order_relaxed);
}

FacetArray::FacetArray(FacetArray &&other) noexcept
{
    swap(other);
}

FacetArray &FacetArray::operator=(const FacetArray &other)
{
    if (this != &other) {
        // Two arrays that went apart from one shared copy keep its revision
        // though writes may have made them differ: taking the other's
        // contents then must still read as a change.
        const bool diverged = m_revision == other.m_revision && m_data != other.m_data;
        FacetArray copy(other);
        swap(copy);
        if (diverged)
            bump();
    }
    return *this;
}

FacetArray &FacetArray::operator=(FacetArray &&other) noexcept
{
    if (this != &other) {
        // Taking the block into `gone` first leaves `other` empty instead of holding this array's
        // old block, which is freed here. swap() brings along the revision of `other`, hence the
        // bump() for a fresh one.
        FacetArray gone(std::move(other));
        swap(gone);
        bump();
    }
    return *this;
}

FacetArray::~FacetArray()
{
    release();
}

int FacetArray::owners() const
{
    return m_data && m_owners ? m_owners->load(std::memory_order_acquire) : 0;
}

void FacetArray::release()
{
    if (m_owners && m_owners->fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (m_mapped)
            munmap(m_data, m_bytes);
        else
            std::free(m_data);
        delete m_owners;
    }
    m_owners = nullptr;
    m_data = nullptr;
    m_capacity = 0;
    m_bytes = 0;
    m_mapped = false;
}

void FacetArray::unshare()
{
    // The same contents in memory of its own: a write to a single facet
    // leaves the revision, shared or not.
    const quint64 revision = m_revision;
    reallocate(std::size_t(m_size));
    m_revision = revision;
}

FacetArray::operator QVector<Facet>() const
{
    return toVector();
}

QVector<Facet> FacetArray::toVector() const
{
    QVector<Facet> v(m_size);
    if (m_size > 0)
        std::memcpy(static_cast<void *>(v.data()), m_data, sizeof(Facet) * size_t(m_size));
    return v;
}

void FacetArray::append(const FacetArray &other)
{
    if (other.m_size == 0)
        return;
    if (&other == this) {
        const FacetArray copy(other);
        append(copy);
        return;
    }
    if (other.m_size > INT_MAX - m_size)
        throw std::bad_alloc();
    const int n = m_size + other.m_size;
    if (n > m_capacity)
        reallocate(std::max<std::size_t>(std::size_t(n), std::size_t(m_capacity) * 2));
    else if (isShared())
        reallocate(std::size_t(n));
    std::memcpy(static_cast<void *>(m_data + m_size), other.m_data,
                sizeof(Facet) * size_t(other.m_size));
    m_size = n;
}

void FacetArray::reserve(int n)
{
    if (n > m_capacity)
        reallocate(std::size_t(n));
}

void FacetArray::resize(int n)
{
    if (n < 0)
        n = 0;
    detach();
    reserve(n);
    if (n > m_size)
        std::fill(m_data + m_size, m_data + n, Facet());
    m_size = n;
    bump();
}

void FacetArray::clear()
{
    FacetArray gone;
    swap(gone);
    bump();
}

void FacetArray::squeeze()
{
    if (m_size == 0) {
        clear();
        return;
    }
    // Shared memory stays as it is: squeezing it would copy it.
    if (isShared())
        return;
    reallocate(std::size_t(m_size));
}

void FacetArray::swap(FacetArray &other) noexcept
{
    std::swap(m_owners, other.m_owners);
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_bytes, other.m_bytes);
    std::swap(m_mapped, other.m_mapped);
    std::swap(m_revision, other.m_revision);
}

bool FacetArray::operator==(const FacetArray &other) const
{
    if (m_size != other.m_size)
        return false;
    if (m_data == other.m_data)
        return true;
    for (int i = 0; i < m_size; ++i) {
        const Facet &a = m_data[i], &b = other.m_data[i];
        if (a.normal != b.normal || a.attribute != b.attribute)
            return false;
        for (int k = 0; k < 3; ++k) {
            if (a.vertices[k] != b.vertices[k])
                return false;
        }
    }
    return true;
}

void FacetArray::setHugePagesEnabled(bool on)
{
    g_hugePages.store(on);
}

bool FacetArray::hugePagesEnabled()
{
    return g_hugePages.load();
}

QByteArray FacetArray::hugePageState()
{
    QFile f(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll().trimmed();
}

void FacetArray::grow()
{
    // Room left in shared memory: a copy of our own of the same size.
    if (isShared() && m_size < m_capacity) {
        reallocate(std::size_t(m_capacity));
        return;
    }
    if (m_capacity == INT_MAX)
        throw std::bad_alloc();
    const std::size_t wanted = std::max<std::size_t>(16, std::size_t(m_capacity) * 2);
    reallocate(std::min<std::size_t>(wanted, INT_MAX));
}

void FacetArray::bump()
{
    // The counter is shared by all arrays, so no two bumps give the same number, even in different
    // arrays or threads. The + 1 leaves 0 to arrays that were never bumped.
    m_revision = g_revisions.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Gives the array room for `facets` facets (at least m_size); the contents
// are kept. Throws std::bad_alloc and leaves the array as it was on failure.
void FacetArray::reallocate(std::size_t facets)
{
    facets = std::max<std::size_t>(facets, std::size_t(m_size));
    const std::size_t used = sizeof(Facet) * std::size_t(m_size);
    std::size_t bytes = sizeof(Facet) * facets;

    if (isShared()) {
        // The other owners keep the old memory; this array gets a copy.
        bool mapped = bytes >= kMapThreshold;
        if (mapped)
            bytes = roundUp(bytes, mapGranule());
        void *block = mapped ? mapFresh(bytes) : std::malloc(std::max<std::size_t>(bytes, 1));
        if (!block)
            throw std::bad_alloc();
        auto *owners = new (std::nothrow) std::atomic<int>(1);
        if (!owners) {
            if (mapped)
                munmap(block, bytes);
            else
                std::free(block);
            throw std::bad_alloc();
        }
        if (used > 0)
            std::memcpy(block, m_data, used);
        release();
        m_owners = owners;
        m_data = static_cast<Facet *>(block);
        m_bytes = bytes;
        m_mapped = mapped;
        m_capacity = int(std::min<std::size_t>(m_bytes / sizeof(Facet), INT_MAX));
        bump();
        return;
    }
    if (!m_owners)
        m_owners = new std::atomic<int>(1);

    if (bytes >= kMapThreshold) {
        bytes = roundUp(bytes, mapGranule());
        void *block = nullptr;
        if (m_mapped && bytes <= m_bytes) {
            if (bytes < m_bytes)
                munmap(reinterpret_cast<char *>(m_data) + bytes, m_bytes - bytes);
            block = m_data;
        } else if (m_mapped) {
            // Grow in place where the address space allows, else move the
            // pages to a fresh aligned range: no copy, no second resident set.
            block = mremap(m_data, m_bytes, bytes, 0);
            if (block == MAP_FAILED) {
                block = mapFresh(bytes);
                if (!block)
                    throw std::bad_alloc();
                void *moved = mremap(m_data, m_bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, block);
                if (moved == MAP_FAILED) {
                    munmap(block, bytes);
                    throw std::bad_alloc();
                }
            }
            advise(block, bytes);
        } else {
            block = mapFresh(bytes);
            if (!block)
                throw std::bad_alloc();
            if (used > 0)
                std::memcpy(block, m_data, used);
            std::free(m_data);
        }
        m_data = static_cast<Facet *>(block);
        m_bytes = bytes;
        m_mapped = true;
    } else {
        void *block = std::malloc(std::max<std::size_t>(bytes, 1));
        if (!block)
            throw std::bad_alloc();
        if (used > 0)
            std::memcpy(block, m_data, used);
        if (m_mapped)
            munmap(m_data, m_bytes);
        else
            std::free(m_data);
        m_data = static_cast<Facet *>(block);
        m_bytes = bytes;
        m_mapped = false;
    }
    m_capacity = int(std::min<std::size_t>(m_bytes / sizeof(Facet), INT_MAX));
    bump();
}
