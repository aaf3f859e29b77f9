#pragma once

#include <QString>
#include <QVector>

#include <functional>

// The printer definitions derive many settings from others with small
// Python expressions ("speed_print / 2", "1 if magic_spiralize else 0.8").
// The engine run from a command line only takes the plain defaults, so the
// wrapper works these out itself. This is the part of Python they use:
// numbers, strings, lists, names, arithmetic, comparisons, and/or/not,
// "a if c else b" and the handful of functions the definitions call.
struct FormulaValue
{
    enum Kind { Error, Number, Bool, String, List };
    Kind kind = Error;
    double number = 0;
    bool boolean = false;
    QString text;
    QVector<FormulaValue> list;

    static FormulaValue fromNumber(double v)
    {
        FormulaValue r;
        r.kind = Number;
        r.number = v;
        return r;
    }
    static FormulaValue fromBool(bool v)
    {
        FormulaValue r;
        r.kind = Bool;
        r.boolean = v;
        return r;
    }
    static FormulaValue fromText(const QString &v)
    {
        FormulaValue r;
        r.kind = String;
        r.text = v;
        return r;
    }
    bool isError() const { return kind == Error; }
    bool truth() const;
};

// One word of a formula. Formulas are cut into words once, when the
// definitions are read, with names resolved to setting numbers.
struct FormulaToken
{
    enum Kind : quint8 { Operator, Number, Text, Name };
    // Operators and keywords, in the order the tokenizer tries them.
    enum Op : quint8 {
        Pow,
        FloorDiv,
        Eq,
        Ne,
        Le,
        Ge,
        Lt,
        Gt,
        Plus,
        Minus,
        Star,
        Slash,
        Percent,
        LParen,
        RParen,
        LBracket,
        RBracket,
        Comma,
        If,
        Else,
        And,
        Or,
        Not,
        In
    };
    quint8 kind = Operator;
    quint8 op = 0;
    qint32 ref = -1; // a Name's setting number, -1 when it is none
    double number = 0;
    QString text; // a Text's contents, a Name's name
};

// Cuts `expression` into tokens; `resolve` gives a name's setting number
// (or -1). False in `ok` when the text has a character Python would not take.
QVector<FormulaToken> tokenizeFormula(const QString &expression,
                                      const std::function<int(const QString &)> &resolve, bool *ok);

// Looks a setting up by number (or by name when the number is -1); an
// Error value when it is unknown.
using FormulaLookup = std::function<FormulaValue(int ref, const QString &name)>;

// Evaluates a formula; an Error value when it cannot (a syntax or a
// function beyond the supported part, a name the lookup does not know).
FormulaValue evaluateFormula(const QVector<FormulaToken> &tokens, const FormulaLookup &lookup);
