#!/usr/bin/python3
"""Gives a linked debuggee the debugging information the monitors read.

    write_fixtures.py --source-root DIR IMAGE

IMAGE is NAME.exe or NAME.dll as the linker wrote it, with DWARF. Beside it
this writes, from one model of the program read from its DWARF:

    NAME.dwarf.EXT          the linked image as it was (input of later runs)
    NAME.EXT                the image without DWARF or symbols
    NAME.cv.EXT             NAME.EXT with Borland CodeView behind it (trailer)
    NAME.tds.EXT, NAME.tds.tds
                            NAME.EXT and its ".tds" side file, named so that
                            the side-file rule (extension replaced by ".tds")
                            finds it
    NAME.tds                the same side file beside NAME.EXT
    NAME.pdb.EXT, NAME.pdb  NAME.EXT with an "NB10" debug record naming the
                            program database NAME.pdb
    NAME.model.json         the model, for the tests

The output depends on the input bytes only.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fixtures import borland, dwarf, pdb, pe  # noqa: E402


def write_file(path, data):
    tmp = path + '.tmp'
    with open(tmp, 'wb') as out:
        out.write(data)
    os.replace(tmp, path)


def outputs(linked, source_root, name):
    """{suffix: bytes} of every file written for one linked image."""
    image = pe.PeImage(linked)
    program = dwarf.read_program(image, source_root, name)
    stripped = pe.strip_dwarf(image)
    block, _directory = borland.write(program)
    cv_image, _base = pe.append(stripped, block)
    signature = pe.content_signature(stripped)
    stem, ext = os.path.splitext(name)
    database = stem + '.pdb'
    return {
        ext: stripped,
        '.cv' + ext: cv_image,
        '.tds' + ext: stripped,
        '.tds.tds': block,
        '.tds': block,
        '.pdb' + ext: pe.add_debug_record(stripped, pdb.nb10_record(signature, 1, database)),
        '.pdb': pdb.write(program, signature),
        '.model.json': program.dump().encode(),
    }


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--source-root', required=True,
                        help='compile units of sources below this folder become modules')
    parser.add_argument('image')
    args = parser.parse_args(argv)
    path = os.path.abspath(args.image)
    folder, name = os.path.split(path)
    stem, ext = os.path.splitext(name)
    keep = os.path.join(folder, stem + '.dwarf' + ext)
    with open(path, 'rb') as f:
        linked = f.read()
    if pe.PeImage(linked).section('.debug_info') is None:
        # Already rewritten: start again from the image as linked.
        if not os.path.exists(keep):
            sys.stderr.write('%s has no DWARF and there is no %s\n' % (path, keep))
            return 1
        with open(keep, 'rb') as f:
            linked = f.read()
    else:
        write_file(keep, linked)
    files = outputs(linked, args.source_root, name)
    # The image itself last: until then it still is the linker's output.
    for suffix, data in sorted(files.items(), key=lambda item: item[0] == ext):
        write_file(os.path.join(folder, stem + suffix), data)
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main(sys.argv[1:]))
    except (pe.PeError, dwarf.ModelError, ValueError) as error:
        sys.stderr.write('write_fixtures: %s\n' % error)
        sys.exit(1)
