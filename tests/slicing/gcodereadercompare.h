/*
 * Compares two parsed G-code results value by value and returns a list of short texts naming what
 * differs, so a test can expect an empty list and print it on failure. One overload takes two
 * results of the program's reader and also checks times, value ranges and view data; the other
 * takes the reference reader and keeps to what both provide. Both go from totals to layers to
 * per-vertex data, using small helpers that decide where equality must be exact and where rounding
 * is allowed. Neither changes the readers passed in.
 */
#pragma once

// Two readings of one file held side by side: the program's reader in two
// ways (chunks on threads against one pass), and the program's reader
// against the reference reader of tests/support.

#include "gcodereader.h"
#include "support/referencegcodereader.h"

#include <QString>
#include <QStringList>

#include <cmath>

namespace gcodecompare {

// Sums taken in another order differ in the last bits only.
inline bool close(double a, double b, double relative = 1e-9)
{
    // The 1.0 turns the limit into an absolute one for small numbers, so 0 and 1e-10 are close
    // although their relative difference is large. For 2000 and 2000.000001 the limit is 2e-6 and
    // the difference 1e-6, which passes. A NaN on either side makes the comparison false and is
    // reported as a difference.
    return std::fabs(a - b) <= relative * std::max({1.0, std::fabs(a), std::fabs(b)});
}

inline bool sameFloat(float a, float b)
{
    // NaN never equals itself, so without the second half two identical tables holding a NaN would
    // be reported as different.
    return a == b || (std::isnan(a) && std::isnan(b));
}

// The two types are separate template parameters because the reference reader may bring its own
// extent type; only valid, min and max are needed.
template<typename ExtentA, typename ExtentB> bool sameExtent(const ExtentA &a, const ExtentB &b)
{
    if (a.valid != b.valid)
        return false;
    // The corners are looked at only when both extents are valid, so leftover numbers in two
    // invalid ones do not matter. Valid corners must match exactly, since a minimum or maximum is
    // picked from the values and not summed.
    for (int i = 0; i < 3; ++i)
        if (a.valid && (a.min[i] != b.min[i] || a.max[i] != b.max[i]))
            return false;
    return true;
}

// What the two readings disagree on; empty when they agree.
inline QStringList differences(const GcodeReader &a, const GcodeReader &b)
{
    QStringList out;
    // Stops collecting at 20 entries, so that one early slip that shifts everything after it does
    // not flood the test log. The list is still non-empty whenever something differs, but with 20
    // entries it may be incomplete.
    const auto check = [&](bool same, const QString &what) {
        if (!same && out.size() < 20)
            out << what;
    };
    const GcodeReader::Summary &x = a.summary(), &y = b.summary();
    check(x.layerCount == y.layerCount,
          QStringLiteral("layerCount %1 %2").arg(x.layerCount).arg(y.layerCount));
    check(x.extrudingLayerCount == y.extrudingLayerCount, QStringLiteral("extrudingLayerCount"));
    check(x.declaredLayerCount == y.declaredLayerCount, QStringLiteral("declaredLayerCount"));
    check(x.layerMarkers == y.layerMarkers, QStringLiteral("layerMarkers"));
    check(x.extrusionMoves == y.extrusionMoves,
          QStringLiteral("extrusionMoves %1 %2").arg(x.extrusionMoves).arg(y.extrusionMoves));
    check(x.travelMoves == y.travelMoves, QStringLiteral("travelMoves"));
    check(x.retractions == y.retractions, QStringLiteral("retractions"));
    check(x.primes == y.primes, QStringLiteral("primes"));
    check(close(x.filamentMm, y.filamentMm),
          QStringLiteral("filamentMm %1 %2").arg(x.filamentMm).arg(y.filamentMm));
    check(close(x.extrudedMm, y.extrudedMm), QStringLiteral("extrudedMm"));
    for (int f = 0; f < GcodeReader::FeatureCount; ++f) {
        check(close(x.featureFilamentMm[f], y.featureFilamentMm[f]),
              QStringLiteral("featureFilamentMm %1").arg(f));
        check(close(x.featurePathMm[f], y.featurePathMm[f]),
              QStringLiteral("featurePathMm %1").arg(f));
        // Times get a wider limit than lengths: at 1000 seconds, 1e-6 allows a difference of 0.001
        // seconds, where the default would allow 0.000001.
        check(close(x.featureSeconds[f], y.featureSeconds[f], 1e-6),
              QStringLiteral("featureSeconds %1").arg(f));
    }
    check(sameExtent(x.travelExtent, y.travelExtent), QStringLiteral("travelExtent"));
    check(sameExtent(x.extrusionExtent, y.extrusionExtent), QStringLiteral("extrusionExtent"));
    check(x.lines == y.lines, QStringLiteral("lines %1 %2").arg(x.lines).arg(y.lines));
    check(x.garbageLines == y.garbageLines, QStringLiteral("garbageLines"));
    check(x.skippedCommands == y.skippedCommands, QStringLiteral("skippedCommands"));
    check(x.overlongLines == y.overlongLines, QStringLiteral("overlongLines"));
    check(x.cutOffLastLine == y.cutOffLastLine, QStringLiteral("cutOffLastLine"));
    check(close(x.seconds, y.seconds, 1e-6),
          QStringLiteral("seconds %1 %2").arg(x.seconds).arg(y.seconds));
    // Compared with ==, unlike the calculated seconds and filament above, which are given a
    // tolerance.
    check(x.stated.seconds == y.stated.seconds && x.stated.filamentMm == y.stated.filamentMm
              && x.stated.filamentGrams == y.stated.filamentGrams,
          QStringLiteral("stated figures"));
    check(x.defaultFeedMoves == y.defaultFeedMoves, QStringLiteral("defaultFeedMoves"));
    check(x.badFeeds == y.badFeeds && x.badTemperatures == y.badTemperatures
              && x.badFans == y.badFans,
          QStringLiteral("bad values"));
    for (int v = 0; v < int(GcodeReader::View::Count); ++v) {
        const GcodeReader::Range &r = x.range[v], &s = y.range[v];
        // The layer time range comes from times, which may differ slightly between the readings,
        // so it gets a tolerance: 1e-5 of 120 seconds is 0.0012. The other views must have exactly
        // the same ends.
        const bool time = v == int(GcodeReader::View::LayerTime);
        // Validity has to agree first; when both ranges are invalid their ends are not compared.
        check(r.valid == s.valid
                  && (!r.valid
                      || (time ? close(r.min, s.min, 1e-5) && close(r.max, s.max, 1e-5)
                               : r.min == s.min && r.max == s.max)),
              QStringLiteral("range of view %1: %2..%3 and %4..%5")
                  .arg(v)
                  .arg(double(r.min))
                  .arg(double(r.max))
                  .arg(double(s.min))
                  .arg(double(s.max)));
    }
    const auto &la = a.layers(), &lb = b.layers();
    check(la.size() == lb.size(), QStringLiteral("layers %1 %2").arg(la.size()).arg(lb.size()));
    // Runs over the shorter list, so that a differing layer count, already noted above, does not
    // lead to reading past the end of the other list.
    for (size_t i = 0; i < std::min(la.size(), lb.size()); ++i)
        check(la[i].number == lb[i].number && la[i].z == lb[i].z
                  && la[i].firstVertex == lb[i].firstVertex && la[i].endVertex == lb[i].endVertex
                  && la[i].extrusionMoves == lb[i].extrusionMoves
                  && close(la[i].seconds, lb[i].seconds, 1e-6) && la[i].line == lb[i].line,
              QStringLiteral("layer %1: %2 %3 %4-%5 and %6 %7 %8-%9")
                  .arg(i)
                  .arg(la[i].number)
                  .arg(double(la[i].z))
                  .arg(la[i].firstVertex)
                  .arg(la[i].endVertex)
                  .arg(lb[i].number)
                  .arg(double(lb[i].z))
                  .arg(lb[i].firstVertex)
                  .arg(lb[i].endVertex));
    // Exact and in order: one moved, missing or extra element gives a single entry, without saying
    // where it is.
    check(a.positions() == b.positions(), QStringLiteral("positions"));
    check(a.features() == b.features(), QStringLiteral("features"));
    using View = GcodeReader::View;
    for (View v : {View::Speed, View::Width, View::LayerHeight, View::Flow}) {
        const GcodeReader::Channel &c = a.channel(v), &d = b.channel(v);
        // Codes and table are checked separately, so a table with the same values in another order
        // counts as a difference, even if both channels would show the same picture.
        check(c.codes == d.codes, QStringLiteral("codes of view %1").arg(int(v)));
        // The size test must come first: std::equal with three iterators takes its length from the
        // first table and would read past the end of a shorter second one.
        check(c.table.size() == d.table.size()
                  && std::equal(c.table.begin(), c.table.end(), d.table.begin(), sameFloat),
              QStringLiteral("table of view %1").arg(int(v)));
    }
    for (View v : {View::Fan, View::Temperature}) {
        const auto &r = a.runs(v), &s = b.runs(v);
        check(r.size() == s.size()
                  && std::equal(r.begin(), r.end(), s.begin(),
                                [](const GcodeReader::Run &p, const GcodeReader::Run &q) {
                                    // Both the vertex where a run is placed and its value must
                                    // match, so the same values split into more runs are reported
                                    // too.
                                    return p.vertex == q.vertex && p.value == q.value;
                                }),
              QStringLiteral("runs of view %1").arg(int(v)));
    }
    check(a.moveTimes().size() == b.moveTimes().size(), QStringLiteral("move times"));
    // The limit is 2e-3: a move of 10 seconds may differ by 0.02 seconds, and one below a second
    // by 0.002.
    for (size_t i = 0; i < std::min(a.moveTimes().size(), b.moveTimes().size()); ++i)
        if (!close(float(a.moveTimes()[i]), float(b.moveTimes()[i]), 2e-3)) {
            // Only the first differing move is named; the break keeps later ones from using up the
            // rest of the 20 entries.
            check(false, QStringLiteral("time of move %1").arg(i));
            break;
        }
    return out;
}

// Where the program's reader disagrees with the reference reader, on what
// both read: layers, segments and their features, filament, extents.
inline QStringList differences(const GcodeReader &a, const zelttest::ReferenceGcodeReader &b)
{
    QStringList out;
    const auto check = [&](bool same, const QString &what) {
        if (!same && out.size() < 20)
            out << what;
    };
    // Taken with auto because the two summaries are of different types; the fields compared below
    // must exist under the same names in both. Seconds, stated figures and view ranges are not
    // compared in this overload.
    const auto &x = a.summary();
    const auto &y = b.summary();
    check(x.layerCount == y.layerCount,
          QStringLiteral("layerCount %1 %2").arg(x.layerCount).arg(y.layerCount));
    check(x.extrudingLayerCount == y.extrudingLayerCount, QStringLiteral("extrudingLayerCount"));
    check(x.declaredLayerCount == y.declaredLayerCount, QStringLiteral("declaredLayerCount"));
    check(x.layerMarkers == y.layerMarkers, QStringLiteral("layerMarkers"));
    check(x.extrusionMoves == y.extrusionMoves,
          QStringLiteral("extrusionMoves %1 %2").arg(x.extrusionMoves).arg(y.extrusionMoves));
    check(x.travelMoves == y.travelMoves, QStringLiteral("travelMoves"));
    check(x.retractions == y.retractions, QStringLiteral("retractions"));
    check(x.primes == y.primes, QStringLiteral("primes"));
    check(close(x.filamentMm, y.filamentMm),
          QStringLiteral("filamentMm %1 %2").arg(x.filamentMm).arg(y.filamentMm));
    check(close(x.extrudedMm, y.extrudedMm), QStringLiteral("extrudedMm"));
    // The program's feature count indexes the arrays of both readers, so the reference arrays need
    // at least that many entries, in the same feature order.
    for (int f = 0; f < GcodeReader::FeatureCount; ++f) {
        check(close(x.featureFilamentMm[f], y.featureFilamentMm[f]),
              QStringLiteral("featureFilamentMm %1").arg(f));
        check(close(x.featurePathMm[f], y.featurePathMm[f]),
              QStringLiteral("featurePathMm %1").arg(f));
    }
    check(sameExtent(x.travelExtent, y.travelExtent), QStringLiteral("travelExtent"));
    check(sameExtent(x.extrusionExtent, y.extrusionExtent), QStringLiteral("extrusionExtent"));
    check(x.lines == y.lines, QStringLiteral("lines"));
    check(x.garbageLines == y.garbageLines,
          QStringLiteral("garbageLines %1 %2").arg(x.garbageLines).arg(y.garbageLines));
    check(x.skippedCommands == y.skippedCommands, QStringLiteral("skippedCommands"));
    check(x.overlongLines == y.overlongLines, QStringLiteral("overlongLines"));
    check(x.cutOffLastLine == y.cutOffLastLine, QStringLiteral("cutOffLastLine"));
    const auto &la = a.layers();
    const auto &lb = b.layers();
    check(la.size() == lb.size(), QStringLiteral("layers %1 %2").arg(la.size()).arg(lb.size()));
    // Time and source line of a layer are left out here, unlike in the overload above.
    for (size_t i = 0; i < std::min(la.size(), lb.size()); ++i)
        check(la[i].number == lb[i].number && la[i].z == lb[i].z
                  && la[i].firstVertex == lb[i].firstVertex && la[i].endVertex == lb[i].endVertex
                  && la[i].extrusionMoves == lb[i].extrusionMoves,
              QStringLiteral("layer %1").arg(i));
    // Compared element by element, so the two containers need not be of the same type; the size
    // test guards std::equal against running past the shorter one.
    check(a.positions().size() == b.positions().size()
              && std::equal(a.positions().begin(), a.positions().end(), b.positions().begin()),
          QStringLiteral("positions"));
    check(a.features().size() == b.features().size()
              && std::equal(a.features().begin(), a.features().end(), b.features().begin(),
                            [](GcodeReader::Feature f, zelttest::ReferenceGcodeReader::Feature g) {
                                // The enums are distinct types and are matched by number. A
                                // feature inserted into one enum alone shifts the numbers after
                                // it, and those segments then show up as differences.
                                return int(f) == int(g);
                            }),
          QStringLiteral("features"));
    return out;
}

} // namespace gcodecompare
