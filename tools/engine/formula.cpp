#include "formula.h"

#include <cmath>
#include <cstring>

bool FormulaValue::truth() const
{
    switch (kind) {
    case Number:
        return number != 0;
    case Bool:
        return boolean;
    case String:
        return !text.isEmpty();
    case List:
        return !list.isEmpty();
    default:
        return false;
    }
}

namespace {

using V = FormulaValue;

bool numeric(const V &v, double *out)
{
    if (v.kind == V::Number)
        *out = v.number;
    else if (v.kind == V::Bool)
        *out = v.boolean ? 1 : 0;
    else
        return false;
    return true;
}

V number(double v)
{
    return std::isfinite(v) ? V::fromNumber(v) : V();
}

// Recursive descent over the text; an error becomes an Error value that
// spreads through every operation, so that "a if c else b" only fails when
// the branch it takes does.
class Parser
{
public:
    Parser(const QString &text, const FormulaLookup &lookup)
        : s(text)
        , lookup(lookup)
    {
    }

    V run()
    {
        V v = ternary();
        skipSpace();
        return failed || pos != s.size() ? V() : v;
    }

private:
    void skipSpace()
    {
        while (pos < s.size() && s.at(pos).isSpace())
            ++pos;
    }
    bool peek(const char *token)
    {
        skipSpace();
        const int n = int(std::strlen(token));
        if (s.midRef(pos, n) != QLatin1String(token))
            return false;
        // Keywords end at a word boundary.
        if (QChar(QLatin1Char(token[0])).isLetter() && pos + n < s.size()
            && (s.at(pos + n).isLetterOrNumber() || s.at(pos + n) == QLatin1Char('_')))
            return false;
        return true;
    }
    bool accept(const char *token)
    {
        if (!peek(token))
            return false;
        pos += int(std::strlen(token));
        return true;
    }
    void expect(const char *token)
    {
        if (!accept(token))
            failed = true;
    }

    V ternary()
    {
        V a = orTest();
        if (!accept("if"))
            return a;
        const V c = orTest();
        expect("else");
        const V b = ternary();
        if (c.isError())
            return V();
        return c.truth() ? a : b;
    }
    V orTest()
    {
        V a = andTest();
        while (accept("or")) {
            const V b = andTest();
            if (a.isError())
                continue;
            if (!a.truth())
                a = b;
        }
        return a;
    }
    V andTest()
    {
        V a = notTest();
        while (accept("and")) {
            const V b = notTest();
            if (a.isError())
                continue;
            if (a.truth())
                a = b;
        }
        return a;
    }
    V notTest()
    {
        if (accept("not")) {
            const V a = notTest();
            return a.isError() ? V() : V::fromBool(!a.truth());
        }
        return comparison();
    }
    static bool equal(const V &a, const V &b)
    {
        double x, y;
        if (numeric(a, &x) && numeric(b, &y))
            return x == y;
        if (a.kind == V::String && b.kind == V::String)
            return a.text == b.text;
        return false;
    }
    // 1 true, 0 false, -1 not comparable.
    static int compare(int op, const V &a, const V &b)
    {
        double x, y;
        if (op == 1 || op == 2)
            return equal(a, b) == (op == 1);
        if (op >= 7) {
            bool found = false;
            if (b.kind == V::List) {
                for (const V &item : b.list)
                    found = found || equal(a, item);
            } else if (a.kind == V::String && b.kind == V::String) {
                found = b.text.contains(a.text);
            } else {
                return -1;
            }
            return found == (op == 7);
        }
        int c = 0;
        if (numeric(a, &x) && numeric(b, &y))
            c = x < y ? -1 : x > y ? 1 : 0;
        else if (a.kind == V::String && b.kind == V::String)
            c = a.text.compare(b.text);
        else
            return -1;
        return op == 3 ? c <= 0 : op == 4 ? c >= 0 : op == 5 ? c < 0 : c > 0;
    }
    V comparison()
    {
        V a = arith();
        bool compared = false, all = true, error = false;
        for (;;) {
            int op = 0;
            const int before = pos;
            if (accept("=="))
                op = 1;
            else if (accept("!="))
                op = 2;
            else if (accept("<="))
                op = 3;
            else if (accept(">="))
                op = 4;
            else if (accept("<"))
                op = 5;
            else if (accept(">"))
                op = 6;
            else if (accept("in"))
                op = 7;
            else if (accept("not") && accept("in"))
                op = 8;
            if (op == 0) {
                pos = before;
                break;
            }
            const V b = arith();
            compared = true;
            const int r = a.isError() || b.isError() ? -1 : compare(op, a, b);
            if (r < 0)
                error = true;
            else if (r == 0)
                all = false;
            a = b;
        }
        if (!compared)
            return a;
        return error ? V() : V::fromBool(all);
    }
    V arith()
    {
        V a = term();
        for (;;) {
            const bool plus = accept("+");
            if (!plus && !accept("-"))
                return a;
            const V b = term();
            double x, y;
            if (plus && a.kind == V::String && b.kind == V::String)
                a = V::fromText(a.text + b.text);
            else if (numeric(a, &x) && numeric(b, &y))
                a = number(plus ? x + y : x - y);
            else
                a = V();
        }
    }
    V term()
    {
        V a = factor();
        for (;;) {
            int op = 0;
            if (accept("*"))
                op = 1;
            else if (accept("//"))
                op = 2;
            else if (accept("/"))
                op = 3;
            else if (accept("%"))
                op = 4;
            else
                return a;
            const V b = factor();
            double x, y;
            if (!numeric(a, &x) || !numeric(b, &y) || (op > 1 && y == 0)) {
                a = V();
                continue;
            }
            a = number(op == 1       ? x * y
                           : op == 2 ? std::floor(x / y)
                           : op == 3 ? x / y
                                     : x - y * std::floor(x / y));
        }
    }
    V factor()
    {
        if (accept("-")) {
            const V a = factor();
            double x;
            return numeric(a, &x) ? number(-x) : V();
        }
        if (accept("+"))
            return factor();
        V a = primary();
        if (accept("**")) {
            const V b = factor();
            double x, y;
            return numeric(a, &x) && numeric(b, &y) ? number(std::pow(x, y)) : V();
        }
        return a;
    }
    QString name()
    {
        skipSpace();
        const int start = pos;
        while (pos < s.size()
               && (s.at(pos).isLetterOrNumber() || s.at(pos) == QLatin1Char('_')
                   || s.at(pos) == QLatin1Char('.')))
            ++pos;
        return s.mid(start, pos - start);
    }
    V primary()
    {
        skipSpace();
        if (pos >= s.size()) {
            failed = true;
            return V();
        }
        V v;
        const QChar c = s.at(pos);
        if (c == QLatin1Char('(')) {
            ++pos;
            v = ternary();
            expect(")");
        } else if (c == QLatin1Char('[')) {
            ++pos;
            v.kind = V::List;
            if (!accept("]")) {
                do
                    v.list.append(ternary());
                while (accept(","));
                expect("]");
            }
            for (const V &item : v.list)
                if (item.isError())
                    v = V();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const int end = s.indexOf(c, pos + 1);
            if (end < 0) {
                failed = true;
                return V();
            }
            v = V::fromText(s.mid(pos + 1, end - pos - 1));
            pos = end + 1;
        } else if (c.isDigit() || c == QLatin1Char('.')) {
            const int start = pos;
            while (pos < s.size()
                   && (s.at(pos).isDigit() || s.at(pos) == QLatin1Char('.')
                       || s.at(pos) == QLatin1Char('e') || s.at(pos) == QLatin1Char('E')
                       || ((s.at(pos) == QLatin1Char('-') || s.at(pos) == QLatin1Char('+'))
                           && (s.at(pos - 1) == QLatin1Char('e')
                               || s.at(pos - 1) == QLatin1Char('E')))))
                ++pos;
            bool ok = false;
            const double x = s.midRef(start, pos - start).toDouble(&ok);
            if (!ok)
                failed = true;
            v = V::fromNumber(x);
        } else if (c.isLetter() || c == QLatin1Char('_')) {
            const QString id = name();
            if (accept("("))
                v = call(id);
            else if (id == QLatin1String("True") || id == QLatin1String("False"))
                v = V::fromBool(id == QLatin1String("True"));
            else if (id == QLatin1String("math.pi"))
                v = V::fromNumber(M_PI);
            else
                v = lookup(id);
        } else {
            failed = true;
            return V();
        }
        while (accept("[")) {
            const V i = ternary();
            expect("]");
            double x;
            if (v.kind == V::List && numeric(i, &x) && x >= 0 && x < v.list.size())
                v = v.list.at(int(x));
            else
                v = V();
        }
        return v;
    }
    V call(const QString &f)
    {
        QString mapped;
        if (f == QLatin1String("map")) {
            mapped = name();
            expect(",");
        }
        QVector<V> args;
        if (!accept(")")) {
            do
                args.append(ternary());
            while (accept(","));
            expect(")");
        }
        for (const V &a : args)
            if (a.isError())
                return V();
        if (!mapped.isEmpty()) {
            if (args.size() != 1 || args[0].kind != V::List)
                return V();
            V out;
            out.kind = V::List;
            for (const V &item : args[0].list) {
                const V r = apply(mapped, {item});
                if (r.isError())
                    return V();
                out.list.append(r);
            }
            return out;
        }
        return apply(f, args);
    }
    V apply(const QString &f, const QVector<V> &args)
    {
        const auto is = [&f](const char *n) { return f == QLatin1String(n); };
        double x = 0;
        const bool one = args.size() == 1;
        const bool num = one && numeric(args[0], &x);
        if (is("resolveOrValue") || is("extruderValues") || is("extruderValue")) {
            // One extruder: every per-extruder lookup is the setting itself.
            const V &key = args.isEmpty() ? V() : args.last();
            if (args.isEmpty() || key.kind != V::String || args.size() > 2)
                return V();
            V v = lookup(key.text);
            if (v.isError() || !is("extruderValues"))
                return v;
            V list;
            list.kind = V::List;
            list.list.append(v);
            return list;
        }
        if (is("defaultExtruderPosition"))
            return V::fromText(QStringLiteral("0"));
        if (is("max") || is("min") || is("sum") || is("any") || is("all") || is("len")) {
            const QVector<V> items = one && args[0].kind == V::List ? args[0].list : args;
            if (is("len"))
                return one && args[0].kind == V::List ? V::fromNumber(items.size()) : V();
            if (is("any") || is("all")) {
                bool r = is("all");
                for (const V &item : items)
                    r = is("any") ? r || item.truth() : r && item.truth();
                return V::fromBool(r);
            }
            if (items.isEmpty() && !is("sum"))
                return V();
            double acc = is("sum") ? 0 : 0;
            for (int i = 0; i < items.size(); ++i) {
                double y;
                if (!numeric(items[i], &y))
                    return V();
                acc = is("sum") ? acc + y : i == 0 ? y : is("max") ? qMax(acc, y) : qMin(acc, y);
            }
            return V::fromNumber(acc);
        }
        if (is("round")) {
            double digits = 0;
            if (args.isEmpty() || args.size() > 2 || !numeric(args[0], &x)
                || (args.size() == 2 && !numeric(args[1], &digits)))
                return V();
            const double scale = std::pow(10.0, digits);
            // Python rounds halves to even.
            return number(std::nearbyint(x * scale) / scale);
        }
        if (is("int")) {
            if (num)
                return number(std::trunc(x));
            bool ok = false;
            const double v
                = one && args[0].kind == V::String ? args[0].text.trimmed().toInt(&ok) : 0;
            return ok ? V::fromNumber(v) : V();
        }
        if (is("float")) {
            if (num)
                return V::fromNumber(x);
            bool ok = false;
            const double v = one && args[0].kind == V::String ? args[0].text.toDouble(&ok) : 0;
            return ok ? number(v) : V();
        }
        if (is("abs"))
            return num ? number(std::abs(x)) : V();
        if (is("math.ceil"))
            return num ? number(std::ceil(x)) : V();
        if (is("math.floor"))
            return num ? number(std::floor(x)) : V();
        if (is("math.sqrt"))
            return num && x >= 0 ? number(std::sqrt(x)) : V();
        if (is("math.log"))
            return num && x > 0 ? number(std::log(x)) : V();
        if (is("math.tan"))
            return num ? number(std::tan(x)) : V();
        if (is("math.radians"))
            return num ? number(x * M_PI / 180) : V();
        return V();
    }

    const QString &s;
    const FormulaLookup &lookup;
    int pos = 0;
    bool failed = false;
};

} // namespace

FormulaValue evaluateFormula(const QString &expression, const FormulaLookup &lookup)
{
    return Parser(expression, lookup).run();
}
