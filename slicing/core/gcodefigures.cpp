#include "gcodefigures.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <cstring>

namespace {

// Beyond these no print goes: a year of printing, 1000 km or a tonne.
constexpr double maxSeconds = 366.0 * 24 * 3600;
constexpr double maxFilamentMm = 1e9;
constexpr double maxGrams = 1e6;

const char *skipSpaces(const char *p, const char *end)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    return p;
}

// `text` at the start of [p, end), ASCII case ignored; the end of it or null.
const char *match(const char *p, const char *end, const char *text)
{
    const size_t n = std::strlen(text);
    if (size_t(end - p) < n)
        return nullptr;
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != text[i])
            return nullptr;
    }
    return p + n;
}

// A plain decimal number (no exponent, no "nan" or "inf"); null when none.
const char *number(const char *p, const char *end, double *value)
{
    p = skipSpaces(p, end);
    const char *digits = p < end && (*p == '-' || *p == '+') ? p + 1 : p;
    if (digits == end || !((*digits >= '0' && *digits <= '9') || *digits == '.'))
        return nullptr;
    const bool negative = *p == '-';
    const auto r = fast_float::from_chars(digits, end, *value, fast_float::chars_format::fixed);
    if (r.ec != std::errc())
        return nullptr;
    if (negative)
        *value = -*value;
    return r.ptr;
}

// "1d 2h 3m 4s", "2h 3m", "45s"; also Simplify3D's "1 hours 2 minutes".
bool duration(const char *p, const char *end, double *seconds)
{
    double total = 0;
    bool any = false;
    for (;;) {
        p = skipSpaces(p, end);
        if (p == end)
            break;
        double v = 0;
        const char *q = number(p, end, &v);
        if (!q)
            return false;
        q = skipSpaces(q, end);
        double unit = 0;
        if (const char *u = match(q, end, "days"))
            unit = 86400, q = u;
        else if (const char *u = match(q, end, "day"))
            unit = 86400, q = u;
        else if (const char *u = match(q, end, "d"))
            unit = 86400, q = u;
        else if (const char *u = match(q, end, "hours"))
            unit = 3600, q = u;
        else if (const char *u = match(q, end, "hour"))
            unit = 3600, q = u;
        else if (const char *u = match(q, end, "h"))
            unit = 3600, q = u;
        else if (const char *u = match(q, end, "minutes"))
            unit = 60, q = u;
        else if (const char *u = match(q, end, "minute"))
            unit = 60, q = u;
        else if (const char *u = match(q, end, "m"))
            unit = 60, q = u;
        else if (const char *u = match(q, end, "seconds"))
            unit = 1, q = u;
        else if (const char *u = match(q, end, "second"))
            unit = 1, q = u;
        else if (const char *u = match(q, end, "s"))
            unit = 1, q = u;
        else
            return false;
        total += v * unit;
        any = true;
        p = q;
    }
    *seconds = total;
    return any;
}

bool sensible(double v, double max)
{
    return std::isfinite(v) && v >= 0 && v <= max;
}

} // namespace

bool GcodeFigures::readComment(const char *begin, const char *end)
{
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        --end;
    double v = 0;
    if (begin < end && *begin == 'T') { // Cura
        const char *p = match(begin, end, "time:");
        const char *q = p ? number(p, end, &v) : nullptr;
        if (!q || skipSpaces(q, end) != end)
            return false;
        seconds = v;
        statedSeconds = true;
        placeholderTime = v == 6666;
        return true;
    }
    if (begin < end && *begin == 'F') { // Cura: ";Filament used: 1.234m" (first extruder)
        const char *p = match(begin, end, "filament used:");
        if (!p)
            return false;
        const char *q = number(p, end, &v);
        if (!q || q == end || *q != 'm')
            return false;
        filamentMm = v * 1000;
        statedFilament = true;
        zeroFilament = v == 0;
        return true;
    }
    const char *p = skipSpaces(begin, end);
    if (p == begin)
        return false; // the others all start with a blank
    if (const char *q = match(p, end, "estimated printing time (normal mode)")) {
        q = skipSpaces(q, end);
        if (q == end || *q != '=' || !duration(q + 1, end, &v))
            return false;
        seconds = v;
        statedSeconds = true;
        placeholderTime = false;
        return true;
    }
    if (const char *q = match(p, end, "total estimated time:")) {
        if (!duration(q, end, &v))
            return false;
        seconds = v;
        statedSeconds = true;
        placeholderTime = false;
        return true;
    }
    if (const char *q = match(p, end, "filament used [mm]")) {
        q = skipSpaces(q, end);
        if (q == end || *q != '=' || !number(q + 1, end, &v))
            return false;
        filamentMm = v;
        statedFilament = true;
        zeroFilament = false;
        return true;
    }
    if (const char *q = match(p, end, "filament used [g]")) {
        q = skipSpaces(q, end);
        if (q == end || *q != '=' || !number(q + 1, end, &v))
            return false;
        filamentGrams = v;
        statedGrams = true;
        return true;
    }
    if (const char *q = match(p, end, "build time:")) { // Simplify3D
        if (!duration(q, end, &v))
            return false;
        seconds = v;
        statedSeconds = true;
        placeholderTime = false;
        return true;
    }
    if (const char *q = match(p, end, "filament length:")) {
        const char *r = number(q, end, &v);
        if (!r || !match(skipSpaces(r, end), end, "mm"))
            return false;
        filamentMm = v;
        statedFilament = true;
        zeroFilament = false;
        return true;
    }
    if (const char *q = match(p, end, "plastic weight:")) {
        const char *r = number(q, end, &v);
        if (!r || !match(skipSpaces(r, end), end, "g"))
            return false;
        filamentGrams = v;
        statedGrams = true;
        return true;
    }
    return false;
}

GcodeFigures GcodeFigures::checked() const
{
    GcodeFigures f;
    // The engine's header before it is filled in: the time is a stand-in.
    const bool placeholder = placeholderTime && (zeroFilament || !hasFilament());
    if (!placeholder && sensible(seconds, maxSeconds))
        f.seconds = seconds;
    if (!zeroFilament && sensible(filamentMm, maxFilamentMm) && filamentMm > 0)
        f.filamentMm = filamentMm;
    if (sensible(filamentGrams, maxGrams) && filamentGrams > 0)
        f.filamentGrams = filamentGrams;
    return f;
}

void GcodeFigures::merge(const GcodeFigures &later)
{
    if (later.statedSeconds) {
        seconds = later.seconds;
        placeholderTime = later.placeholderTime;
        statedSeconds = true;
    }
    if (later.statedFilament) {
        filamentMm = later.filamentMm;
        zeroFilament = later.zeroFilament;
        statedFilament = true;
    }
    if (later.statedGrams) {
        filamentGrams = later.filamentGrams;
        statedGrams = true;
    }
}

GcodeFigures GcodeFigures::fromText(const QByteArray &gcode)
{
    GcodeFigures f;
    const char *p = gcode.constData();
    const char *end = p + gcode.size();
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *lineEnd = nl ? nl : end;
        const char *q = skipSpaces(p, lineEnd);
        if (q < lineEnd && *q == ';')
            f.readComment(q + 1, lineEnd);
        p = nl ? nl + 1 : end;
    }
    return f.checked();
}
