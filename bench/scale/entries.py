#!/usr/bin/python3
"""Lists the entry addresses of a debuggee's functions, one hexadecimal
address a line, from its NAME.model.json: where the monitor plants each
function's entry breakpoint (the debug start; the fixture writer gives every
function one).

    entries.py NAME.model.json OUTPUT
"""
import json
import os
import sys


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[0]) as f:
        model = json.load(f)
    lines = ['%x' % (fn['address'] + fn['debug_start'])
             for module in model['modules'] for fn in module['functions'] if fn['debug_start'] != 0]
    with open(argv[1] + '.tmp', 'w') as f:
        f.write('\n'.join(lines) + '\n')
    os.replace(argv[1] + '.tmp', argv[1])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
