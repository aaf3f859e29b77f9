/*
 * Turns the program's arguments into a CommandLine value without printing or exiting, so the
 * caller decides what to do with it. wantsTextOnly is a plain scan that needs no parser.
 * parseCommandLine does the full parse, stops at the first of error, help or version, and
 * otherwise passes each file argument through localPath.
 */
#include "commandline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QUrl>

namespace {

// A file:// URL (as some file managers pass) or a path.
QString localPath(const QString &argument, const QString &workingDir)
{
    if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(argument);
        // "file://localhost/..." names this machine too.
        const QString host = url.host();
        if (url.isLocalFile()
            && (host.isEmpty()
                || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0))
            return QDir::cleanPath(url.path(QUrl::FullyDecoded));
    }
    // An absolute path ignores workingDir; "../a.stl" in "/home/u" becomes "/home/a.stl". A file
    // URL naming another host also ends here, read as a plain path.
    return QDir::cleanPath(QDir(workingDir).absoluteFilePath(argument));
}

} // namespace

bool wantsTextOnly(const QStringList &arguments)
{
    for (const QString &a : arguments) {
        // Whatever follows "--" is a file name, so a file called "-h" does not count as a request
        // for help.
        if (a == QLatin1String("--"))
            break;
        if (a == QLatin1String("-h") || a == QLatin1String("--help") || a == QLatin1String("-?")
            || a == QLatin1String("--help-all") || a == QLatin1String("-v")
            || a == QLatin1String("--version"))
            return true;
    }
    return false;
}

CommandLine parseCommandLine(const QStringList &arguments, const QString &workingDir,
                             const QStringList &formats)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QCoreApplication::translate("CommandLine", "ZELT 3D 打印机的切片软件。"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    QString fileText = QCoreApplication::translate(
        "CommandLine", "要打开的模型文件（路径或 file:// 地址）；多个文件放在同一平台上。");
    if (!formats.isEmpty()) {
        QStringList names;
        for (const QString &suffix : formats)
            names << suffix.toUpper();
        fileText += QLatin1Char(' ')
            + QCoreApplication::translate("CommandLine", "可打开的格式：%1。")
                  .arg(names.join(QCoreApplication::translate("CommandLine", "、")));
    }
    parser.addPositionalArgument(QStringLiteral("file"), fileText, QStringLiteral("[file...]"));

    CommandLine result;
    // parse() only records an error, where process() would print it and end the program itself.
    // Errors are checked first, so an unknown option beside --help still gives exit code 1.
    if (!parser.parse(arguments)) {
        result.exitCode = 1;
        result.error = parser.errorText() + QLatin1Char('\n');
        return result;
    }
    if (parser.isSet(help)) {
        result.exitCode = 0;
        result.output = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.exitCode = 0;
        result.output = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                      QCoreApplication::applicationVersion());
        return result;
    }
    const QStringList files = parser.positionalArguments();
    if (!files.isEmpty())
        result.model = localPath(files.first(), workingDir);
    // Starts at 1 because the first file is already in model. exitCode stays -1 here, even with no
    // files.
    for (int i = 1; i < files.size(); ++i)
        result.furtherModels << localPath(files.at(i), workingDir);
    return result;
}
