#!/usr/bin/env python3
"""Checks the JSON records the mvcli tests collected against the records' schema.

Usage: check_records.py SCHEMA DIRECTORY

Every *.jsonl file in DIRECTORY holds records, one a line; a *.stream.jsonl file is the
whole standard output of one run of mvcli with --json, so it must also be a stream: the
stream record first and only there. Beside the schema it checks what a schema cannot
say: the text is UTF-8, every line one object, the keys in their documented order
(record first, wall_time right after time, error_kind right after error).
Exit status 0 when all is well, 1 with a line for each fault, 77 (skipped) without the
jsonschema module.
"""
import json
import pathlib
import sys

try:
    import jsonschema
except ImportError:
    print("the Python module jsonschema is missing (Debian: python3-jsonschema; "
          "scripts/deps.sh installs it)")
    sys.exit(77)


def right_after(keys, before, after):
    return before not in keys or (after in keys and keys.index(after) == keys.index(before) + 1)


class Checker:
    """The schema, and for a clearer message a validator of each record's own kind."""

    def __init__(self, schema):
        jsonschema.Draft202012Validator.check_schema(schema)
        self.schema = schema
        self.whole = self.validator(schema)
        self.kinds = {ref["$ref"].split("/")[-1] for ref in schema["oneOf"]}
        self.own = {}

    def validator(self, schema):
        return jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())

    def fault(self, record):
        errors = list(self.whole.iter_errors(record))
        if not errors:
            return None
        kind = record.get("record")
        if kind in self.kinds:
            if kind not in self.own:
                self.own[kind] = self.validator({"$defs": self.schema["$defs"], "$ref": f"#/$defs/{kind}"})
            errors = list(self.own[kind].iter_errors(record)) or errors
        return jsonschema.exceptions.best_match(errors)


def check_file(path, checker, faults):
    try:
        lines = path.read_bytes().decode("utf-8").splitlines()
    except UnicodeDecodeError as e:
        faults.append(f"{path.name}: not UTF-8: {e}")
        return 0
    kinds = []
    for number, line in enumerate(lines, 1):
        where = f"{path.name}:{number}"
        try:
            record = json.loads(line)
        except json.JSONDecodeError as e:
            faults.append(f"{where}: not JSON ({e}): {line[:200]}")
            continue
        if not isinstance(record, dict):
            faults.append(f"{where}: not an object: {line[:200]}")
            continue
        kinds.append(record.get("record"))
        error = checker.fault(record)
        if error is not None:
            path_text = "/".join(str(p) for p in error.absolute_path)
            faults.append(f"{where}: {error.message} (at /{path_text}): {line[:300]}")
        keys = list(record)
        if keys[:1] != ["record"]:
            faults.append(f"{where}: record is not the first key")
        if "wall_time" in keys and not right_after(keys, "time", "wall_time"):
            faults.append(f"{where}: wall_time does not follow time")
        if record.get("record") == "result" and not right_after(keys, "error", "error_kind"):
            faults.append(f"{where}: error_kind does not follow error")
    if path.name.endswith(".stream.jsonl") and (kinds[:1] != ["stream"] or kinds.count("stream") != 1):
        faults.append(f"{path.name}: the stream record is not first and alone: {kinds[:5]}")
    return len(lines)


def main():
    schema = json.loads(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8"))
    checker = Checker(schema)
    files = sorted(pathlib.Path(sys.argv[2]).glob("*.jsonl"))
    faults = []
    count = sum(check_file(path, checker, faults) for path in files)
    if not files:
        faults.append(f"no records in {sys.argv[2]}: the mvcli tests collect them there")
    for fault in faults:
        print(fault)
    print(f"{count} records in {len(files)} files, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
