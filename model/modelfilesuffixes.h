#pragma once

#include <QString>
#include <QStringList>

// The suffixes (lower case, without the dot) of the files the loader reads.
QStringList modelFileSuffixes();

// Whether `path` ends in one of them, in any case.
bool hasModelFileSuffix(const QString &path);
