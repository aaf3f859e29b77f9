#!/usr/bin/env python3
"""Evaluates every formula of the engine's printer definitions with Python
itself, the language they are written in, as the reference the formula
evaluator of the engine wrapper is compared with.

    formulareference.py DEFINITIONS_FOLDER GIVEN.json

GIVEN.json maps setting keys to the texts a profile gives them. Prints a
JSON list of {"key", "formula", "kind", "text"} (kind: number, bool, string,
list or error), one entry per "value" formula of a setting that is not
given and per limit formula of any setting.
"""
import json
import math
import sys

LIMITS = ("minimum_value", "maximum_value", "minimum_value_warning", "maximum_value_warning")
NUMERIC = ("float", "int", "extruder", "optional_extruder")
TRUE_WORDS = ("true", "True", "on", "yes")


def text_of(formula):
    """A formula as the wrapper reads it: JSON numbers and booleans as their text."""
    return formula if isinstance(formula, str) else json.dumps(formula)


def collect(settings, out):
    for key, setting in settings.items():
        if setting.get("type") != "category" and key not in out:
            out[key] = setting
        if isinstance(setting.get("children"), dict):
            collect(setting["children"], out)


def main():
    folder, given_path = sys.argv[1], sys.argv[2]
    definitions = {}
    for name in ("fdmprinter", "fdmextruder"):
        with open(f"{folder}/{name}.def.json", encoding="utf-8") as f:
            collect(json.load(f).get("settings", {}), definitions)
    with open(given_path, encoding="utf-8") as f:
        given = json.load(f)

    def typed(setting, text):
        kind = setting.get("type")
        if kind in NUMERIC:
            try:
                value = float(text)
            except ValueError:
                return None
            return value if math.isfinite(value) else None
        if kind == "bool":
            if text in TRUE_WORDS:
                return True
            try:
                return int(text) != 0
            except ValueError:
                return False
        return text

    def default(setting):
        value = setting.get("default_value")
        kind = setting.get("type")
        if kind in NUMERIC:
            try:
                return float(value)
            except (TypeError, ValueError):
                return None
        if kind == "bool":
            return bool(value)
        if isinstance(value, str):
            return value
        # What a command line carries: the JSON text of a list or number.
        return json.dumps(value, separators=(",", ":"))

    def suits(setting, value):
        kind = setting.get("type")
        if value is None:
            return False
        if kind in NUMERIC:
            return isinstance(value, (int, float))
        if kind == "bool":
            return not isinstance(value, list)
        if not isinstance(value, str):
            return False
        return kind != "enum" or value in setting.get("options", {})

    memo = {}
    busy = set()

    def resolve(key):
        if key in memo:
            return memo[key]
        setting = definitions.get(key)
        if setting is None:
            raise NameError(key)
        if key in given:
            value = typed(setting, given[key])
        else:
            value = None
            formula = setting.get("value")
            if formula is not None and key not in busy:
                busy.add(key)
                try:
                    value = evaluate(text_of(formula))
                except Exception:  # noqa: BLE001 - any failure falls back, as in the wrapper
                    value = None
                busy.discard(key)
                if not suits(setting, value):
                    value = None
            if value is None:
                value = default(setting)
        memo[key] = value
        return value

    functions = {
        "math": math,
        "max": max,
        "min": min,
        "sum": sum,
        "any": any,
        "all": all,
        "len": len,
        "round": round,
        "int": int,
        "float": float,
        "abs": abs,
        "map": map,
        "extruderValue": lambda extruder, key: resolve(key),
        "extruderValues": lambda key: [resolve(key)],
        "resolveOrValue": resolve,
        "defaultExtruderPosition": lambda: "0",
    }

    def evaluate(formula):
        names = dict(functions)
        code = compile(formula.strip(), "<formula>", "eval")
        for name in code.co_names:
            if name in definitions:
                names[name] = resolve(name)
        names["__builtins__"] = {}
        return eval(code, names)  # noqa: S307 - the definitions' own expressions

    def describe(value):
        if isinstance(value, bool):
            return "bool", "true" if value else "false"
        if isinstance(value, (int, float)):
            return "number", repr(float(value))
        if isinstance(value, str):
            return "string", value
        if isinstance(value, (list, tuple)):
            return "list", json.dumps(value)
        return "error", f"a {type(value).__name__}"

    results = []
    for key, setting in definitions.items():
        formulas = []
        if setting.get("value") is not None and key not in given:
            formulas.append(("value", text_of(setting["value"])))
        formulas += [(limit, text_of(setting[limit])) for limit in LIMITS
                     if setting.get(limit) is not None]
        for what, formula in formulas:
            try:
                kind, text = describe(evaluate(formula))
            except Exception as error:  # noqa: BLE001 - reported, never hidden
                kind, text = "error", f"{type(error).__name__}: {error}"
            results.append({"key": key, "formula": what, "kind": kind, "text": text})
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
