#pragma once

#include <QString>

// Some CJK fonts (WenQuanYi Micro Hei among them) list signs such as "℃" in
// their character map but have no outline for them. Qt takes the map at its
// word and never falls back, so where such a font is the application font
// (a Chinese desktop) the sign shows blank. This puts a font that draws the
// signs of our texts before it; nothing changes where the font draws them.
// Returns the family put first, or an empty string.
QString ensureSymbolsAreDrawn();
