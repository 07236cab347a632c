#!/usr/bin/env python3
"""Rewrites the list of core _get_type functions in tavrix/tvx/tvx-init.cpp
from the public headers, so every core type is registered when the library loads."""
import glob, os, re

root = os.path.dirname (os.path.dirname (os.path.abspath (__file__)))
getters = []
for sub in ["", "check", "base"]:
    for h in sorted (glob.glob (os.path.join (root, "tavrix/tvx", sub, "*.h"))):
        for m in re.finditer (r"GType (tvx_\w+_get_type) \(void\)", open (h).read ()):
            getters.append (m.group (1))
p = os.path.join (root, "tavrix/tvx/tvx-init.cpp")
s = open (p).read ()
s = re.sub (r"GType \(\*const core_types\[\]\) \(\) = \{\n.*?\n\};",
            "GType (*const core_types[]) () = {\n%s\n};" % "\n".join ("  %s," % g for g in getters),
            s, flags=re.S)
open (p, "w").write (s)
