#!/usr/bin/env python3
"""Lists what makes the introspection data wrong or incomplete for a binding.

check-gir.py GIR_DIR SOURCE-DIR... reads the scanner's warnings and the .gir
files made in GIR_DIR, and the doc comments of the sources and headers below
the given directories, and prints one line per fault:
- a warning of the scanner;
- a function the scanner left unusable (other than variadic ones, which
  bindings never call), where a (skip) with its reason belongs;
- a pointer parameter to a plain value, or a double pointer, that is neither
  an out parameter nor an array: a binding would pass it in, as a value;
- a bare data pointer followed by its size that is not an array of bytes:
  a binding could not pass the bytes;
- a result, or out parameter, of a record, object, list or array whose doc comment
  does not state its ownership with (transfer ...).
Exits 1 when it printed anything."""
import glob
import os
import re
import sys
import xml.etree.ElementTree as ET

CORE = '{http://www.gtk.org/introspection/core/1.0}'
CTYPE = '{http://www.gtk.org/introspection/c/1.0}identifier'
CTYPE_ATTR = '{http://www.gtk.org/introspection/c/1.0}type'
PLAIN = {
    'gboolean', 'gint', 'guint', 'gint8', 'guint8', 'gint16', 'guint16', 'gint32', 'guint32',
    'gint64', 'guint64', 'gchar', 'guchar', 'gshort', 'gushort', 'glong', 'gulong', 'gsize',
    'gssize', 'gfloat', 'gdouble', 'GType', 'gunichar', 'gintptr', 'guintptr',
}
CALLABLES = ('function', 'method', 'constructor')


def sources_below(dirs):
    for top in dirs:
        for d, _, files in os.walk(top):
            for f in sorted(files):
                if f.endswith(('.c', '.cpp', '.h')):
                    yield os.path.join(d, f)


def doc_blocks(paths):
    """symbol -> text of its /** ... */ doc comment block"""
    blocks = {}
    for path in paths:
        with open(path, encoding='utf-8') as f:
            text = f.read()
        for m in re.finditer(r'/\*\*\s*\n\s*\*\s*([A-Za-z_][A-Za-z0-9_]*)\s*:(.*?)\*/', text, re.S):
            blocks.setdefault(m.group(1), m.group(2))
    return blocks


def param_annotations(block, name):
    if block is None:
        return ''
    m = re.search(r'@' + re.escape(name) + r':((?:\s*\([^)]*\))*)', block)
    return m.group(1) if m else ''


def returns_annotations(block):
    if block is None:
        return ''
    m = re.search(r'Returns:((?:\s*\([^)]*\))*)', block)
    return m.group(1) if m else ''


def type_of(node):
    t = node.find(CORE + 'type')
    if t is None:
        t = node.find(CORE + 'array')
    return t


def enums_of(root):
    """enumerations, flags and aliases of plain types: values like gint"""
    names = set()
    for tag in ('enumeration', 'bitfield'):
        for e in root.iter(CORE + tag):
            names.add(e.get('name'))
    for a in root.iter(CORE + 'alias'):
        t = a.find(CORE + 'type')
        if t is not None and t.get('name') in PLAIN:
            names.add(a.get('name'))
    return names


def owned_kind(t, enums):
    """whether a value of this type has an owner to state: records, objects,
    lists and arrays (a string that is not const is the caller's, as in C)"""
    if t is None:
        return False
    if t.tag == CORE + 'array':
        return True
    name = t.get('name') or ''
    ctype = t.get(CTYPE_ATTR) or ''
    if name in PLAIN or name in ('none', 'gpointer', 'gconstpointer', 'utf8', 'filename') \
            or name.split('.')[-1] in enums:
        return False
    return ctype.endswith('*')


def check_callable(fn, blocks, enums, faults, where):
    sym = fn.get(CTYPE)
    block = blocks.get(sym)
    params = fn.find(CORE + 'parameters')
    plist = [] if params is None else params.findall(CORE + 'parameter')
    variadic = any(p.find(CORE + 'varargs') is not None for p in plist)
    valist = any((type_of(p) is not None and (type_of(p).get(CTYPE_ATTR) or '') == 'va_list') for p in plist)
    if fn.get('introspectable') == '0':
        skipped = block is not None and '(skip)' in block.split('\n', 1)[0]
        if not (variadic or valist or skipped):
            faults.append(f'{where}: {sym}: not usable by a binding; annotate it or mark it (skip) with a reason')
        return
    rv = fn.find(CORE + 'return-value')
    rt = type_of(rv)
    const = rt is not None and (rt.get(CTYPE_ATTR) or '').startswith('const ')
    # a constructor's result is new: the scanner gives its ownership from its type
    constructor = fn.tag == CORE + 'constructor'
    if owned_kind(rt, enums) and not const and not constructor and '(transfer' not in returns_annotations(block):
        faults.append(f'{where}: {sym}: the result\'s ownership is not stated (Returns: (transfer ...))')
    for p, after in zip(plist, plist[1:]):
        t, size = type_of(p), type_of(after)
        if t is not None and t.tag == CORE + 'type' and t.get('name') in ('gpointer', 'gconstpointer') \
                and size is not None and size.get('name') in ('gsize', 'gssize', 'guint', 'gint'):
            faults.append(f'{where}: {sym}: @{p.get("name")} is data of @{after.get("name")} bytes: '
                          'annotate (array length=...) (element-type guint8)')
    for p in plist:
        t = type_of(p)
        if t is None:
            continue
        ctype = t.get(CTYPE_ATTR) or ''
        name = t.get('name') or ''
        pname = p.get('name')
        direction = p.get('direction')
        notes = param_annotations(block, pname)
        if direction is None and t.tag != CORE + 'array':
            plain_pointer = ctype.endswith('*') and (name in PLAIN or name.split('.')[-1] in enums)
            if plain_pointer or ctype.endswith('**'):
                faults.append(f'{where}: {sym}: @{pname} ({ctype}) reads as an input value: '
                              'annotate (out), (inout) or (array ...)')
        if direction in ('out', 'inout') and p.get('caller-allocates') != '1':
            if owned_kind(t, enums) and ctype.count('*') >= 2 and '(transfer' not in notes:
                faults.append(f'{where}: {sym}: @{pname}: the out value\'s ownership is not stated')


def main():
    gir_dir = sys.argv[1]
    blocks = doc_blocks(sources_below(sys.argv[2:]))
    faults = []
    for warnings in sorted(glob.glob(os.path.join(gir_dir, '*.warnings'))):
        with open(warnings, encoding='utf-8') as f:
            for line in f:
                if 'Warning:' in line or 'Error' in line:
                    faults.append(line.rstrip())
    girs = sorted(glob.glob(os.path.join(gir_dir, '*.gir')))
    if not girs:
        faults.append(f'{gir_dir}: no .gir file')
    roots = [(gir, ET.parse(gir).getroot()) for gir in girs]
    enums = set()
    for _, root in roots:
        enums |= enums_of(root)
    for gir, root in roots:
        ns = root.find(CORE + 'namespace')
        where = os.path.basename(gir)
        for tag in CALLABLES:
            for fn in ns.iter(CORE + tag):
                check_callable(fn, blocks, enums, faults, where)
    # a function the scanner lists twice (as a method and as a function) is told once
    faults = list(dict.fromkeys(faults))
    for f in faults:
        print(f)
    if faults:
        print(f'{len(faults)} introspection fault(s)')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
