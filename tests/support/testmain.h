#pragma once

// The main() of every test program:
//   ZELT_TEST_MAIN(TestThing)          application type chosen from the linked Qt
//                                      modules, as QTEST_MAIN does
//   ZELT_TEST_GUILESS_MAIN(TestThing)  a QCoreApplication only
// Both first give the process a settings store of its own in a temporary
// folder (ctest runs test programs side by side, and Qt's test mode alone
// puts them all on one file), the application's organisation and name,
// Qt's own dialogs (which a ModalAnswerer can answer) and the C locale.

#include <QCoreApplication>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace zelttest {

// The private settings folder; lives until the process ends.
inline QTemporaryDir &settingsDir()
{
    static QTemporaryDir dir;
    return dir;
}

inline void prepareTestProcess()
{
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir().path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir().path());
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
    QCoreApplication::setApplicationName(QStringLiteral("ZELT"));
    QLocale::setDefault(QLocale::c());
    // No platform theme: file dialogs are Qt's own widgets.
    qputenv("QT_QPA_PLATFORMTHEME", QByteArray());
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

} // namespace zelttest

#define ZELT_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        zelttest::prepareTestProcess();                                                            \
        QTEST_MAIN_IMPL(TestObject)                                                                \
    }

#define ZELT_TEST_GUILESS_MAIN(TestObject)                                                         \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        zelttest::prepareTestProcess();                                                            \
        QCoreApplication app(argc, argv);                                                          \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
