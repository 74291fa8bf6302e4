#!/usr/bin/python3
"""Byte layouts of the fixture writer, read back here with the readers'
rules and checked against the layouts' own examples, on a small program
model made by hand."""
import os
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.normpath(os.path.join(HERE, '..', '..', 'tools')))

from fixtures import borland, cv, model, pdb  # noqa: E402
from fixtures.dwarf import class_path  # noqa: E402


def small_program():
    """One module with one method, one file, a class and a few types."""
    p = model.Program('tiny.exe', 0x400000, [
        model.Section(1, '.text', 0x1000, 0x200, 0x60000020),
        model.Section(2, '.data', 0x2000, 0x40, 0xc0000040)])
    t = p.types
    t.append({'leaf': 'LF_CLASS', 'count': 0, 'fieldlist': 0, 'property': cv.PROP_FWDREF,
              'derived': 0, 'vshape': 0, 'size': 0, 'name': 'Keeper',
              'cv_name': class_path(['Keeper']), 'pdb_name': 'Keeper'})                  # 1000
    t.append({'leaf': 'LF_POINTER', 'attribute': cv.PTR_NEAR32, 'pointee': 0x1000})        # 1001
    t.append({'leaf': 'LF_ARGLIST', 'args': [cv.T_INT4]})                                   # 1002
    t.append({'leaf': 'LF_MFUNCTION', 'rettype': cv.T_INT4, 'class': 0x1000, 'this': 0x1001,
              'callconv': cv.CALL_THIS, 'params': 1, 'arglist': 0x1002, 'thisadjust': 0})  # 1003
    t.append({'leaf': 'LF_METHODLIST', 'methods': [
        {'attribute': cv.ACCESS_PUBLIC | cv.MPROP_INTRO << 2, 'type': 0x1003, 'vtab_offset': 8},
        {'attribute': cv.ACCESS_PUBLIC | cv.MPROP_VIRTUAL << 2, 'type': 0x1003}]})         # 1004
    t.append({'leaf': 'LF_BITFIELD', 'length': 3, 'position': 5, 'type': cv.T_UINT4})      # 1005
    t.append({'leaf': 'LF_FIELDLIST', 'fields': [
        {'leaf': 'LF_MEMBER', 'type': cv.T_INT4, 'attribute': cv.ACCESS_PRIVATE, 'offset': 0,
         'name': 'staff'},
        {'leaf': 'LF_MEMBER', 'type': 0x1005, 'attribute': cv.ACCESS_PRIVATE, 'offset': 4,
         'name': 'bits'},
        {'leaf': 'LF_METHOD', 'count': 2, 'mlist': 0x1004, 'name': 'feed', 'cv_name': 'feed',
         'pdb_name': 'feed'}]})                                                             # 1006
    t.append({'leaf': 'LF_CLASS', 'count': 3, 'fieldlist': 0x1006, 'property': 0,
              'derived': 0, 'vshape': 0, 'size': 65535, 'name': 'Keeper',
              'cv_name': class_path(['Keeper']), 'pdb_name': 'Keeper'})                  # 1007
    m = model.Module('tiny.obj', 'Z:\\src\\tiny.cpp')
    m.contributions = [(1, 0x10, 0x30)]
    f = model.Function()
    f.name = 'Keeper::feed'
    f.cv_name = '@Keeper@::feed'
    f.pdb_name = 'Keeper::feed'
    f.offset, f.length, f.debug_start, f.debug_end, f.type = 0x10, 0x30, 9, 0x2c, 0x1003
    f.params = [model.Variable('this', 0x1001, bp_offset=-4), model.Variable('n', cv.T_INT4, bp_offset=8)]
    block = model.Block(0x20, 8)
    block.locals = [model.Variable('i', cv.T_INT4, bp_offset=-8)]
    f.blocks = [block]
    m.functions = [f]
    m.data = [model.DataSymbol('counter', 2, 4, cv.T_INT4, False)]
    source = model.SourceFile('Z:\\src\\tiny.cpp')
    seg = model.LineSegment(1)
    seg.start, seg.end = 0x10, 0x3f
    seg.lines = [(0x10, 3), (0x19, 4), (0x20, 5)]
    source.segments = [seg]
    m.files = [source]
    p.modules = [m]
    g = model.DataSymbol('total', 2, 0, cv.T_INT4, True)
    g.module = 'tiny.obj'
    p.globals = [g]
    p.udts = [('Keeper', 0x1007)]
    return p


def is_debug_signature(raw):
    return raw[:2] in (b'NB', b'FB') and raw[2:4].isdigit()


class Cursor:
    """A bounded little-endian reader, as the readers of the layouts use."""

    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def take(self, fmt):
        values = struct.unpack_from('<' + fmt, self.data, self.pos)
        self.pos += struct.calcsize('<' + fmt)
        return values if len(values) > 1 else values[0]

    def numeric(self, signed=False):
        v = self.take('H')
        if v < 0x8000:
            return v
        fmt = {0x8000: 'b' if signed else 'B', 0x8001: 'h' if signed else 'H', 0x8002: 'H',
               0x8003: 'i' if signed else 'I', 0x8004: 'I'}[v]
        return self.take(fmt)


class BorlandBlock(unittest.TestCase):
    def setUp(self):
        self.program = small_program()
        self.block, self.directory = borland.write(self.program)

    def entries(self):
        base = self.block
        dir_offset = struct.unpack_from('<I', base, 4)[0]
        c = Cursor(base, dir_offset)
        header, entry, n, _a, _b = c.take('HHIII')
        self.assertEqual((header, entry), (16, 12))
        return [c.take('HHII') for _ in range(n)]

    def subsection(self, kind):
        for t, imod, offset, size in self.entries():
            if t == kind:
                return self.block[offset:offset + size], imod
        self.fail('no subsection %x' % kind)

    def test_trailer_leads_back_to_the_directory(self):
        # An executable followed by the block: the last 8 bytes give the
        # signature and the distance back to the debug base, where the
        # signature stands again with the directory offset from the base.
        image = bytes(0x1234) + self.block
        signature, distance = struct.unpack_from('<4sI', image, len(image) - 8)
        self.assertTrue(is_debug_signature(signature))
        base = len(image) - distance
        self.assertEqual(base, 0x1234)
        second, dir_offset = struct.unpack_from('<4sI', image, base)
        self.assertTrue(is_debug_signature(second))
        self.assertNotEqual(dir_offset, 0xffffffff)     # not the older Borland layout
        self.assertEqual(struct.unpack_from('<HH', image, base + dir_offset), (16, 12))

    def test_side_file_offsets_count_from_its_start(self):
        signature, dir_offset = struct.unpack_from('<4sI', self.block, 0)
        self.assertTrue(is_debug_signature(signature))
        for _t, _m, offset, size in self.entries():
            self.assertLessEqual(offset + size, dir_offset)

    def test_directory_order_and_module_indices(self):
        kinds = [(t, m) for t, m, _o, _s in self.entries()]
        self.assertEqual(kinds, [(0x120, 1), (0x125, 1), (0x127, 1), (0x129, 0xffff),
                                 (0x12b, 0xffff), (0x12d, 0xffff), (0x130, 0xffff)])

    def names(self):
        data, _ = self.subsection(0x130)
        c = Cursor(data)
        out = [None]
        for _ in range(c.take('I')):
            n = c.take('B')
            out.append(data[c.pos:c.pos + n].decode())
            self.assertEqual(data[c.pos + n], 0)
            c.pos += n + 1
        self.assertEqual(c.pos, len(data))
        return out

    def test_names_are_numbered_from_one(self):
        names = self.names()
        module, _ = self.subsection(0x120)
        self.assertEqual(names[1], 'tiny.obj')          # the first name written
        self.assertEqual(names[struct.unpack_from('<I', module, 8)[0]], 'tiny.obj')
        self.assertIn('@Keeper@::feed', names)
        self.assertEqual(len(set(names[1:])), len(names) - 1)

    def test_module_subsection(self):
        data, imod = self.subsection(0x120)
        ovl, lib, count, style = struct.unpack_from('<HHH2s', data, 0)
        self.assertEqual((ovl, lib, count, style, imod), (0, 0, 1, b'CV', 1))
        self.assertEqual(struct.unpack_from('<HHII', data, 28), (1, 0, 0x10, 0x30))
        self.assertEqual(len(data), 28 + 12)

    def test_segment_map(self):
        data, _ = self.subsection(0x12d)
        n = struct.unpack_from('<H', data, 0)[0]
        self.assertEqual(n, 2)
        self.assertEqual(len(data), 8 + 20 * n)
        for k in range(n):
            _code, index, _s, _e, offset, size, _t, _d = struct.unpack_from('<HHHHIIHH', data, 8 + 20 * k)
            self.assertEqual((index, offset, size), (k + 1, 0, self.program.sections[k].size))

    def test_source_lines(self):
        data, _ = self.subsection(0x127)
        names = self.names()
        c = Cursor(data)
        files, segs = c.take('HH')
        self.assertEqual((files, segs), (1, 1))
        file_offset = c.take('I')
        self.assertEqual(c.take('II'), (0x10, 0x3f))
        self.assertEqual(c.take('H'), 1)
        c = Cursor(data, file_offset)
        k, name = c.take('HI')
        self.assertEqual((k, names[name]), (1, 'Z:\\src\\tiny.cpp'))
        table = c.take('I')
        self.assertEqual(c.take('II'), (0x10, 0x3f))
        c = Cursor(data, table)
        seg, pairs = c.take('HH')
        self.assertEqual((seg, pairs), (1, 3))
        self.assertEqual(c.take('III'), (0x10, 0x19, 0x20))
        self.assertEqual(c.take('HHH'), (3, 4, 5))
        # Three pairs: two bytes of padding follow.
        self.assertEqual(data[c.pos:c.pos + 2], b'\0\0')
        self.assertEqual(c.pos + 2, len(data))

    def test_line_table_padding(self):
        for pairs, size in ((3, 4 + 12 + 6 + 2), (4, 4 + 16 + 8)):
            seg = model.LineSegment(1)
            seg.lines = [(i, i) for i in range(pairs)]
            self.assertEqual(len(borland.line_table(seg)), size)

    def types(self):
        data, _ = self.subsection(0x12b)
        c = Cursor(data)
        _flags, n = c.take('II')
        offsets = [c.take('I') for _ in range(n)]
        self.assertEqual(offsets[0], 0)     # offsets count from the end of the table
        start = 8 + 4 * n
        records = []
        for off in offsets:
            length, leaf = struct.unpack_from('<HH', data, start + off)
            records.append((leaf, data[start + off + 4:start + off + 2 + length]))
        self.assertEqual(start + offsets[-1] + 2 + struct.unpack_from('<H', data, start + offsets[-1])[0],
                         len(data))
        return records

    def test_global_types(self):
        records = self.types()
        self.assertEqual([leaf for leaf, _ in records],
                         [model.leaf_of(t) for t in self.program.types])
        leaf, body = records[1]
        # A pointer's pointee is 16 bits wide, the other indices 32.
        self.assertEqual(struct.unpack_from('<HH', body), (cv.PTR_NEAR32, 0x1000))
        leaf, body = records[3]
        self.assertEqual(struct.unpack_from('<IIIBBHIi', body),
                         (cv.T_INT4, 0x1000, 0x1001, cv.CALL_THIS, 0, 1, 0x1002, 0))

    def test_class_record_and_numeric_size(self):
        leaf, body = self.types()[7]
        c = Cursor(body)
        count, fieldlist, prop, derived, vshape, _unused, name = c.take('HIHIIII')
        self.assertEqual((count, fieldlist, prop & cv.PROP_FWDREF), (3, 0x1006, 0))
        self.assertEqual(self.names()[name], '@Keeper@')
        self.assertEqual(body[c.pos:c.pos + 2], b'\x02\x80')    # 65535 needs a numeric leaf
        self.assertEqual(c.numeric(), 65535)

    def test_bit_field(self):
        leaf, body = self.types()[5]
        c = Cursor(body)
        self.assertEqual(c.numeric(), 3)
        word, start = c.take('HH')
        self.assertEqual((word & 0xff, start & 0xff), (cv.T_UINT4, 5))

    def test_field_list_padding_and_methods(self):
        names = self.names()
        leaf, body = self.types()[6]
        data = struct.pack('<HH', len(body) + 2, leaf) + body
        c = Cursor(data, 4)
        seen = []
        while c.pos < len(data):
            while data[c.pos] > 0xf0:
                c.pos += data[c.pos] & 0x0f
            sub = c.take('H')
            if sub == cv.LF_MEMBER:
                _t, _a, name, _u = c.take('IHII')
                c.numeric()
            elif sub == cv.LF_METHOD:
                _count, _mlist, name = c.take('HII')
            else:
                self.fail('sub-leaf %x' % sub)
            seen.append(names[name])
        self.assertEqual(seen, ['staff', 'bits', 'feed'])
        self.assertEqual(c.pos, len(data))               # no padding after the last one
        leaf, body = self.types()[4]
        # An introducing virtual method carries its virtual-table offset.
        self.assertEqual(struct.unpack_from('<HIII', body),
                         (cv.ACCESS_PUBLIC | 4 << 2, 0x1003, 0, 8))
        self.assertEqual(struct.unpack_from('<HII', body, 14), (cv.ACCESS_PUBLIC | 1 << 2, 0x1003, 0))
        self.assertEqual(len(body), 14 + 10)

    def test_module_symbols(self):
        names = self.names()
        data, _ = self.subsection(0x125)
        self.assertEqual(struct.unpack_from('<I', data, 0)[0], 1)
        pos = 4
        kinds = []
        proc = None
        while pos < len(data):
            length, kind = struct.unpack_from('<HH', data, pos)
            body = data[pos + 4:pos + 2 + length]
            kinds.append(kind)
            if kind == cv.S_GPROC32:
                proc = pos
                (_parent, end, _next, code, start, dend, offset, segment, _flags, type_index,
                 name) = struct.unpack_from('<IIIIIIIHHII', body)
                self.assertEqual((code, start, dend, offset, segment, type_index, names[name]),
                                 (0x30, 9, 0x2c, 0x10, 1, 0x1003, '@Keeper@::feed'))
                self.assertEqual(body[44], 0)           # the closing text is empty
                proc_end = end
            elif kind == cv.S_BPREL32:
                offset, type_index, name = struct.unpack_from('<iII', body)
                self.assertIn((names[name], offset), [('this', -4), ('n', 8), ('i', -8)])
            elif kind == cv.S_LDATA32:
                offset, segment, _u, type_index, name = struct.unpack_from('<IHHII', body)
                self.assertEqual((names[name], segment, offset), ('counter', 2, 4))
            elif kind == cv.S_BLOCK32:
                parent, _end, length_, offset, segment = struct.unpack_from('<IIIIH', body)
                self.assertEqual((parent, length_, offset, segment), (proc, 8, 0x20, 1))
            self.assertEqual((2 + length) % 4, 0)        # records are padded to 4 bytes
            pos += 2 + length
        self.assertEqual(pos, len(data))
        self.assertEqual(kinds, [cv.S_COMPILE, cv.S_LDATA32, cv.S_GPROC32, cv.S_BPREL32, cv.S_BPREL32,
                                 cv.S_BLOCK32, cv.S_BPREL32, cv.S_END, cv.S_END])
        self.assertEqual(struct.unpack_from('<HH', data, proc_end)[1], cv.S_END)

    def test_global_symbols_header(self):
        data, imod = self.subsection(0x129)
        self.assertEqual(imod, 0xffff)
        count = struct.unpack_from('<I', data, 4)[0]
        self.assertEqual(32 + count, len(data))
        self.assertEqual(data[8:32], bytes(24))
        kind = struct.unpack_from('<HH', data, 32)[1]
        self.assertEqual(kind, cv.S_GDATA32)


class MethodListsAndNumbers(unittest.TestCase):
    """Record parts whose size depends on a value, in both layouts."""

    def test_virtual_table_offset_from_property_4_on(self):
        # Properties: 0 vanilla, 1 virtual, 2 static, 3 friend, 4 introducing,
        # 5 pure virtual, 6 pure introducing; from 4 on the entry carries the
        # offset, so a reader that sizes entries by the property stays in step.
        for prop in range(7):
            entry = {'attribute': cv.ACCESS_PUBLIC | prop << 2, 'type': 0x1003, 'vtab_offset': 12}
            second = dict(entry, attribute=cv.ACCESS_PRIVATE | prop << 2)
            rec = {'leaf': 'LF_METHODLIST', 'methods': [entry, second]}
            for name, encoder, head in (('borland', borland.TypeEncoder(borland.Names()), 'HII'),
                                        ('pdb', pdb.TypeEncoder(), 'HH')):
                with self.subTest(layout=name, property=prop):
                    body = encoder.record(rec)[4:]
                    size = struct.calcsize('<' + head)
                    step = size + (4 if prop >= 4 else 0)
                    self.assertEqual(len(body), 2 * step)
                    self.assertEqual(struct.unpack_from('<H', body, step)[0],
                                     cv.ACCESS_PRIVATE | prop << 2)
                    if prop >= 4:
                        self.assertEqual(struct.unpack_from('<I', body, size)[0], 12)
                        # A model entry without the offset is refused, not
                        # written short.
                        del entry['vtab_offset']
                        with self.assertRaises(ValueError):
                            encoder.record({'leaf': 'LF_METHODLIST', 'methods': [entry]})
                        entry['vtab_offset'] = 12

    def test_negative_enumerators(self):
        names = borland.Names()
        for value, pdb_bytes in ((-1, b'\x00\x80\xff'), (-200, b'\x01\x80\x38\xff'),
                                 (-70000, b'\x03\x80\x90\xee\xfe\xff')):
            field = {'leaf': 'LF_ENUMERATE', 'attribute': cv.ACCESS_PUBLIC, 'value': value, 'name': 'neg'}
            with self.subTest(value=value):
                # The Borland layout reads numeric leaves unsigned: only the
                # 4-byte form gives the value's 32-bit pattern back.
                body = borland.TypeEncoder(names).field(field)
                c = Cursor(body, 2 + 10)
                self.assertEqual(c.numeric(), value & 0xffffffff)
                self.assertEqual(c.pos, len(body))
                # The program database's readers take the forms signed.
                body = pdb.TypeEncoder.field(field)
                self.assertEqual(body[4:4 + len(pdb_bytes)], pdb_bytes)
                self.assertEqual(Cursor(body, 4).numeric(signed=True), value)
        self.assertEqual(borland.numeric_leaf(0x7fff), b'\xff\x7f')
        self.assertEqual(borland.numeric_leaf(0xffff), b'\x02\x80\xff\xff')


def unmangle_class(text):
    """A class path @A@B@ read as the class unmangler reads it."""
    assert text.startswith('@')
    return '::'.join(part for part in text[1:].split('@') if part)


def unmangle_stored(stored):
    """The display name of a stored function name (name '@' type index),
    read as the CodeView reader's unmangling step does."""
    name = stored[:stored.rindex('@')]
    if not name.startswith('@'):
        return name
    cut = name.index(':')
    member = name[cut + 2:]
    if member.startswith('@') or member.startswith('~@'):
        member = ('~' if member.startswith('~') else '') + unmangle_class(member.lstrip('~'))
    return unmangle_class(name[:cut]) + '::' + member


class EncodedNames(unittest.TestCase):
    def test_class_paths(self):
        self.assertEqual(class_path(['zoo', 'Keeper']), '@zoo@Keeper@')
        self.assertEqual(unmangle_class(class_path(['zoo', 'Keeper', 'Badge'])), 'zoo::Keeper::Badge')
        self.assertEqual(unmangle_stored('@Keeper@::feed@1003'), 'Keeper::feed')
        # A file-scope class's constructor and destructor have its path as the member.
        self.assertEqual(unmangle_stored('@Point@::@Point@@1010'), 'Point::Point')
        self.assertEqual(unmangle_stored('@Point@::~@Point@@1011'), 'Point::~Point')
        # A nested class keeps its plain name, which is copied whole.
        self.assertEqual(unmangle_stored('zoo::Keeper::Keeper@1012'), 'zoo::Keeper::Keeper')


class ProgramDatabase(unittest.TestCase):
    def setUp(self):
        self.program = small_program()
        self.data = pdb.write(self.program, 0x12345678, 1)

    def streams(self):
        d = self.data
        self.assertEqual(d[:44], b'Microsoft C/C++ program database 2.00\r\n\x1aJG\0\0')
        page, _fpm, total, dir_size, _r = struct.unpack_from('<IHHII', d, 44)
        self.assertEqual(len(d), page * total)
        dir_pages = [struct.unpack_from('<H', d, 60 + 2 * i)[0] for i in range((dir_size + page - 1) // page)]
        directory = b''.join(d[p * page:(p + 1) * page] for p in dir_pages)[:dir_size]
        c = Cursor(directory)
        n = c.take('I')
        sizes = [c.take('II')[0] for _ in range(n)]
        out = []
        for size in sizes:
            pages = [c.take('H') for _ in range((size + page - 1) // page)]
            out.append(b''.join(d[p * page:(p + 1) * page] for p in pages)[:size])
        return out

    def test_identity_matches_the_record(self):
        streams = self.streams()
        _version, signature, age = struct.unpack_from('<III', streams[1])
        self.assertEqual((signature, age), (0x12345678, 1))
        record = pdb.nb10_record(0x12345678, 1, 'tiny.pdb')
        self.assertEqual(record[:4], b'NB10')
        self.assertEqual(struct.unpack_from('<III', record, 4), (0, 0x12345678, 1))
        self.assertEqual(record[16:], b'tiny.pdb\0')

    def test_types_have_16_bit_indices(self):
        tpi = self.streams()[2]
        _version, header, first, last, size = struct.unpack_from('<IIIII', tpi)
        self.assertEqual((first, last), (0x1000, 0x1000 + len(self.program.types)))
        self.assertEqual(header + size, len(tpi))
        pos = header
        leaves = []
        while pos < len(tpi):
            length, leaf = struct.unpack_from('<HH', tpi, pos)
            leaves.append(leaf)
            if leaf == cv.LF_CLASS and len(leaves) == 8:
                c = Cursor(tpi, pos + 4)
                self.assertEqual(c.take('HHHHH')[:2], (3, 0x1006))
                self.assertEqual(c.numeric(), 65535)
                n = tpi[c.pos]
                self.assertEqual(tpi[c.pos + 1:c.pos + 1 + n], b'Keeper')
            pos += 2 + length
        self.assertEqual(leaves, [model.leaf_of(t) for t in self.program.types])

    def test_module_blocks(self):
        streams = self.streams()
        dbi = streams[3]
        module_size = struct.unpack_from('<I', dbi, 24)[0]
        gsym = struct.unpack_from('<H', dbi, 20)[0]
        info = dbi[64:64 + module_size]
        stream, symbol_size, line_size = struct.unpack_from('<HII', info, 26)
        self.assertEqual(info[48:].split(b'\0')[:2], [b'tiny.obj', b'tiny.obj'])
        block = streams[stream]
        self.assertEqual(len(block), symbol_size + line_size)
        self.assertEqual(struct.unpack_from('<I', block)[0], 1)
        # The procedure record: 32-bit offsets, 16-bit type, the name inline.
        pos = 4
        found = False
        while pos < symbol_size:
            length, kind = struct.unpack_from('<HH', block, pos)
            if kind == cv.S_GPROC32:
                fields = struct.unpack_from('<IIIIIIIHHB', block, pos + 4)
                self.assertEqual(fields[3:9], (0x30, 9, 0x2c, 0x10, 1, 0x1003))
                n = block[pos + 4 + 33]
                self.assertEqual(block[pos + 38:pos + 38 + n], b'Keeper::feed')
                found = True
            pos += 2 + length
        self.assertTrue(found)
        lines = block[symbol_size:]
        c = Cursor(lines)
        files, segs = c.take('HH')
        entry = c.take('I')
        self.assertEqual((files, segs), (1, 1))
        c = Cursor(lines, entry)
        k, _pad, table = c.take('HHI')
        self.assertEqual(c.take('II'), (0x10, 0x3f))
        n = lines[c.pos]
        self.assertEqual(lines[c.pos + 1:c.pos + 1 + n], b'Z:\\src\\tiny.cpp')
        self.assertEqual(struct.unpack_from('<HHIII', lines, table), (1, 3, 0x10, 0x19, 0x20))
        self.assertLess(gsym, len(streams))
        self.assertIn(b'total', streams[gsym])


if __name__ == '__main__':
    unittest.main()
