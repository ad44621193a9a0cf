#!/usr/bin/env python3
"""Prints what the xdot reader should keep for every node and edge, taken
from the layout tool's JSON output of the same layout (dot -Tjson, written in
the same run as the xdot file).  The JSON holds the drawing operations parsed
by the tool itself, with no quoting and no line breaks, so it is an oracle
independent of the xdot scanner.

Usage: dot_json_texts.py LAYOUT.json > EXPECTED

One line per kept drawing text:
    node|edge TOLVARID ellipse|label|spline|polygon FILLED OPERANDS
where OPERANDS is the kept operation's operands as the xdot format writes
them (numbers with at most two decimals, a text as "n -bytes"), each followed
by a blank.  The operation kept is the first one of its attribute that is not
a colour (nor a font in _ldraw_, nor a style in _hdraw_), when it is of the
kind the drawer uses; otherwise no line is printed for it.
"""
import json
import sys


def num(v):
    text = "%.2f" % v
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return "-0" if text == "-0" else text


def points(op):
    pts = op["points"]
    return "%d " % len(pts) + "".join("%s %s " % (num(x), num(y)) for x, y in pts)


def text(t):
    data = t.encode("utf-8")
    return "%d -" % len(data), data


SKIP = {"_draw_": {"c", "C"}, "_ldraw_": {"c", "C", "F"}, "_hdraw_": {"c", "C", "S"}}
ALIGN = {"l": "-1", "c": "0", "r": "1"}


def kept(attr, ops):
    """(field, filled, operand bytes) of the operation the reader keeps, or None."""
    for op in ops:
        letter = op["op"]
        if letter in SKIP[attr]:
            continue
        if attr == "_draw_" and letter in ("e", "E"):
            x, y, w, h = op["rect"]
            return "ellipse", int(letter == "E"), ("%s %s %s %s " % tuple(map(num, (x, y, w, h)))).encode()
        if attr == "_draw_" and letter == "b":  # the JSON writer names an unfilled B-spline "b"
            return "spline", 0, points(op).encode()
        if attr == "_ldraw_" and letter == "T":
            x, y = op["pt"]
            head, data = text(op["text"])
            prefix = "%s %s %s %s %s" % (num(x), num(y), ALIGN[op["align"]], num(op["width"]), head)
            return "label", 0, prefix.encode() + data + b" "
        if attr == "_hdraw_" and letter in ("p", "P"):
            return "polygon", int(letter == "P"), points(op).encode()
        return None
    return None


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        layout = json.load(f)
    out = sys.stdout.buffer
    for kind, records in (("node", layout.get("objects", [])), ("edge", layout.get("edges", []))):
        for record in records:
            if "tolvarId" not in record:
                continue
            for attr in ("_draw_", "_ldraw_", "_hdraw_"):
                found = kept(attr, record.get(attr, []))
                if found:
                    field, filled, operands = found
                    out.write(("%s %s %s %d " % (kind, record["tolvarId"], field, filled)).encode())
                    out.write(operands + b"\n")


if __name__ == "__main__":
    main()
