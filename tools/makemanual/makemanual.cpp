// Writes the user manual as PDF from its Markdown source.
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>

// Turns a UTF-8 Markdown file into an A4 PDF by parsing it into a QTextDocument and printing that
// to a QPdfWriter. The exit code is 2 for a wrong argument count and 1 for an unreadable source.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        fprintf(stderr, "usage: makemanual <manual.md> <output.pdf>\n");
        return 2;
    }
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "makemanual: cannot read %s: %s\n", argv[1],
                qPrintable(source.errorString()));
        return 1;
    }
    QTextDocument document;
    document.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    document.setMarkdown(QString::fromUtf8(source.readAll()));

    QPdfWriter writer(QString::fromLocal8Bit(argv[2]));
    writer.setTitle(QStringLiteral("ZELT Slicer 2.1 manual"));
    writer.setCreator(QStringLiteral("ZELT"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    // Page breaks follow the writer's page size and margins, so both must be set before this call.
    document.print(&writer);
    return 0;
}
