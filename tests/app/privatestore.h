#pragma once

// Gives this test process a settings store of its own. Test mode alone puts
// every test program on the same file, and ctest runs them side by side.

#include <QSettings>
#include <QTemporaryDir>

inline QTemporaryDir &usePrivateSettingsStore()
{
    static QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    return dir;
}
