/*
 * Chooses the interface language and loads the translators for it. A stored choice is read by
 * storedLanguageChoice, reduced to Chinese or English by resolveLanguage, and handed to
 * installTranslations, which sets up Qt's own texts and then the program's. The current language
 * is kept separately in g_language: installing translators does not change it, so callers must
 * also use setCurrentUiLanguage.
 */
#include "uilanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>

namespace {

const QString languageKey = QStringLiteral("MainWindow/language");
UiLanguage g_language = UiLanguage::Chinese;

bool loadBuiltInEnglish(QTranslator *translator)
{
    return translator->load(QStringLiteral(":/translations/zelt_en.qm"));
}

} // namespace

// Stands outside the unnamed namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initTranslationResources()
{
    // The .qm files are linked in from a static library.
    Q_INIT_RESOURCE(translations);
}

LanguageChoice storedLanguageChoice()
{
    const QString value = QSettings().value(languageKey).toString();
    if (value == QLatin1String("zh_CN"))
        return LanguageChoice::Chinese;
    if (value == QLatin1String("en"))
        return LanguageChoice::English;
    // A missing or unknown value follows the system.
    return LanguageChoice::System;
}

void storeLanguageChoice(LanguageChoice choice)
{
    QSettings settings;
    switch (choice) {
    case LanguageChoice::System:
        // System is stored as the absence of the key, which storedLanguageChoice reads back as
        // System.
        settings.remove(languageKey);
        break;
    case LanguageChoice::Chinese:
        settings.setValue(languageKey, QStringLiteral("zh_CN"));
        break;
    case LanguageChoice::English:
        settings.setValue(languageKey, QStringLiteral("en"));
        break;
    }
    settings.sync();
}

UiLanguage resolveLanguage(LanguageChoice choice, const QLocale &system)
{
    switch (choice) {
    case LanguageChoice::Chinese:
        return UiLanguage::Chinese;
    case LanguageChoice::English:
        return UiLanguage::English;
    case LanguageChoice::System:
        break;
    }
    // Only the language counts, not the territory: zh_TW gives Chinese, de_DE gives English.
    return system.language() == QLocale::Chinese ? UiLanguage::Chinese : UiLanguage::English;
}

bool loadTranslation(QTranslator *translator, UiLanguage language, const QStringList &folders)
{
    if (language == UiLanguage::Chinese)
        return translator->load(QStringLiteral("zh_cn.qm"));
    // The first folder with a loadable file wins, so files on disk take precedence over the
    // built-in copy.
    for (const QString &folder : folders) {
        if (translator->load(QStringLiteral("zelt_en.qm"), folder))
            return true;
    }
    // Must run before the ":/" path is opened, or the linked-in file may not be found.
    initTranslationResources();
    return loadBuiltInEnglish(translator);
}

bool loadQtTranslation(QTranslator *translator, UiLanguage language, const QString &folder)
{
    // Qt's own texts are already English, so false here means nothing to install.
    if (language != UiLanguage::Chinese)
        return false;
    const QString dir
        = folder.isEmpty() ? QLibraryInfo::location(QLibraryInfo::TranslationsPath) : folder;
    return translator->load(QStringLiteral("qtbase_zh_CN"), dir);
}

void installTranslations(QCoreApplication *app, UiLanguage language, const QStringList &folders)
{
    // The application owns both translators, including one that fails to load and is never
    // installed.
    auto *qt = new QTranslator(app);
    if (loadQtTranslation(qt, language))
        app->installTranslator(qt);
    // Installed last, so ours is asked first.
    auto *ours = new QTranslator(app);
    if (loadTranslation(ours, language, folders))
        app->installTranslator(ours);
}

UiLanguage currentUiLanguage()
{
    return g_language;
}

void setCurrentUiLanguage(UiLanguage language)
{
    g_language = language;
}

QString manualFileName(UiLanguage language)
{
    return language == UiLanguage::Chinese ? QStringLiteral("ZELT manual.pdf")
                                           : QStringLiteral("ZELT manual_en.pdf");
}
