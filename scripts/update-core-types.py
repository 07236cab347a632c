#!/usr/bin/env python3
"""Rewrites the list of core _get_type functions in tavrix/tvx/tvx-init.cpp,
and the includes of the helper libraries' headers it needs, from the public
headers, so every core type is registered when the library loads."""
import glob, os, re

root = os.path.dirname (os.path.dirname (os.path.abspath (__file__)))
subdirs = ["check", "base", "app", "controller", "pbutils", "video", "audio"]
declare = re.compile (r"G_DECLARE_(?:FINAL|DERIVABLE|INTERFACE)_TYPE \(\s*\w+,\s*(tvx_\w+),")
plain = re.compile (r"GType (tvx_\w+_get_type) \(void\)")
getters, includes = [], []
for sub in [""] + subdirs:
    for h in sorted (glob.glob (os.path.join (root, "tavrix/tvx", sub, "*.h"))):
        text = open (h).read ()
        found = [m.group (1) for m in plain.finditer (text)]
        found += [m.group (1) + "_get_type" for m in declare.finditer (text)]
        for g in found:
            if g not in getters:
                getters.append (g)
        if sub and found:
            includes.append ('#include "%s/%s"' % (sub, os.path.basename (h)))
p = os.path.join (root, "tavrix/tvx/tvx-init.cpp")
s = open (p).read ()
s = re.sub (r"GType \(\*const core_types\[\]\) \(\) = \{\n.*?\n\};",
            "GType (*const core_types[]) () = {\n%s\n};" % "\n".join ("  %s," % g for g in getters),
            s, flags=re.S)
s = re.sub (r'#include "tvx-private.hh"\n(?:#include "\w+/[\w.-]+"\n)*',
            '#include "tvx-private.hh"\n%s\n' % "\n".join (includes), s)
open (p, "w").write (s)
