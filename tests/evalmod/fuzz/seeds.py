#!/usr/bin/python3
"""Writes the expressions of the evaluator's test tables as fuzz seeds.

    seeds.py CORPUS [ignored...]

A table row starts with the expression's string literal: {"i + 1", ...}.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = ['evalmod_test.cpp', 'operators_test.cpp']
ROW = re.compile(r'^\s*\{"((?:[^"\\]|\\.)*)",')
ESCAPE = re.compile(r'\\(x[0-9a-fA-F]+|[0-7]{1,3}|.)')
SIMPLE = {'n': 10, 't': 9, 'r': 13, '0': 0, '\\': 92, '"': 34, "'": 39, '?': 63}


def unescape(literal):
    out = bytearray()
    pos = 0
    for m in ESCAPE.finditer(literal):
        out += literal[pos:m.start()].encode('latin-1')
        e = m.group(1)
        if e[0] == 'x':
            out.append(int(e[1:], 16) & 0xFF)
        elif e[0] in '01234567':
            out.append(int(e, 8) & 0xFF)
        else:
            out.append(SIMPLE.get(e, ord(e)))
        pos = m.end()
    out += literal[pos:].encode('latin-1')
    return bytes(out)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write('usage: seeds.py CORPUS\n')
        return 2
    corpus = argv[1]
    os.makedirs(corpus, exist_ok=True)
    count = 0
    for table in TABLES:
        with open(os.path.join(HERE, '..', table), encoding='latin-1') as f:
            for line in f:
                m = ROW.match(line)
                if not m:
                    continue
                with open(os.path.join(corpus, 'row_%03d' % count), 'wb') as seed:
                    seed.write(unescape(m.group(1)))
                count += 1
    if count == 0:
        sys.stderr.write('no table rows found\n')
        return 1
    print('%d seeds' % count)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
