#!/usr/bin/python3
"""Writes expected.jsonl: what Python's json.dumps writes for each case below, in every
combination of ensure_ascii, separators and allow_nan, plus the compact form with '<', '>' and
'&' written as \\u escapes (the form embedded in HTML script elements).

Each line: {"name": ..., "value": <tagged value>, "expected": {<combination>: text or null}}.
null means json.dumps refuses the value (ValueError). The tagged value lets the C++ test build
exactly the same boost::json::value without going through a parser:
  {"t": "null"} {"t": "bool", "v": true}
  {"t": "i64", "v": "-5"}  {"t": "u64", "v": "18446744073709551615"}   (decimal digits)
  {"t": "f64", "bits": "3ff0000000000000"}                            (IEEE-754 bits, hex)
  {"t": "str", "hex": "c3a9"}                                         (the UTF-8 bytes, hex)
  {"t": "arr", "items": [...]}  {"t": "obj", "members": [["6b6579", value], ...]}
Strings may hold bytes that are not valid UTF-8; Python sees them decoded with
errors="replace" (one U+FFFD per maximal invalid subsequence).

Run with /usr/bin/python3 from this directory: ./make_expected.py > expected.jsonl
"""
import json
import struct
import sys


def null():
    return ({"t": "null"}, None)


def boolean(b):
    return ({"t": "bool", "v": b}, b)


def i64(n):
    assert -(2**63) <= n < 2**63
    return ({"t": "i64", "v": str(n)}, n)


def u64(n):
    assert 0 <= n < 2**64
    return ({"t": "u64", "v": str(n)}, n)


def f64(x):
    bits = struct.unpack("<Q", struct.pack("<d", x))[0]
    return ({"t": "f64", "bits": "%016x" % bits}, x)


def raw(b):
    return ({"t": "str", "hex": b.hex()}, b.decode("utf-8", "replace"))


def s(text):
    return raw(text.encode("utf-8"))


def arr(*items):
    return ({"t": "arr", "items": [i[0] for i in items]}, [i[1] for i in items])


def obj(*members):
    # members: (key bytes or str, tagged value)
    tagged = []
    py = {}
    for key, value in members:
        kb = key.encode("utf-8") if isinstance(key, str) else key
        tagged.append([kb.hex(), value[0]])
        py[kb.decode("utf-8", "replace")] = value[1]
    return ({"t": "obj", "members": tagged}, py)


INF = float("inf")
NAN = float("nan")

CASES = [
    ("null", null()),
    ("true", boolean(True)),
    ("false", boolean(False)),
    # floats: Python's repr, the shortest text that reads back
    ("zero", f64(0.0)),
    ("negative_zero", f64(-0.0)),
    ("half", f64(0.5)),
    ("forty_five_and_a_half", f64(45.5)),
    ("one_e_minus_5", f64(1e-05)),
    ("one_e_minus_4", f64(1e-04)),
    ("one_e_minus_7", f64(1e-7)),
    ("point_one_plus_point_two", f64(0.1 + 0.2)),
    ("one_e_15", f64(1e15)),
    ("one_e_16", f64(1e16)),
    ("one_e_22", f64(1e22)),
    ("integral_float", f64(123456789.0)),
    ("negative_float", f64(-2.5)),
    ("smallest_subnormal", f64(5e-324)),
    ("smallest_normal", f64(2.2250738585072014e-308)),
    ("max_double", f64(1.7976931348623157e308)),
    ("lowest_double", f64(-1.7976931348623157e308)),
    ("seventeen_digits", f64(0.30000000000000004)),
    ("nan", f64(NAN)),
    ("infinity", f64(INF)),
    ("negative_infinity", f64(-INF)),
    # integers at the bounds of both Boost kinds
    ("int_zero", i64(0)),
    ("int_minus_one", i64(-1)),
    ("int64_min", i64(-(2**63))),
    ("int64_max", i64(2**63 - 1)),
    ("uint64_small", u64(7)),
    ("uint64_above_int64", u64(2**63)),
    ("uint64_max", u64(2**64 - 1)),
    # strings
    ("empty_string", s("")),
    ("plain_ascii", s("Buongiorno, Elio!")),
    ("quote_and_backslash", s('say "hi" \\ bye /')),
    ("named_escapes", s("a\nb\rc\td\be\ff")),
    ("all_controls", s("".join(chr(c) for c in range(0x20)))),
    ("delete_and_c1", s("\x7f\x80\x9f\xa0")),
    ("latin_letters", s("Sì, perché città è già così")),
    ("bmp_beyond_latin", s("€ – “quoted” ✓ 中文 \u2028\u2029 \ufeff \uffff")),
    ("astral", s("\U0001F600 \U00010000 \U0010FFFF")),
    ("html_characters", s("<script>a && b</script> 'x'")),
    ("escape_at_both_ends", s("\n middle \"")),
    ("long_plain_run", s("x" * 300 + "\t" + "y" * 300)),
    # bytes that are not valid UTF-8 are replaced, never copied through
    ("invalid_lone_continuation", raw(b"a\x80b")),
    ("invalid_lead_byte", raw(b"\xff\xfe")),
    ("invalid_truncated_sequence", raw(b"ok \xe2\x82")),
    ("invalid_encoded_surrogate", raw(b"\xed\xa0\x80x")),
    ("invalid_overlong", raw(b"\xc0\xaf\xe0\x80\xaf")),
    ("invalid_above_max", raw(b"\xf4\x90\x80\x80")),
    ("invalid_mixed_with_valid", raw("é".encode() + b"\xc3" + "😀".encode())),
    # containers
    ("empty_array", arr()),
    ("empty_object", obj()),
    ("nested_empty", arr(arr(), obj(), arr(arr()))),
    ("flat_array", arr(i64(1), f64(2.0), s("three"), null(), boolean(True))),
    ("member_order_kept", obj(("zeta", i64(1)), ("alpha", i64(2)), ("mid", i64(3)))),
    ("empty_key", obj(("", s("")))),
    ("escaped_keys", obj(("tab\there", i64(1)), ("città", i64(2)), ("\U0001F600", i64(3)), (b"\xff", i64(4)))),
    (
        "nested_record",
        obj(
            ("id", s("3f1c")),
            ("score", f64(87.5)),
            ("tags", arr(s("edilizia"), s("Torino"))),
            ("meta", obj(("count", i64(0)), ("ratio", f64(0.0)), ("note", null()))),
            ("rows", arr(obj(("a", i64(1))), obj(("b", arr(f64(1e-05), f64(1e16)))))),
        ),
    ),
    ("nan_inside_container", obj(("ok", i64(1)), ("bad", arr(f64(NAN))))),
    ("infinity_as_member", obj(("x", f64(-INF)))),
]


def combinations():
    for ensure_ascii in (True, False):
        for compact in (False, True):
            for allow_nan in (True, False):
                name = "ascii=%d compact=%d nan=%d html=0" % (ensure_ascii, compact, allow_nan)
                kwargs = {"ensure_ascii": ensure_ascii, "allow_nan": allow_nan}
                if compact:
                    kwargs["separators"] = (",", ":")
                yield name, kwargs, False
        yield "ascii=%d compact=1 nan=0 html=1" % ensure_ascii, {
            "ensure_ascii": ensure_ascii,
            "allow_nan": False,
            "separators": (",", ":"),
        }, True


def html_safe(text):
    # Only string contents can hold these characters in JSON text.
    return text.replace("&", "\\u0026").replace("<", "\\u003c").replace(">", "\\u003e")


def main():
    names = set()
    for name, (tagged, py) in CASES:
        assert name not in names, name
        names.add(name)
        expected = {}
        for combo, kwargs, html in combinations():
            try:
                text = json.dumps(py, **kwargs)
                expected[combo] = html_safe(text) if html else text
            except ValueError:
                expected[combo] = None
        sys.stdout.write(json.dumps({"name": name, "value": tagged, "expected": expected}) + "\n")


if __name__ == "__main__":
    main()
