#!/usr/bin/env python3
"""Validates JSON documents of varnock-inspect against the schemas shipped with it.

    validate_json.py SCHEMA_DIR DOCUMENT FILE...

DOCUMENT is the command whose JSON each FILE holds (areas, list, check, plan, files, duplicates);
its schema is SCHEMA_DIR/varnock-inspect-DOCUMENT.schema.json. Exit status 0 when every file is
valid, 1 when one is not (each problem on a line), 77 when python3-jsonschema is missing.
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed: the JSON documents cannot be checked", file=sys.stderr)
    sys.exit(77)


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    schema_dir, document = sys.argv[1], sys.argv[2]
    with open(f"{schema_dir}/varnock-inspect-{document}.schema.json", encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    status = 0
    for name in sys.argv[3:]:
        with open(name, encoding="utf-8") as f:
            try:
                instance = json.load(f)
            except json.JSONDecodeError as error:
                print(f"{name}: not JSON: {error}")
                status = 1
                continue
        for error in sorted(validator.iter_errors(instance), key=lambda e: list(e.absolute_path)):
            path = "/".join(str(part) for part in error.absolute_path)
            print(f"{name}: {document} at /{path}: {error.message}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
