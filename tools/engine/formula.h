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

// Looks a setting up by name; returns an Error value when it is unknown.
using FormulaLookup = std::function<FormulaValue(const QString &name)>;

// Evaluates `expression`; an Error value when it cannot (a syntax or a
// function beyond the supported part, a name the lookup does not know).
FormulaValue evaluateFormula(const QString &expression, const FormulaLookup &lookup);
