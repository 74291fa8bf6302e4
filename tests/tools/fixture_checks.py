#!/usr/bin/python3
"""Checks of the debug-information fixtures of the built debuggees.

    fixture_checks.py DEBUGGEE_DIR GROUP

GROUP is one of:
  winedump  what winedump reads from every program database and from the
            standard parts of every CodeView block equals the model;
  records   the rest of every CodeView block (names, type records, the name
            and type indices of the symbols), read by the layout's rules,
            equals the model;
  binary    the model of each program agrees with facts read from the linked
            image by the binutils (symbol addresses from nm, lines from
            addr2line, the frame set-up from the code bytes);
  variants  the written images keep their code, carry no DWARF, hold the
            debug information where the monitors look for it, and the writer
            gives the same bytes twice.
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.normpath(os.path.join(HERE, '..', '..', 'tools'))
SOURCE_ROOT = os.path.normpath(os.path.join(HERE, '..', 'debuggees'))
sys.path.insert(0, TOOLS)

import pefile  # noqa: E402

DEBUGGEE_DIR = None
WINEDUMP_TIMEOUT = 60
NM = 'i686-w64-mingw32-nm'
ADDR2LINE = 'i686-w64-mingw32-addr2line'
CXXFILT = 'i686-w64-mingw32-c++filt'


def debuggees(large=False):
    """(stem, extension) of every debuggee that has a model; the generated
    large program only when asked for (its dumps are huge)."""
    out = []
    for name in sorted(os.listdir(DEBUGGEE_DIR)):
        if name.endswith('.model.json'):
            stem = name[:-len('.model.json')]
            if stem == 'dbg_large' and not large:
                continue
            ext = '.dll' if os.path.exists(os.path.join(DEBUGGEE_DIR, stem + '.dll')) else '.exe'
            out.append((stem, ext))
    return out


def path(name):
    return os.path.join(DEBUGGEE_DIR, name)


def load_model(stem):
    with open(path(stem + '.model.json')) as f:
        return json.load(f)


def read(name):
    with open(path(name), 'rb') as f:
        return f.read()


def winedump(args):
    """winedump's output, bounded in time and size: a layout it misreads must
    not run away."""
    proc = subprocess.run(['winedump'] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=WINEDUMP_TIMEOUT)
    out = proc.stdout[:20 * 1024 * 1024]
    return out.decode('latin-1')


def hexnum(text):
    return int(text, 16)


# The model's records as lists of comparable facts ---------------------------

def expected_pdb_symbols(model, module):
    """What winedump lists for a module's symbol block, one tuple a record."""
    out = [('compile',)]
    for g in model['globals']:
        if g['module'] == module['name']:
            out.append(('data',))
    for _ in module['data']:
        out.append(('data',))
    for f in module['functions']:
        out.append(('proc', 'Global' if f['global'] else 'Local', f['pdb_name'], f['section'],
                    f['offset'], f['length'], f['type'], f['debug_start'], f['debug_end']))
        for v in f['params']:
            out.append(variable_fact(v))
        scope_facts(f, out, f['section'])
        out.append(('end',))
    return out


def variable_fact(v):
    if 'register' in v:
        return ('register', v['name'], v['register'], v['type'])
    return ('bprel', v['name'], v['bp_offset'], v['type'])


def scope_facts(scope, out, section):
    for v in scope['locals']:
        out.append(variable_fact(v))
    for _ in scope['statics']:
        out.append(('data',))
    for b in scope['blocks']:
        out.append(('block', section, b['offset'], b['length']))
        scope_facts(b, out, section)
        out.append(('end',))


_PROC = re.compile(r"^\s+[0-9a-f]+ => (Global|Local)-Proc V1: '(.*)' \(([0-9a-f]+):([0-9a-f]+)#([0-9a-f]+)\) "
                   r"type:([0-9a-f]+) attr:")
_DEBUG = re.compile(r"^\s+\\- Debug: start=([0-9a-f]+) end=([0-9a-f]+)")
_BPREL = re.compile(r"^\s+[0-9a-f]+ =>\s+BP-relative V1: '(.*)' @(-?\d+) type:([0-9a-f]+)")
_REGISTER = re.compile(r"^\s+[0-9a-f]+ =>\s+Register V1: '(.*)' .*")
_BLOCK = re.compile(r"^\s+[0-9a-f]+ =>\s+Block V1 '.*' \(([0-9a-f]+):([0-9a-f]+)#([0-9a-f]+)\)")
_END = re.compile(r"^\s+[0-9a-f]+ =>\s+End-Of")
_COMPILE = re.compile(r"^\s+[0-9a-f]+ => Compile V1 ")
_DATA = re.compile(r">>> Unsupported symbol-id 20[12] ")


def parse_symbols(lines):
    """Facts of winedump's symbol listing; procedures carry their debug range
    from the line that follows them."""
    out = []
    for line in lines:
        m = _PROC.match(line)
        if m:
            out.append(['proc', m.group(1), m.group(2), hexnum(m.group(3)), hexnum(m.group(4)),
                        hexnum(m.group(5)), hexnum(m.group(6))])
            continue
        m = _DEBUG.match(line)
        if m and out and out[-1][0] == 'proc':
            out[-1] += [hexnum(m.group(1)), hexnum(m.group(2))]
            continue
        m = _BPREL.match(line)
        if m:
            out.append(('bprel', m.group(1), int(m.group(2)), hexnum(m.group(3))))
            continue
        m = _BLOCK.match(line)
        if m:
            out.append(('block', hexnum(m.group(1)), hexnum(m.group(2)), hexnum(m.group(3))))
            continue
        if _END.match(line):
            out.append(('end',))
        elif _COMPILE.match(line):
            out.append(('compile',))
        elif _DATA.search(line):
            out.append(('data',))
        elif _REGISTER.match(line):
            out.append(('register',))
    return [tuple(x) for x in out]


def split_pdb_dump(text):
    """The types, global and per-module parts of a program-database dump."""
    lines = text.splitlines()
    parts = {'types': [], 'globals': [], 'modules': []}
    current = None
    for line in lines:
        if line.startswith('Types (TPI):'):
            current = parts['types']
            continue
        if line.startswith('Symbols:'):
            current = None
            continue
        if line.strip() == '------------globals-------------':
            current = parts['globals']
            continue
        if line.strip() == '--------symbol file-----------':
            parts['modules'].append([])
            current = parts['modules'][-1]
            continue
        if current is not None:
            current.append(line)
    return parts, lines


def type_facts(model):
    """Per type index, what winedump's listing of a 16-bit record shows."""
    out = {}
    for t in model['types']:
        leaf = t['leaf']
        i = t['index']
        if leaf in ('LF_CLASS', 'LF_STRUCTURE'):
            kind = 'Class' if leaf == 'LF_CLASS' else 'Struct'
            out[i] = ("%s V1 '%s'" % (kind, t['pdb_name']),
                      'elts:%d' % t['count'], 'fieldlist-type:%x' % t['fieldlist'],
                      'size:%d' % t['size'])
        elif leaf == 'LF_UNION':
            out[i] = ("Union V1 '%s'" % t['pdb_name'], 'count:%d' % t['count'],
                      'fieldlist-type:%x' % t['fieldlist'], 'size:%d' % t['size'])
        elif leaf == 'LF_ENUM':
            out[i] = ("Enum V1 '%s' type:%x field-type:%x count:%d" %
                      (t['pdb_name'], t['utype'], t['fieldlist'], t['count']),)
        elif leaf == 'LF_POINTER':
            out[i] = ('Pointer V1 to type:%x' % t['pointee'],)
        elif leaf == 'LF_MODIFIER':
            out[i] = ('Modifier V1 type:%x modif:%d' % (t['type'], t['attribute']),)
        elif leaf == 'LF_ARGLIST':
            out[i] = ('Arglist V1(#%d):%s' % (len(t['args']), ''.join(' %x' % a for a in t['args'])),)
        elif leaf == 'LF_PROCEDURE':
            out[i] = ('Procedure V1 ret_type:%x' % t['rettype'],
                      '(#%d args_type:%x)' % (t['params'], t['arglist']))
        elif leaf == 'LF_BITFIELD':
            out[i] = ('Bitfield V1:%x offset:%d #bits:%d' % (t['type'], t['position'], t['length']),)
        elif leaf == 'LF_ARRAY':
            out[i] = ("Array V1-''[%d type:%x] type:%x" % (t['size'], t['index_type'], t['element']),)
        elif leaf == 'LF_VTSHAPE':
            out[i] = ('VT Shape #%d:' % t['count'],)
        elif leaf == 'LF_MFUNCTION':
            out[i] = ('Unsupported type-id 9',)
        elif leaf in ('LF_FIELDLIST', 'LF_METHODLIST'):
            out[i] = (leaf,)
    return out


def field_facts(model):
    """Per field-list index, winedump's member lines in order."""
    out = {}
    for t in model['types']:
        if t['leaf'] != 'LF_FIELDLIST':
            continue
        facts = []
        for f in t['fields']:
            leaf = f['leaf']
            if leaf == 'LF_MEMBER':
                facts.append("Member V1: '%s' type:%x" % (f['name'], f['type']))
                facts[-1] += '@%d' % f['offset']
            elif leaf == 'LF_METHOD':
                facts.append("Method V1: '%s' overloaded=#%d method-list=%x" %
                             (f['pdb_name'], f['count'], f['mlist']))
            elif leaf == 'LF_ENUMERATE':
                facts.append("Enumerate V1: '%s' value:0x%x" % (f['name'], f['value']))
            elif leaf == 'LF_STMEMBER':
                facts.append("Static member V1: '%s' type:%x" % (f['name'], f['type']))
            elif leaf == 'LF_BCLASS':
                facts.append('Base class V1: type:%x@%d' % (f['type'], f['offset']))
            elif leaf in ('LF_VBCLASS', 'LF_IVBCLASS'):
                # winedump calls both kinds indirect.
                facts.append('Indirect virtual base class V1: type:%x (ptr:%x) vbpoff:%d vboff:%d' %
                             (f['type'], f['vbptr'], f['vbpoff'], f['vboff']))
            elif leaf == 'LF_VFUNCTAB':
                facts.append('Virtual function table V1: type:%x' % f['type'])
            else:
                facts.append(None)
        out[t['index']] = facts
    return out


def normalise_field(line):
    """A winedump member line without its access text, comparable with
    field_facts."""
    line = line.strip()
    line = re.sub(r' attr:\S+\s+', ' ', line)
    line = re.sub(r" @(\d+)$", r'@\1', line)
    line = re.sub(r"(type:[0-9a-f]+) @(\d+)", r'\1@\2', line)
    return line


class WinedumpProgramDatabase(unittest.TestCase):
    def test_every_database(self):
        for stem, ext in debuggees():
            with self.subTest(program=stem):
                self.check(stem, ext, load_model(stem))

    def check(self, stem, ext, model):
        text = winedump(['dump', path(stem + '.pdb')])
        parts, lines = split_pdb_dump(text)
        self.assertIn('Header (JG):', text)
        # The database's identity is the record's in the executable.
        record = winedump(['dump', '-j', 'debug', path(stem + '.pdb' + ext)])
        self.assertIn('Signature:         NB10', record)
        self.assertIn('Filename:          %s.pdb' % stem, record)
        stamp = re.search(r'TimeStamp:\s+([0-9A-F]{8})', record).group(1)
        age = re.search(r'Age:\s+([0-9A-F]{8})', record).group(1)
        self.assertRegex(text, r'TimeDateStamp: %s' % stamp.lower())
        self.assertRegex(text, r'Root:\n\tVersion:\s+\d+\n\tTimeDateStamp: %s\n\tAge:\s+%s' %
                         (stamp.lower(), age.lower()))
        self.check_types(model, parts['types'])
        self.check_modules(model, parts['modules'])
        udts = [(m.group(1), hexnum(m.group(2))) for m in
                (re.search(r"Udt V1 '(.*)': type:0x([0-9a-f]+)", l) for l in parts['globals']) if m]
        self.assertEqual(udts, [(u['name'], u['type']) for u in model['udts']])
        globals_seen = sum(1 for l in parts['globals'] if _DATA.search(l))
        self.assertEqual(globals_seen, len(model['globals']))

    def check_types(self, model, lines):
        text = '\n'.join(lines)
        first = hexnum(re.search(r'first_index:\s+([0-9a-f]+)', text).group(1))
        last = hexnum(re.search(r'last_index:\s+([0-9a-f]+)', text).group(1))
        self.assertEqual((first, last), (0x1000, 0x1000 + len(model['types'])))
        seen = {}
        members = {}
        current = None
        for line in lines:
            m = re.match(r'^\t([0-9a-f]+) => (.*)$', line)
            if m:
                current = hexnum(m.group(1))
                seen[current] = m.group(2)
                members[current] = []
                continue
            m = re.match(r'^>>> Unsupported type-id (\w+) for ([0-9a-f]+)', line)
            if m:
                current = hexnum(m.group(2))
                seen[current] = 'Unsupported type-id %s' % m.group(1)
                continue
            if current is not None and line.startswith('\t\t'):
                members[current].append(line)
        facts = type_facts(model)
        self.assertEqual(sorted(seen), sorted(facts), 'type indices listed')
        for index, fact in facts.items():
            shown = seen[index]
            if fact[0] == 'LF_FIELDLIST':
                self.assertEqual(shown, 'Fieldlist', hex(index))
            elif fact[0] == 'LF_METHODLIST':
                self.assertEqual(shown, 'Method list', hex(index))
            else:
                for piece in fact:
                    self.assertIn(piece, shown, hex(index))
        fields = field_facts(model)
        for index, expected in fields.items():
            shown = [normalise_field(l) for l in members[index]]
            self.assertEqual(len(shown), len(expected), hex(index))
            for got, want in zip(shown, expected):
                if want is not None:
                    self.assertEqual(got, want, hex(index))
        for t in model['types']:
            if t['leaf'] != 'LF_METHODLIST':
                continue
            shown = members[t['index']]
            # winedump steps over only two bytes of a 4-byte virtual-table
            # offset, so entries after the first such entry are misread.
            for got, want in zip(shown, t['methods']):
                self.assertIn('type:%x' % want['type'], got, hex(t['index']))
                if 'vtab_offset' in want:
                    self.assertIn('vtab-offset:%x' % want['vtab_offset'], got)
                    break

    def check_modules(self, model, modules):
        self.assertEqual(len(modules), len(model['modules']))
        for lines, module in zip(modules, model['modules']):
            text = '\n'.join(lines)
            self.assertIn('\tName: %s' % module['name'], text)
            self.assertEqual(hexnum(re.search(r'nSrcFiles:\s+([0-9a-f]+)', text).group(1)),
                             len(module['files']))
            self.assertEqual(parse_symbols(lines), expected_pdb_symbols(model, module),
                             module['name'])
            self.assertEqual(parse_pdb_lines(lines), expected_lines(module), module['name'])


def parse_pdb_lines(lines):
    out = []
    for line in lines:
        m = re.match(r'^\s+lines for file #\d+/\d+ (.*) (\d+)$', line)
        if m:
            out.append([m.group(1), []])
            continue
        m = re.match(r'^\s+([0-9a-f]{4}):([0-9a-f]+)-([0-9a-f]+) #(\d+)$', line)
        if m and out:
            out[-1][1].append([hexnum(m.group(1)), hexnum(m.group(2)), hexnum(m.group(3)), []])
            continue
        m = re.match(r'^\s+([0-9a-f]+) (\d+)$', line)
        if m and out and out[-1][1]:
            out[-1][1][-1][3].append([hexnum(m.group(1)), int(m.group(2))])
    return out


def expected_lines(module):
    return [[f['name'], [[s['section'], s['start'], s['end'], s['lines']] for s in f['segments']]]
            for f in module['files']]


# CodeView through winedump -------------------------------------------------

# Subsections whose layout is the standard one at least in their headers; the
# others (global types with 32-bit indices, the Borland global symbols and
# names) are kept from winedump, whose 16-bit reading of them does not end.
WINEDUMP_SUBSECTIONS = (0x120, 0x125, 0x127, 0x12d)


def read_directory(block):
    """The subsection directory of a CodeView block, read here from the
    layout (not through the writer)."""
    signature, offset = struct.unpack_from('<4sI', block, 0)
    header, entry, count, _next, _flags = struct.unpack_from('<HHIII', block, offset)
    entries = [struct.unpack_from('<HHII', block, offset + header + i * entry) for i in range(count)]
    return signature, offset, (header, entry), entries


def winedump_view(image, block):
    """A copy of the image whose PE debug directory points at the block under
    the standard signature, its directory cut to the subsections above."""
    from fixtures import pe
    _sig, dir_offset, _sizes, entries = read_directory(block)
    kept = [e for e in entries if e[0] in WINEDUMP_SUBSECTIONS]
    directory = struct.pack('<HHIII', 16, 12, len(kept), 0, 0) + \
        b''.join(struct.pack('<HHII', *e) for e in kept)
    return pe.add_debug_record(image, b'NB09' + block[4:dir_offset] + directory)


def expected_cv_symbols(module):
    """What winedump's 16-bit reading of a Borland symbol subsection still
    gets right: record kinds, procedure ranges and debug ranges, frame
    offsets, block ranges (the names are indices, the types 32 bits)."""
    out = [('compile',)]
    for _ in module['data']:
        out.append(('data',))
    for f in module['functions']:
        out.append(('proc', 'Global' if f['global'] else 'Local', f['section'], f['offset'],
                    f['length'], f['debug_start'], f['debug_end']))
        for v in f['params']:
            out.append(('bprel', v.get('bp_offset')))
        cv_scope(f, out, f['section'])
        out.append(('end',))
    return out


def cv_scope(scope, out, section):
    for v in scope['locals']:
        out.append(('bprel', v.get('bp_offset')))
    for _ in scope['statics']:
        out.append(('data',))
    for b in scope['blocks']:
        out.append(('block', section, b['offset'], b['length']))
        cv_scope(b, out, section)
        out.append(('end',))


def cv_symbol_facts(lines):
    out = []
    for fact in parse_symbols(lines):
        if fact[0] == 'proc':
            out.append(('proc', fact[1]) + tuple(fact[3:6]) + tuple(fact[7:9]))
        elif fact[0] == 'bprel':
            out.append(('bprel', fact[2]))
        else:
            out.append(fact)
    return out


class WinedumpCodeView(unittest.TestCase):
    def test_every_block(self):
        for stem, ext in debuggees():
            with self.subTest(program=stem):
                self.check(stem, ext, load_model(stem))

    def check(self, stem, ext, model):
        block = read(stem + '.tds')
        signature, _offset, sizes, entries = read_directory(block)
        self.assertEqual(signature, b'FB09')
        self.assertEqual(sizes, (16, 12))
        n = len(model['modules'])
        expected = [(0x120, i) for i in range(1, n + 1)]
        for i in range(1, n + 1):
            expected += [(0x125, i), (0x127, i)]
        expected += [(0x129, 0xffff), (0x12b, 0xffff), (0x12d, 0xffff), (0x130, 0xffff)]
        self.assertEqual([(t, m) for t, m, _o, _s in entries], expected)
        for _t, _m, offset, size in entries:
            self.assertTrue(8 <= offset and offset + size <= len(block) - 8)
        text = winedump(['dump', '-j', 'debug', self.view(stem, ext, block)])
        sections = re.split(r'\nModule #\s*\d+ \(0x[0-9a-f]+\)\n', text)[1:]
        kept = [e for e in entries if e[0] in WINEDUMP_SUBSECTIONS]
        self.assertEqual(len(sections), len(kept))
        modules = iter(model['modules'])
        by_index = {i: m for i, m in enumerate(model['modules'], 1)}
        for (kind, imod, offset, size), part in zip(kept, sections):
            self.assertIn('SubSection:            %04X' % kind, part)
            self.assertIn('iMod:                  %d' % imod, part)
            self.assertIn('lfo:                   %d' % offset, part)
            self.assertIn('cb:                    %d' % size, part)
            lines = part.splitlines()
            if kind == 0x120:
                module = next(modules)
                self.assertIn('cSeg:               %d' % len(module['contributions']), part)
                self.assertIn('Style:              CV', part)
            elif kind == 0x125:
                self.assertEqual(cv_symbol_facts(lines), expected_cv_symbols(by_index[imod]))
            elif kind == 0x127:
                module = by_index[imod]
                segments = sorted({s['section'] for f in module['files'] for s in f['segments']})
                self.assertIn('Found %d file(s) and %d segment(s)' % (len(module['files']),
                                                                      len(segments)), part)
                for sec in segments:
                    spans = [s for f in module['files'] for s in f['segments'] if s['section'] == sec]
                    start = min(s['start'] for s in spans)
                    end = max(s['end'] for s in spans)
                    self.assertRegex(part, r'start = 0x%x, end = 0x%x, seg index = %d' % (start, end, sec))
            elif kind == 0x12d:
                self.assertIn('cSeg:          %d' % len(model['sections']), part)

    def view(self, stem, ext, block):
        out = os.path.join(self.tmp, stem + '.view' + ext)
        with open(out, 'wb') as f:
            f.write(winedump_view(read(stem + ext), block))
        return out

    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)


# The Borland records, read by the layout's own rules ------------------------

def borland_numeric(data, pos):
    """A numeric leaf as the Borland layout reads it: every form unsigned."""
    v = struct.unpack_from('<H', data, pos)[0]
    if v < 0x8000:
        return v, pos + 2
    n = {0x8000: 1, 0x8001: 2, 0x8002: 2, 0x8003: 4, 0x8004: 4}[v]
    return int.from_bytes(data[pos + 2:pos + 2 + n], 'little'), pos + 2 + n


class Fields:
    """Reads the fixed fields of one record body in order."""

    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def take(self, fmt):
        values = struct.unpack_from('<' + fmt, self.data, self.pos)
        self.pos += struct.calcsize('<' + fmt)
        return values

    def numeric(self):
        value, self.pos = borland_numeric(self.data, self.pos)
        return value


def borland_type(leaf, body, names):
    """The model's fields of one type record, read from its body."""
    c = Fields(body)
    out = {}
    if leaf == 0x0001:
        out['attribute'], out['type'] = c.take('HI')
    elif leaf == 0x0002:
        out['attribute'], out['pointee'] = c.take('HH')
        if (out['attribute'] >> 5) & 7 in (2, 3):
            out['class'], = c.take('H')
    elif leaf == 0x0003:
        out['element'], out['index_type'], _ = c.take('III')
        out['size'] = c.numeric()
        c.numeric()
    elif leaf in (0x0004, 0x0005):
        (out['count'], out['fieldlist'], out['property'], out['derived'], out['vshape'], _,
         name) = c.take('HIHIIII')
        out['cv_name'], out['size'] = names[name], c.numeric()
    elif leaf == 0x0006:
        out['count'], out['fieldlist'], out['property'], _, name = c.take('HIHII')
        out['cv_name'], out['size'] = names[name], c.numeric()
    elif leaf == 0x0007:
        out['count'], out['utype'], out['fieldlist'], _, name = c.take('HIIII')
        out['cv_name'] = names[name]
    elif leaf == 0x0008:
        out['rettype'], out['callconv'], _, out['params'], out['arglist'] = c.take('IBBHI')
    elif leaf == 0x0009:
        (out['rettype'], out['class'], out['this'], out['callconv'], _, out['params'],
         out['arglist'], out['thisadjust']) = c.take('IIIBBHIi')
    elif leaf == 0x000a:
        out['count'], = c.take('H')
        c.pos += (out['count'] + 1) // 2
    elif leaf == 0x0201:
        n, = c.take('H')
        out['args'] = list(c.take('%dI' % n))
    elif leaf == 0x0206:
        out['length'] = c.numeric()
        kind, start = c.take('HH')
        out['type'], out['position'] = kind & 0xff, start & 0xff
    elif leaf == 0x0207:
        out['methods'] = []
        while c.pos < len(body):
            attribute, index, _ = c.take('HII')
            entry = {'attribute': attribute, 'type': index}
            if (attribute >> 2) & 7 >= 4:
                entry['vtab_offset'], = c.take('I')
            out['methods'].append(entry)
    elif leaf == 0x0204:
        out['fields'] = []
        while c.pos < len(body):
            while body[c.pos] > 0xf0:
                c.pos += body[c.pos] & 0x0f
            sub, = c.take('H')
            f = {'leaf': sub}
            if sub == 0x0400:
                f['type'], f['attribute'] = c.take('IH')
                f['offset'] = c.numeric()
            elif sub in (0x0401, 0x0402):
                f['type'], f['vbptr'], f['attribute'] = c.take('IIH')
                f['vbpoff'], f['vboff'] = c.numeric(), c.numeric()
            elif sub == 0x0403:
                f['attribute'], name, _ = c.take('HII')
                f['name'], f['value'] = names[name], c.numeric()
            elif sub == 0x0406:
                f['type'], f['attribute'], name, _ = c.take('IHII')
                f['name'], f['offset'] = names[name], c.numeric()
            elif sub == 0x0407:
                f['type'], f['attribute'], name, _ = c.take('IHII')
                f['name'] = names[name]
            elif sub == 0x0408:
                f['count'], f['mlist'], name = c.take('HII')
                f['cv_name'] = names[name]
            elif sub == 0x0409:
                f['type'], name, _ = c.take('III')
                f['name'] = names[name]
            elif sub == 0x040a:
                f['type'], _ = c.take('IH')
            else:
                raise AssertionError('sub-leaf %x' % sub)
            out['fields'].append(f)
    return out, c.pos


def model_type(t):
    """The same fields from the model's record."""
    out = {}
    for key, value in t.items():
        if key in ('index', 'leaf', 'name', 'pdb_name', 'descriptors') and t['leaf'] != 'LF_FIELDLIST':
            continue
        if key == 'property' and t['leaf'] == 'LF_ENUM':
            continue                # the Borland enumeration record has none
        if key == 'type' and t['leaf'] == 'LF_BITFIELD':
            value &= 0xff
        if key == 'fields':
            value = [model_field(f) for f in value]
        out[key] = value
    if t['leaf'] == 'LF_FIELDLIST':
        out = {'fields': out['fields']}
    return out


def model_field(f):
    out = {k: v for k, v in f.items() if k not in ('pdb_name',)}
    out['leaf'] = {'LF_BCLASS': 0x0400, 'LF_VBCLASS': 0x0401, 'LF_IVBCLASS': 0x0402,
                   'LF_ENUMERATE': 0x0403, 'LF_MEMBER': 0x0406, 'LF_STMEMBER': 0x0407,
                   'LF_METHOD': 0x0408, 'LF_NESTTYPE': 0x0409, 'LF_VFUNCTAB': 0x040a}[f['leaf']]
    if f['leaf'] == 'LF_METHOD':
        del out['name']
    if f['leaf'] == 'LF_ENUMERATE':
        out['value'] &= 0xffffffff
    return out


def borland_symbols(data, start, names):
    """One fact a record, from a symbol subsection's records."""
    out = []
    pos = start
    while pos < len(data):
        length, kind = struct.unpack_from('<HH', data, pos)
        c = Fields(data, pos + 4)
        if kind == 0x0001:
            _machine, language, _f1, _f2 = c.take('BBBB')
            out.append(('compile', language))
        elif kind == 0x0002:
            index, register, name = c.take('IHI')
            out.append(('register', names[name], register, index))
        elif kind == 0x0004:
            index, _name = c.take('II')
            out.append(('udt', index))
        elif kind == 0x0006:
            out.append(('end',))
        elif kind == 0x0200:
            offset, index, name = c.take('iII')
            out.append(('bprel', names[name], offset, index))
        elif kind in (0x0201, 0x0202):
            offset, segment, _, index, name = c.take('IHHII')
            out.append(('data', kind == 0x0202, names[name], segment, offset, index))
        elif kind in (0x0204, 0x0205):
            (_parent, end, _next, code, start_, end_, offset, segment, _flags, index,
             name) = c.take('IIIIIIIHHII')
            assert struct.unpack_from('<H', data, end + 2)[0] == 0x0006, 'end of %s' % names[name]
            out.append(('proc', kind == 0x0205, names[name], segment, offset, code, index,
                        start_, end_))
        elif kind == 0x0207:
            _parent, end, code, offset, segment, _ = c.take('IIIIHI')
            assert struct.unpack_from('<H', data, end + 2)[0] == 0x0006, 'end of block'
            out.append(('block', segment, offset, code))
        else:
            out.append(('kind', kind))
        pos += 2 + length
    assert pos == len(data), 'records overrun the subsection'
    return out


def expected_borland_symbols(model, module):
    def data(d):
        return ('data', d['global'], d['name'], d['section'], d['offset'], d['type'])

    def variable(v):
        if 'register' in v:
            return ('register', v['name'], v['register'], v['type'])
        return ('bprel', v['name'], v['bp_offset'], v['type'])

    def scope(s, section):
        for v in s['locals']:
            out.append(variable(v))
        out.extend(data(d) for d in s['statics'])
        for b in s['blocks']:
            out.append(('block', section, b['offset'], b['length']))
            scope(b, section)
            out.append(('end',))

    out = [('compile', 1 if module['language'] == 'c++' else 0)]
    out.extend(data(d) for d in module['data'])
    for f in module['functions']:
        out.append(('proc', f['global'], f['cv_name'], f['section'], f['offset'], f['length'],
                    f['type'], f['debug_start'], f['debug_end']))
        out.extend(variable(v) for v in f['params'])
        scope(f, f['section'])
        out.append(('end',))
    return out


class BorlandRecords(unittest.TestCase):
    """What winedump cannot read of the Borland layout (the names, the type
    records with 32-bit indices, the name and type indices of the symbols),
    read by the layout's rules and compared with the model."""

    def test_every_block(self):
        for stem, _ext in debuggees():
            with self.subTest(program=stem):
                self.check(load_model(stem), read(stem + '.tds'))

    def check(self, model, block):
        _sig, _offset, _sizes, entries = read_directory(block)
        subsections = {}
        for kind, imod, offset, size in entries:
            subsections.setdefault(kind, []).append((imod, block[offset:offset + size]))
        names = self.names(subsections[0x130][0][1])
        types = subsections[0x12b][0][1]
        flags, n = struct.unpack_from('<II', types)
        offsets = struct.unpack_from('<%dI' % n, types, 8)
        self.assertEqual((flags, n, offsets[:1]), (0, len(model['types']), (0,)))
        origin = 8 + 4 * n
        for t, offset in zip(model['types'], offsets):
            length, leaf = struct.unpack_from('<HH', types, origin + offset)
            body = types[origin + offset + 4:origin + offset + 2 + length]
            self.assertEqual(leaf, cv_leaf(t['leaf']), hex(t['index']))
            fields, used = borland_type(leaf, body, names)
            self.assertEqual(used, len(body), hex(t['index']))
            self.assertEqual(fields, model_type(t), hex(t['index']))
        for imod, data in subsections[0x125]:
            module = model['modules'][imod - 1]
            self.assertEqual(borland_symbols(data, 4, names), expected_borland_symbols(model, module),
                             module['name'])
        data = subsections[0x129][0][1]
        expected = [('data', True, g['name'], g['section'], g['offset'], g['type'])
                    for g in model['globals']] + [('udt', u['type']) for u in model['udts']]
        self.assertEqual(borland_symbols(data, 32, names), expected)

    def names(self, data):
        count, = struct.unpack_from('<I', data)
        out = [None]
        pos = 4
        for _ in range(count):
            n = data[pos]
            out.append(data[pos + 1:pos + 1 + n].decode('latin-1'))
            self.assertEqual(data[pos + 1 + n], 0)
            pos += n + 2
        self.assertEqual(pos, len(data))
        return out


def cv_leaf(name):
    from fixtures import cv
    return cv.LEAF_VALUES[name]


# The model against the binary ----------------------------------------------

def nm_data(image):
    """{raw name: address} of the data symbols, from nm."""
    out = subprocess.run([NM, image], stdout=subprocess.PIPE, check=True).stdout.decode()
    data = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in 'DdBbRr':
            data.setdefault(parts[2], int(parts[0], 16))
    return data


def nm_symbols(image):
    """Text symbols from nm: {raw name: address} and [(demangled name,
    address)] (the decoration of __stdcall names dropped first)."""
    out = subprocess.run([NM, image], stdout=subprocess.PIPE, check=True).stdout.decode()
    raw = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in 'Tt':
            raw.setdefault(parts[2], int(parts[0], 16))
    names = list(raw)
    # This target's names carry a leading underscore, which c++filt expects.
    plain = [re.sub(r'@\d+$', '', n) for n in names]
    demangled = subprocess.run([CXXFILT], input='\n'.join(plain).encode(), stdout=subprocess.PIPE,
                               check=True).stdout.decode().splitlines()
    return raw, [(d, raw[n]) for d, n in zip(demangled, names)]


def windows_path(name):
    return 'Z:' + os.path.normpath(name).replace('/', '\\')


class ModelAgainstBinary(unittest.TestCase):
    def test_every_program(self):
        for stem, ext in debuggees():
            with self.subTest(program=stem):
                self.check(stem, ext, load_model(stem))

    def check(self, stem, ext, model):
        linked = path(stem + '.dwarf' + ext)
        raw, demangled = nm_symbols(linked)
        image = pefile.PE(linked, fast_load=True)
        base = image.OPTIONAL_HEADER.ImageBase
        text = next(s for s in image.sections if s.Name.rstrip(b'\0') == b'.text')
        code = text.get_data()
        functions = [f for m in model['modules'] for f in m['functions']]
        self.assertTrue(functions)
        for f in functions:
            if f['linkage_name']:
                found = [a for n, a in raw.items()
                         if '_' + f['linkage_name'] in (n, re.sub(r'@\d+$', '', n))]
            else:
                found = [a for d, a in demangled if d == f['name'] or d.startswith(f['name'] + '(')]
                found += [a for n, a in raw.items() if re.sub(r'@\d+$', '', n) == '_' + f['name']]
            self.assertTrue(found, 'no symbol for %s' % f['name'])
            self.assertIn(f['address'], found, f['name'])
            self.assertEqual(base + image.sections[f['section'] - 1].VirtualAddress + f['offset'],
                             f['address'])
            body = code[f['address'] - base - text.VirtualAddress:][:f['length']]
            self.check_frame(f, body)
        self.check_lines(linked, model)
        self.check_data(linked, model, base, image)

    def check_data(self, linked, model, base, image):
        """Every data symbol lies where nm has a data symbol; an external
        variable at file scope under its own name."""
        data = nm_data(linked)
        addresses = set(data.values())
        symbols = list(model['globals'])
        for m in model['modules']:
            symbols += m['data']
            for f in m['functions']:
                stack = [f]
                while stack:
                    scope = stack.pop()
                    symbols += scope['statics']
                    stack += scope['blocks']
        for d in symbols:
            address = base + image.sections[d['section'] - 1].VirtualAddress + d['offset']
            self.assertIn(address, addresses, d['name'])
            if d['global'] and '::' not in d['display_name']:
                self.assertEqual(data.get('_' + d['display_name']), address, d['name'])

    def test_encoded_names_read_back(self):
        """The Borland layout's names: a file-scope class or structure as its
        class path, everything else plain; every stored name reads back as
        the C++ name, methods find their class by the raw name, and the
        readers' own-name rule finds exactly the constructors."""
        sys.path.insert(0, HERE)
        from test_layouts import unmangle_class, unmangle_stored
        for stem, _ext in debuggees():
            model = load_model(stem)
            raw = {}
            for t in model['types']:
                if t['leaf'] not in ('LF_CLASS', 'LF_STRUCTURE', 'LF_UNION', 'LF_ENUM'):
                    continue
                if t['leaf'] in ('LF_CLASS', 'LF_STRUCTURE') and '::' not in t['name']:
                    self.assertEqual(t['cv_name'], '@%s@' % t['name'], stem)
                    self.assertEqual(unmangle_class(t['cv_name']), t['name'])
                else:
                    self.assertEqual(t['cv_name'], t['name'], stem)
                raw[t['name']] = t['cv_name']
            for m in model['modules']:
                for f in m['functions']:
                    stored = '%s@%x' % (f['cv_name'], f['type'] & 0xffff)
                    self.assertEqual(unmangle_stored(stored), f['name'], stem)
                    if f['class'] is None:
                        self.assertEqual(f['cv_name'], f['name'], stem)
                        continue
                    prefix = raw[f['class']] + '::'
                    self.assertTrue(f['cv_name'].startswith(prefix), f['cv_name'])
                    member = f['cv_name'][len(prefix):]
                    own = raw[f['class']].rsplit(':', 1)[-1]
                    cxx_member = f['name'][len(f['class']) + 2:]
                    cxx_own = f['class'].rsplit(':', 1)[-1]
                    self.assertEqual(member == own, cxx_member == cxx_own, f['cv_name'])
                    self.assertEqual(member.startswith('~'), cxx_member.startswith('~'),
                                     f['cv_name'])
            statics = [d for d in model['globals'] if '::' in d['display_name']]
            for d in statics:
                scope, member = d['display_name'].rsplit('::', 1)
                if scope in raw:
                    self.assertEqual(d['name'], raw[scope] + '::' + member, stem)

    def check_frame(self, f, body):
        """The entry after the prologue: the frame is set up (gcc writes
        mov ebp,esp as 89 E5) and a method's this, which arrives in ECX, has
        been stored where its frame offset says."""
        if body[:3] != b'\x55\x89\xe5':
            return
        self.assertGreaterEqual(f['debug_start'], 3, f['name'])
        self.assertLess(f['debug_start'], f['length'])
        this = next((v for v in f['params'] if v['name'] == 'this'), None)
        if this is not None:
            spill = body.find(b'\x89\x4d')
            self.assertGreaterEqual(spill, 0, f['name'])
            self.assertLessEqual(spill + 3, f['debug_start'], f['name'])
            self.assertEqual(struct.unpack('b', body[spill + 2:spill + 3])[0], this['bp_offset'],
                             f['name'])
        if body.endswith(b'\xc3') or body[-3:-2] == b'\xc2':
            self.assertIn(body[f['debug_end']:f['debug_end'] + 1], (b'\xc9', b'\x5d', b'\xc3', b'\xc2'),
                          f['name'])

    def check_lines(self, linked, model):
        queries = []
        for m in model['modules']:
            for source in m['files']:
                for seg in source['segments']:
                    section = model['sections'][seg['section'] - 1]
                    for offset, line in seg['lines']:
                        queries.append((model['image_base'] + section['rva'] + offset,
                                        source['name'], line))
        self.assertTrue(queries)
        out = subprocess.run([ADDR2LINE, '-e', linked] + ['%x' % q[0] for q in queries],
                             stdout=subprocess.PIPE, check=True).stdout.decode().splitlines()
        self.assertEqual(len(out), len(queries))
        for (address, name, line), answer in zip(queries, out):
            answer = re.sub(r' \(discriminator \d+\)$', '', answer)
            file_part, _, line_part = answer.rpartition(':')
            self.assertEqual((windows_path(file_part), int(line_part)), (name, line), hex(address))


# The written images ---------------------------------------------------------

def sections_of(data):
    image = pefile.PE(data=data, fast_load=True)
    return image, {s.Name.rstrip(b'\0'): s for s in image.sections}


def find_nb10(data):
    """File offset of the "NB10" record, looked up as the program-database
    build's executable reader does: the debug directory (data-directory
    entry 6) in the first section with VirtualAddress <= address <
    VirtualAddress + SizeOfRawData, its CodeView entries (type 2) in order."""
    nt = struct.unpack_from('<I', data, 60)[0]
    sections = struct.unpack_from('<H', data, nt + 6)[0]
    address, _size = struct.unpack_from('<II', data, nt + 24 + 96 + 8 * 6)
    for i in range(sections):
        header = nt + 248 + 40 * i
        va, raw_size, raw_pointer = struct.unpack_from('<III', data, header + 12)
        if va <= address < va + raw_size:
            break
    else:
        return None
    pos = address - va + raw_pointer
    count = _size // 28
    for k in range(count):
        entry_type = struct.unpack_from('<I', data, pos + 28 * k + 12)[0]
        pointer = struct.unpack_from('<I', data, pos + 28 * k + 24)[0]
        if entry_type == 2 and data[pointer:pointer + 4] == b'NB10':
            return pointer
    return None


class WrittenImages(unittest.TestCase):
    def test_every_program(self):
        for stem, ext in debuggees(large=True):
            with self.subTest(program=stem):
                self.check(stem, ext)

    def check(self, stem, ext):
        linked = read(stem + '.dwarf' + ext)
        plain = read(stem + ext)
        block = read(stem + '.tds')
        _image, linked_sections = sections_of(linked)
        linked_code = linked_sections[b'.text'].get_data()
        for variant in (ext, '.cv' + ext, '.tds' + ext, '.pdb' + ext):
            data = read(stem + variant)
            image, sections = sections_of(data)
            self.assertEqual(sections[b'.text'].get_data(), linked_code, variant)
            self.assertEqual(image.FILE_HEADER.NumberOfSymbols, 0, variant)
            names = [s.Name for s in image.sections]
            self.assertFalse([n for n in names if n.startswith(b'.debug')], variant)
            self.assertNotIn(b'.debug_info', data, variant)
            self.assertEqual(image.OPTIONAL_HEADER.CheckSum, image.generate_checksum(), variant)
        self.assertEqual(read(stem + '.tds' + ext), plain)
        self.assertEqual(read(stem + '.tds.tds'), block)
        # Behind the executable: the block, ending with the trailer whose
        # distance leads back to the block's signature.
        cv_image = read(stem + '.cv' + ext)
        checksum = pefile.PE(data=plain, fast_load=True).OPTIONAL_HEADER.get_file_offset() + 64
        self.assertEqual(cv_image[:checksum], plain[:checksum])
        self.assertEqual(cv_image[checksum + 4:len(plain)], plain[checksum + 4:])
        self.assertTrue(cv_image.endswith(block))
        signature, distance = struct.unpack('<4sI', cv_image[-8:])
        self.assertEqual(signature, b'FB09')
        base = len(cv_image) - distance
        self.assertEqual(cv_image[base:base + 4], b'FB09')
        self.assertEqual(cv_image[base:], block)
        # The NB10 record is where the program-database reader finds it.
        pdb_image = read(stem + '.pdb' + ext)
        found = find_nb10(pdb_image)
        self.assertIsNotNone(found)
        self.assertEqual(pdb_image[found + 4:found + 8], bytes(4))
        image = pefile.PE(data=pdb_image)
        entries = [e for e in image.DIRECTORY_ENTRY_DEBUG if e.struct.Type == 2]
        self.assertEqual(len(entries), 1)
        raw = image.__data__[entries[0].struct.PointerToRawData:]
        self.assertEqual(raw[:4], b'NB10')
        offset, sig, age = struct.unpack_from('<III', raw, 4)
        self.assertEqual((offset, age), (0, 1))
        self.assertEqual(raw[16:raw.index(b'\0', 16)], (stem + '.pdb').encode())
        database = read(stem + '.pdb')
        self.assertTrue(database.startswith(b'Microsoft C/C++ program database 2.00\r\n\x1aJG\0\0'))

    def test_writer_gives_the_same_bytes(self):
        for stem, ext in debuggees()[:3] + [d for d in debuggees() if d[0] == 'dbg_objects']:
            with self.subTest(program=stem):
                runs = []
                for _ in range(2):
                    tmp = tempfile.mkdtemp()
                    try:
                        shutil.copy(path(stem + '.dwarf' + ext), os.path.join(tmp, stem + ext))
                        subprocess.run([sys.executable, os.path.join(TOOLS, 'write_fixtures.py'),
                                        '--source-root', SOURCE_ROOT, os.path.join(tmp, stem + ext)],
                                       check=True)
                        runs.append({n: open(os.path.join(tmp, n), 'rb').read()
                                     for n in sorted(os.listdir(tmp))})
                    finally:
                        shutil.rmtree(tmp)
                self.assertEqual(runs[0], runs[1])
                for name, data in runs[0].items():
                    self.assertEqual(data, read(name), name)


GROUPS = {'winedump': [WinedumpProgramDatabase, WinedumpCodeView],
          'records': [BorlandRecords],
          'binary': [ModelAgainstBinary],
          'variants': [WrittenImages]}


def main(argv):
    global DEBUGGEE_DIR
    if len(argv) != 3 or argv[2] not in GROUPS:
        sys.stderr.write('usage: fixture_checks.py DEBUGGEE_DIR {%s}\n' % ','.join(GROUPS))
        return 2
    DEBUGGEE_DIR = argv[1]
    if not debuggees():
        sys.stderr.write('no fixtures in %s\n' % DEBUGGEE_DIR)
        return 1
    suite = unittest.TestSuite()
    for case in GROUPS[argv[2]]:
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(case))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
