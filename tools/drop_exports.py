#!/usr/bin/python3
"""Takes a DLL's export table out of sight, in place.

The linker always gives a DLL an export directory, if only for its name, in
a section named ".edata". The tests need a DLL that has none, to see how a
nameless image is shown: the directory entry that points at the table is
cleared and the section is renamed ".noexp" (readers find the table by
either). The section's bytes stay where they are.
"""
import os
import sys

import pefile

EXPORT_ENTRY = pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_EXPORT']


def main(argv):
    if len(argv) != 2:
        sys.stderr.write('usage: drop_exports.py FILE.dll\n')
        return 2
    path = argv[1]
    image = pefile.PE(path, fast_load=True)
    entry = image.OPTIONAL_HEADER.DATA_DIRECTORY[EXPORT_ENTRY]
    entry.VirtualAddress = 0
    entry.Size = 0
    for section in image.sections:
        if section.Name.rstrip(b'\0') == b'.edata':
            section.Name = b'.noexp\0\0'
    data = image.write()
    image.close()
    tmp = path + '.tmp'
    with open(tmp, 'wb') as out:
        out.write(data)
    os.replace(tmp, path)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
