#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;
class QTranslator;

// The language of the user interface. The source texts are Chinese; other
// languages come from a translation file.
enum class UiLanguage { Chinese, English };

// The stored choice under "MainWindow/language": follow the system, or one
// language whatever the system says.
enum class LanguageChoice { System, Chinese, English };

LanguageChoice storedLanguageChoice();
void storeLanguageChoice(LanguageChoice choice);

// A Chinese system locale keeps the Chinese texts; every other gets English.
UiLanguage resolveLanguage(LanguageChoice choice, const QLocale &system = QLocale::system());

// Loads the translation of `language` into `translator`. Chinese loads
// "zh_cn.qm" from the working folder, as the program always has (a missing
// file leaves the source texts). English looks in `folders` first and then
// in the copy built into the program. Returns whether a file was loaded.
bool loadTranslation(QTranslator *translator, UiLanguage language,
                     const QStringList &folders = QStringList());

// Loads Qt's own translation of `language` (file dialogs, standard buttons)
// from `folder`, by default Qt's translation folder. English needs none.
bool loadQtTranslation(QTranslator *translator, UiLanguage language,
                       const QString &folder = QString());

// Installs into `app` our translation and Qt's own for `language`, as the
// program does at start; the translators become children of `app`.
void installTranslations(QCoreApplication *app, UiLanguage language,
                         const QStringList &folders = QStringList());

// The language the running program shows; set once at start.
UiLanguage currentUiLanguage();
void setCurrentUiLanguage(UiLanguage language);

// File name of the user manual written in `language`.
QString manualFileName(UiLanguage language);
