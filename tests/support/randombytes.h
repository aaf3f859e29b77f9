#pragma once

#include <QByteArray>
#include <QRandomGenerator>

namespace zelttest {

// `size` bytes from a generator seeded with `seed`: the same bytes on every run.
inline QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, '\0');
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

} // namespace zelttest
