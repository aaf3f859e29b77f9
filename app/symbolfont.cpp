/*
 * Tests whether the application font has an outline for each sign in kSigns and, if one is
 * missing, puts the first installed family that draws them all in front of it. It reads and
 * replaces QApplication's font, so the application object must exist before the call.
 */
#include <QFont>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainterPath>
#include <QRawFont>
#include <QString>

#include "symbolfont.h"

namespace {

// Signs our texts use that a font may claim without drawing.
const QString kSigns = QStringLiteral("℃");

bool drawsSigns(const QFont &font)
{
    const QRawFont raw = QRawFont::fromFont(font);
    if (!raw.isValid())
        return false;
    for (const QChar sign : kSigns) {
        if (!raw.supportsCharacter(sign))
            return false;
        // The character map alone proves nothing here: glyph 0 is the font's "missing" glyph, and
        // an empty path means that nothing would be painted.
        const QVector<quint32> glyphs = raw.glyphIndexesForString(QString(sign));
        if (glyphs.isEmpty() || glyphs.first() == 0 || raw.pathForGlyph(glyphs.first()).isEmpty())
            return false;
    }
    return true;
}

} // namespace

QString ensureSymbolsAreDrawn()
{
    QFont font = QApplication::font();
    if (drawsSigns(font))
        return QString();
    QStringList candidates = {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"),
                              QStringLiteral("Liberation Sans")};
    candidates += QFontDatabase().families(QFontDatabase::Any);
    for (const QString &family : qAsConst(candidates)) {
        QFont probe = font;
        probe.setFamily(family);
        // Qt silently substitutes another font for a family that is not installed. Comparing the
        // resolved name keeps the substitute from passing under the wrong name.
        if (QFontInfo(probe).family() != family || !drawsSigns(probe))
            continue;
        // The desktop's font stays the one for everything the first lacks.
        font.setFamilies({family, font.family()});
        QApplication::setFont(font);
        return family;
    }
    return QString();
}
