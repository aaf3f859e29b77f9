/*
 * Splits a Python-style expression into tokens and works out its value for a given set of names.
 * tokenizeFormula() turns the text into operators, numbers, quoted text and names, storing with
 * each name the reference that resolve() returns. evaluateFormula() then runs a recursive-descent
 * parser that computes values as it reads, one method per level of precedence, and gets the values
 * of names through the lookup callback. Nothing is short-circuited: both branches of a conditional
 * and both sides of "and" and "or" are read and computed, and the unwanted result is dropped. A
 * malformed formula sets a flag that fails the whole result, while a value that cannot be computed
 * travels as an Error value and matters only where it is used.
 */
#include "formula.h"

#include <cmath>
#include <limits>
#include <cstring>

// Truth as in Python: zero, empty text and an empty list are false. An Error also counts as false
// here, so the parser tests isError() before it lets a truth value decide anything.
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

// Booleans count as 1 and 0 in arithmetic, as in Python, so True + 1 is 2. On false, *out is left
// unset and must not be read.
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

// Turns an overflow or NaN into an Error, so 10 ** 400 does not reach later steps as infinity.
// Code that must let an infinity through calls V::fromNumber directly.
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
    // Only references are kept, so the tokens and the lookup must outlive the parser.
    Parser(const QVector<FormulaToken> &tokens, const FormulaLookup &lookup)
        : t(tokens)
        , lookup(lookup)
    {
    }

    // Tokens left over after a complete expression are an error too: "1 2" gives an Error, not 1.
    // An empty token list fails in primary().
    V run()
    {
        V v = ternary();
        return failed || !atEnd() ? V() : v;
    }

private:
    bool atEnd() const { return pos >= t.size(); }
    bool peek(FormulaToken::Op op) const
    {
        return pos < t.size() && t[pos].kind == FormulaToken::Operator && t[pos].op == op;
    }
    // Moves past the token only on a match, so callers can try one operator after another.
    bool accept(FormulaToken::Op op)
    {
        if (!peek(op))
            return false;
        ++pos;
        return true;
    }
    void expect(FormulaToken::Op op)
    {
        if (!accept(op))
            failed = true;
    }

    // The value before "if" is computed before the condition is known, so an Error in it must not
    // stop the parse; it is simply not returned when the other branch is chosen. The recursion
    // after "else" makes "a if c else b if d else e" group to the right.
    V ternary()
    {
        V a = orTest();
        if (!accept(FormulaToken::If))
            return a;
        const V c = orTest();
        expect(FormulaToken::Else);
        const V b = ternary();
        if (c.isError())
            return V();
        return c.truth() ? a : b;
    }
    // The result is one of the operands, not a boolean: "0 or 5" is 5. The right side is parsed
    // even when the left already decides, because pos has to move past it; its value, or its
    // Error, is then ignored.
    V orTest()
    {
        V a = andTest();
        while (accept(FormulaToken::Or)) {
            const V b = andTest();
            if (a.isError())
                continue;
            if (!a.truth())
                a = b;
        }
        return a;
    }
    // The mirror of orTest(): "2 and 3" is 3 and "0 and x" is 0, even if x is an Error. An Error
    // on the left stays the result.
    V andTest()
    {
        V a = notTest();
        while (accept(FormulaToken::And)) {
            const V b = notTest();
            if (a.isError())
                continue;
            if (a.truth())
                a = b;
        }
        return a;
    }
    // Sits above comparison(), so "not a == b" means not (a == b).
    V notTest()
    {
        if (accept(FormulaToken::Not)) {
            const V a = notTest();
            return a.isError() ? V() : V::fromBool(!a.truth());
        }
        return comparison();
    }
    // Values of different kinds are unequal rather than an error: '1' == 1 is false, while True ==
    // 1 is true through numeric().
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
        // "in" looks for an equal item in a list or for a substring in text; "not in" flips the
        // answer. With anything else on the right there is no answer.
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
    // Comparisons chain as in Python: "1 < x < 5" tests 1 < x and then x < 5, because the right
    // operand becomes the next left one. One pair that cannot be compared makes the whole chain an
    // Error, even if an earlier pair was already false.
    V comparison()
    {
        V a = arith();
        bool compared = false, all = true, error = false;
        for (;;) {
            int op = 0;
            const int before = pos;
            if (accept(FormulaToken::Eq))
                op = 1;
            else if (accept(FormulaToken::Ne))
                op = 2;
            else if (accept(FormulaToken::Le))
                op = 3;
            else if (accept(FormulaToken::Ge))
                op = 4;
            else if (accept(FormulaToken::Lt))
                op = 5;
            else if (accept(FormulaToken::Gt))
                op = 6;
            else if (accept(FormulaToken::In))
                op = 7;
            else if (accept(FormulaToken::Not) && accept(FormulaToken::In))
                op = 8;
            if (op == 0) {
                // A "not" without "in" after it has been consumed by the last test above, so the
                // position is put back for the caller to see that token.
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
    // The loop groups to the left: 10 - 3 - 2 is 5. Plus also joins two texts; any other mix with
    // a non-number is an Error, which then persists through the rest of the sum.
    V arith()
    {
        V a = term();
        for (;;) {
            const bool plus = accept(FormulaToken::Plus);
            if (!plus && !accept(FormulaToken::Minus))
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
            // A numbering local to this loop. Everything above 1 divides, which the zero check
            // below relies on.
            int op = 0;
            if (accept(FormulaToken::Star))
                op = 1;
            else if (accept(FormulaToken::FloorDiv))
                op = 2;
            else if (accept(FormulaToken::Slash))
                op = 3;
            else if (accept(FormulaToken::Percent))
                op = 4;
            else
                return a;
            const V b = factor();
            double x, y;
            if (!numeric(a, &x) || !numeric(b, &y) || (op > 1 && y == 0)) {
                a = V();
                continue;
            }
            // Floor division rounds down and the remainder takes the sign of the divisor, unlike
            // C++: -7 // 2 is -4, and -7 % 2 is -7 - 2 * -4 = 1.
            a = number(op == 1       ? x * y
                           : op == 2 ? std::floor(x / y)
                           : op == 3 ? x / y
                                     : x - y * std::floor(x / y));
        }
    }
    // The sign binds looser than the power: -2 ** 2 is -4. The exponent is read by factor() again,
    // which allows 2 ** -1 and groups to the right, so 2 ** 3 ** 2 is 2 ** 9 = 512.
    V factor()
    {
        if (accept(FormulaToken::Minus)) {
            const V a = factor();
            double x;
            return numeric(a, &x) ? number(-x) : V();
        }
        if (accept(FormulaToken::Plus))
            return factor();
        V a = primary();
        if (accept(FormulaToken::Pow)) {
            const V b = factor();
            double x, y;
            return numeric(a, &x) && numeric(b, &y) ? number(std::pow(x, y)) : V();
        }
        return a;
    }
    V primary()
    {
        if (atEnd()) {
            failed = true;
            return V();
        }
        V v;
        const FormulaToken &token = t[pos++];
        if (token.kind == FormulaToken::Operator && token.op == FormulaToken::LParen) {
            v = ternary();
            expect(FormulaToken::RParen);
        } else if (token.kind == FormulaToken::Operator && token.op == FormulaToken::LBracket) {
            v.kind = V::List;
            if (!accept(FormulaToken::RBracket)) {
                do
                    v.list.append(ternary());
                while (accept(FormulaToken::Comma));
                expect(FormulaToken::RBracket);
            }
            for (const V &item : qAsConst(v.list))
                if (item.isError())
                    v = V();
        } else if (token.kind == FormulaToken::Text) {
            v = V::fromText(token.text);
        } else if (token.kind == FormulaToken::Number) {
            v = V::fromNumber(token.number);
        } else if (token.kind == FormulaToken::Name) {
            // A name followed by a parenthesis is a function, so it is never passed to the lookup
            // as a setting.
            if (accept(FormulaToken::LParen))
                v = call(token.text);
            else if (token.text == QLatin1String("True") || token.text == QLatin1String("False"))
                v = V::fromBool(token.text == QLatin1String("True"));
            else if (token.text == QLatin1String("math.pi"))
                v = V::fromNumber(M_PI);
            else
                v = lookup(token.ref, token.text);
        } else {
            failed = true;
            return V();
        }
        // A loop, so that an element which is itself a list can be indexed again. A negative or
        // too large index gives an Error, and a fractional one is cut to its whole part.
        while (accept(FormulaToken::LBracket)) {
            const V i = ternary();
            expect(FormulaToken::RBracket);
            double x;
            if (v.kind == V::List && numeric(i, &x) && x >= 0 && x < v.list.size())
                v = v.list.at(int(x));
            else
                v = V();
        }
        return v;
    }
    // Entered with the opening parenthesis already consumed.
    V call(const QString &f)
    {
        QString mapped;
        // The first argument of map is a function's name, so it is taken straight from the token;
        // ternary() would look it up as a setting. map(int, [1.5, 2.5]) calls apply() once per
        // item and gives [1, 2].
        if (f == QLatin1String("map")) {
            if (atEnd() || t[pos].kind != FormulaToken::Name) {
                failed = true;
                return V();
            }
            mapped = t[pos++].text;
            expect(FormulaToken::Comma);
        }
        QVector<V> args;
        if (!accept(FormulaToken::RParen)) {
            do
                args.append(ternary());
            while (accept(FormulaToken::Comma));
            expect(FormulaToken::RParen);
        }
        // Arguments are computed before the call, so a single Error among them fails it and
        // apply() receives none.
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
        // The key is the last argument, so a position given before it is ignored. Being text found
        // only during evaluation, it has no reference from the tokenizer, and -1 is passed in its
        // place. extruderValues wraps the value in a list of one, so that sum, max or map can take
        // it.
        if (is("resolveOrValue") || is("extruderValues") || is("extruderValue")) {
            // One extruder: every per-extruder lookup is the setting itself.
            const V &key = args.isEmpty() ? V() : args.last();
            if (args.isEmpty() || key.kind != V::String || args.size() > 2)
                return V();
            V v = lookup(-1, key.text);
            if (v.isError() || !is("extruderValues"))
                return v;
            V list;
            list.kind = V::List;
            list.list.append(v);
            return list;
        }
        // Text, not a number, so comparing it with 0 by == is false; int() converts it.
        if (is("defaultExtruderPosition"))
            return V::fromText(QStringLiteral("0"));
        if (is("max") || is("min") || is("sum") || is("any") || is("all") || is("len")) {
            // A single list is spread into its items, so max([1, 2]) and max(1, 2) are the same.
            const QVector<V> items = one && args[0].kind == V::List ? args[0].list : args;
            if (is("len"))
                return one && args[0].kind == V::List ? V::fromNumber(items.size()) : V();
            if (is("any") || is("all")) {
                bool r = is("all");
                for (const V &item : items)
                    r = is("any") ? r || item.truth() : r && item.truth();
                return V::fromBool(r);
            }
            // Without items, sum is 0, any is false and all is true, but max and min have no
            // answer.
            if (items.isEmpty() && !is("sum"))
                return V();
            double acc = is("sum") ? 0 : 0;
            for (int i = 0; i < items.size(); ++i) {
                double y;
                if (!numeric(items[i], &y))
                    return V();
                acc = is("sum") ? acc + y : i == 0 ? y : is("max") ? qMax(acc, y) : qMin(acc, y);
            }
            // Not number(), so that an infinity made by float('inf') survives: max(5,
            // float('inf')) stays infinite.
            return V::fromNumber(acc);
        }
        if (is("round")) {
            double digits = 0;
            if (args.isEmpty() || args.size() > 2 || !numeric(args[0], &x)
                || (args.size() == 2 && !numeric(args[1], &digits)))
                return V();
            // round(3.14159, 2) scales to 314.159, rounds to 314 and divides back to 3.14.
            // nearbyint() follows the current rounding mode, which by default sends 2.5 to 2.
            const double scale = std::pow(10.0, digits);
            // Python rounds halves to even.
            return number(std::nearbyint(x * scale) / scale);
        }
        // Numbers are cut towards zero, so int(-2.7) is -2. Text must hold a whole number: ' 3 '
        // gives 3, but '2.5' is an Error. Other arguments leave ok false.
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
            const QString text
                = one && args[0].kind == V::String ? args[0].text.trimmed().toLower() : QString();
            // Python's way to say "no limit": float('inf').
            if (text == QLatin1String("inf") || text == QLatin1String("infinity")
                || text == QLatin1String("+inf"))
                return V::fromNumber(std::numeric_limits<double>::infinity());
            if (text == QLatin1String("-inf") || text == QLatin1String("-infinity"))
                return V::fromNumber(-std::numeric_limits<double>::infinity());
            const double v = text.toDouble(&ok);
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
        // An unknown function, like a setting without a value, is an Error value and not a syntax
        // failure, so it does no harm in a branch that is not taken.
        return V();
    }

    const QVector<FormulaToken> &t;
    const FormulaLookup &lookup;
    // Index of the next unread token. It only moves forward, except where comparison() gives back
    // a "not".
    int pos = 0;
    // Set on a syntax error and never cleared. Unlike an Error value, it fails run() even when the
    // fault lies in a branch that is not taken.
    bool failed = false;
};

} // namespace

// *ok becomes false on an unclosed quote, a malformed number or an unknown character; the tokens
// returned then stop before that point and must not be evaluated. resolve() is called for every
// name that is not a keyword, including function names and True or False.
QVector<FormulaToken> tokenizeFormula(const QString &s,
                                      const std::function<int(const QString &)> &resolve, bool *ok)
{
    // The position in this table is stored as the token's op, so the order must match
    // FormulaToken::Op. Symbols come before "if" and words from there on, and a longer symbol must
    // precede its own beginning: with "*" first, "**" would be read as two multiplications.
    static const char *const ops[]
        = {"**", "//", "==", "!=", "<=", ">=", "<",  ">",    "+",   "-",  "*",   "/",
           "%",  "(",  ")",  "[",  "]",  ",",  "if", "else", "and", "or", "not", "in"};
    QVector<FormulaToken> tokens;
    *ok = true;
    int pos = 0;
    while (pos < s.size()) {
        const QChar c = s.at(pos);
        if (c.isSpace()) {
            ++pos;
            continue;
        }
        FormulaToken token;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // The text runs to the next quote of the same kind. There are no escapes, but the
            // other kind of quote may appear inside.
            const int end = s.indexOf(c, pos + 1);
            if (end < 0) {
                *ok = false;
                return tokens;
            }
            token.kind = FormulaToken::Text;
            token.text = s.mid(pos + 1, end - pos - 1);
            pos = end + 1;
        } else if (c.isDigit()
                   || (c == QLatin1Char('.') && pos + 1 < s.size() && s.at(pos + 1).isDigit())) {
            const int start = pos;
            while (pos < s.size()
                   && (s.at(pos).isDigit() || s.at(pos) == QLatin1Char('.')
                       || s.at(pos) == QLatin1Char('e') || s.at(pos) == QLatin1Char('E')
                       || ((s.at(pos) == QLatin1Char('-') || s.at(pos) == QLatin1Char('+'))
                           && (s.at(pos - 1) == QLatin1Char('e')
                               || s.at(pos - 1) == QLatin1Char('E')))))
                ++pos;
            token.kind = FormulaToken::Number;
            token.number = s.midRef(start, pos - start).toDouble(ok);
            if (!*ok)
                return tokens;
        } else if (c.isLetter() || c == QLatin1Char('_')) {
            const int start = pos;
            // Dots are part of a name, which makes "math.ceil" a single token that apply() can
            // compare as a whole.
            while (pos < s.size()
                   && (s.at(pos).isLetterOrNumber() || s.at(pos) == QLatin1Char('_')
                       || s.at(pos) == QLatin1Char('.')))
                ++pos;
            token.kind = FormulaToken::Name;
            token.text = s.mid(start, pos - start);
            // Keywords are compared with the complete word, so "infill_line_distance" is not split
            // after "in".
            for (int i = FormulaToken::If; i <= FormulaToken::In; ++i)
                if (token.text == QLatin1String(ops[i])) {
                    token.kind = FormulaToken::Operator;
                    token.op = quint8(i);
                    token.text.clear();
                }
            if (token.kind == FormulaToken::Name)
                token.ref = resolve(token.text);
        } else {
            token.kind = FormulaToken::Operator;
            bool found = false;
            for (int i = 0; i < FormulaToken::If && !found; ++i) {
                const int n = int(std::strlen(ops[i]));
                if (s.midRef(pos, n) == QLatin1String(ops[i])) {
                    token.op = quint8(i);
                    pos += n;
                    found = true;
                }
            }
            if (!found) {
                *ok = false;
                return tokens;
            }
        }
        tokens.append(token);
    }
    return tokens;
}

// The tokens are not changed, so one tokenized formula can be evaluated repeatedly with different
// lookups. The lookup is also asked for names in branches that are not taken, so it should answer
// an unknown name with an Error value.
FormulaValue evaluateFormula(const QVector<FormulaToken> &tokens, const FormulaLookup &lookup)
{
    return Parser(tokens, lookup).run();
}
