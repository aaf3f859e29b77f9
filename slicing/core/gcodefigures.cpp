/*
 * Picks print time, filament length and weight out of the comments that slicers leave in G-code.
 * fromText() hands each comment line to readComment(), which stores raw figures and notes which
 * were stated; a later statement replaces an earlier one. checked() then copies over only the
 * believable figures. It does not copy the stated flags, so pieces read separately must be joined
 * with merge() before checked() is called.
 */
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
    // Only the input is lowered, so `text` has to be given in lower case or it never matches. The
    // text need not end where the match ends.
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
    // The sign is taken off by hand because from_chars() does not accept a leading "+". Asking for
    // a digit or a point next keeps out "nan", "inf" and a second sign.
    const char *digits = p < end && (*p == '-' || *p == '+') ? p + 1 : p;
    if (digits == end || !((*digits >= '0' && *digits <= '9') || *digits == '.'))
        return nullptr;
    const bool negative = *p == '-';
    const auto r = fast_float::from_chars(digits, end, *value, fast_float::chars_format::fixed);
    if (r.ec != std::errc())
        return nullptr;
    if (negative)
        *value = -*value;
    // Points just past the number, so callers decide what may follow it: "12.5 mm" returns the
    // blank before "mm".
    return r.ptr;
}

// "1d 2h 3m 4s", "2h 3m", "45s"; also Simplify3D's "1 hours 2 minutes".
bool duration(const char *p, const char *end, double *seconds)
{
    // "1d 2h 3m 4s" adds up to 86400 + 7200 + 180 + 4 = 93784 seconds.
    double total = 0;
    // Stays false for empty text, which is thus no duration rather than one of zero seconds.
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
        // Longer words first: "m" would take the start of "minutes".
        static const struct
        {
            const char *word;
            double seconds;
        } units[] = {{"days", 86400}, {"day", 86400}, {"d", 86400},    {"hours", 3600},
                     {"hour", 3600},  {"h", 3600},    {"minutes", 60}, {"minute", 60},
                     {"m", 60},       {"seconds", 1}, {"second", 1},   {"s", 1}};
        double unit = 0;
        for (const auto &u : units)
            if (const char *after = match(q, end, u.word)) {
                unit = u.seconds;
                q = after;
                break;
            }
        // A number without a known unit spoils the whole text; a bare "45" is not taken as
        // seconds. Letters left over after a unit, as in "5mm", fail in number() on the next
        // round.
        if (unit == 0)
            return false;
        total += v * unit;
        any = true;
        p = q;
    }
    *seconds = total;
    return any;
}

// A number and nothing after it.
bool wholeNumber(const char *p, const char *end, double *value)
{
    // "Whole" is about the text, not the value: "12.5" passes, while a list such as "12.5, 3.2"
    // does not.
    const char *q = number(p, end, value);
    return q && skipSpaces(q, end) == end;
}

bool sensible(double v, double max)
{
    return std::isfinite(v) && v >= 0 && v <= max;
}

} // namespace

// Takes the text after the semicolon and returns true when it held a figure. Each branch parses
// fully before it stores, so a false leaves the object as it was.
bool GcodeFigures::readComment(const char *begin, const char *end)
{
    // Files with CR LF line ends leave a CR here, which would fail the tests that nothing follows
    // the number.
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        --end;
    double v = 0;
    // Clears placeholderTime along with the value, since that flag describes only the time last
    // stored.
    auto takeSeconds = [this](double value) {
        seconds = value;
        statedSeconds = true;
        placeholderTime = false;
        return true;
    };
    auto takeMillimetres = [this](double value) {
        filamentMm = value;
        statedFilament = true;
        zeroFilament = false;
        return true;
    };
    auto takeGrams = [this](double value) {
        filamentGrams = value;
        statedGrams = true;
        return true;
    };
    // "= value" after a key.
    auto afterEquals = [end](const char *q) {
        q = skipSpaces(q, end);
        return q != end && *q == '=' ? q + 1 : nullptr;
    };
    // The colon is part of the key, so ";TIME_ELAPSED:12.5" is turned away and does not overwrite
    // the total.
    if (begin < end && *begin == 'T') { // Cura
        const char *p = match(begin, end, "time:");
        const char *q = p ? number(p, end, &v) : nullptr;
        if (!q || skipSpaces(q, end) != end)
            return false;
        seconds = v;
        statedSeconds = true;
        // The time is stored and only marked here, because whether to drop it depends on the
        // filament figure, which may come on a later line.
        placeholderTime = v == 6666;
        return true;
    }
    if (begin < end && *begin == 'F') { // Cura: ";Filament used: 1.234m" (first extruder)
        const char *p = match(begin, end, "filament used:");
        if (!p)
            return false;
        // Metres become millimetres: "1.234m" is stored as 1234. Whatever follows the "m" is
        // ignored.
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
    // match() tests the start of the comment only, so a key further along the line is not found. A
    // value of "1h 2m 3s" is stored as 3723 seconds.
    if (const char *q = match(p, end, "estimated printing time (normal mode)")) {
        q = afterEquals(q);
        if (!q || !duration(q, end, &v))
            return false;
        return takeSeconds(v);
    }
    if (const char *q = match(p, end, "total estimated time:")) {
        if (!duration(q, end, &v))
            return false;
        return takeSeconds(v);
    }
    // The unit stands in the key, so the value must be one number alone; a list with several
    // values is refused.
    if (const char *q = match(p, end, "filament used [mm]")) {
        q = afterEquals(q);
        if (!q || !wholeNumber(q, end, &v))
            return false;
        return takeMillimetres(v);
    }
    if (const char *q = match(p, end, "filament used [g]")) {
        q = afterEquals(q);
        if (!q || !wholeNumber(q, end, &v))
            return false;
        return takeGrams(v);
    }
    if (const char *q = match(p, end, "build time:")) { // Simplify3D
        if (!duration(q, end, &v))
            return false;
        return takeSeconds(v);
    }
    // Here the unit follows the number and has to be there, but text after it, such as the same
    // length in another unit, does no harm.
    if (const char *q = match(p, end, "filament length:")) {
        const char *r = number(q, end, &v);
        if (!r || !match(skipSpaces(r, end), end, "mm"))
            return false;
        return takeMillimetres(v);
    }
    if (const char *q = match(p, end, "plastic weight:")) {
        const char *r = number(q, end, &v);
        if (!r || !match(skipSpaces(r, end), end, "g"))
            return false;
        return takeGrams(v);
    }
    return false;
}

GcodeFigures GcodeFigures::checked() const
{
    // Starts from a fresh object, so a figure that fails its test keeps the default of
    // GcodeFigures.
    GcodeFigures f;
    // The engine's header before it is filled in: the time is a stand-in.
    const bool placeholder = placeholderTime && (zeroFilament || !hasFilament());
    // Zero seconds are accepted, unlike zero filament or zero weight below. A time of 6666 is
    // dropped when the filament is stated as 0, but kept when a length of 1234 mm was read.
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
    // The statedSeconds flag decides, not the value, so a later piece without a time cannot wipe
    // out an earlier one. placeholderTime moves with its figure: a 6666 from the first piece
    // followed by 5400 from the second ends unmarked.
    if (later.statedSeconds) {
        seconds = later.seconds;
        placeholderTime = later.placeholderTime;
        statedSeconds = true;
    }
    // zeroFilament has to come from the same piece as the length, or checked() would judge one by
    // the other.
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
        // The last line may lack a newline; memchr() then gives null and the line runs to the end
        // of the data.
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *lineEnd = nl ? nl : end;
        // Lines may be indented, but a comment behind a command on the same line is not read.
        const char *q = skipSpaces(p, lineEnd);
        if (q < lineEnd && *q == ';')
            f.readComment(q + 1, lineEnd);
        p = nl ? nl + 1 : end;
    }
    return f.checked();
}
