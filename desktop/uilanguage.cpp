#include "uilanguage.h"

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
    return LanguageChoice::System;
}

void storeLanguageChoice(LanguageChoice choice)
{
    QSettings settings;
    switch (choice) {
    case LanguageChoice::System:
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
    return system.language() == QLocale::Chinese ? UiLanguage::Chinese : UiLanguage::English;
}

bool loadTranslation(QTranslator *translator, UiLanguage language, const QStringList &folders)
{
    if (language == UiLanguage::Chinese)
        return translator->load(QStringLiteral("zh_cn.qm"));
    for (const QString &folder : folders) {
        if (translator->load(QStringLiteral("zelt_en.qm"), folder))
            return true;
    }
    initTranslationResources();
    return loadBuiltInEnglish(translator);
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
