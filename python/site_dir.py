#!/usr/bin/env python3
"""Prints the folder, relative to an installation prefix, where the running
interpreter looks for modules installed under that prefix.

    python3 site_dir.py <prefix>

When the prefix is one the interpreter reads its own site folders from (its
own prefix, a distribution's /usr and /usr/local, a virtual environment), the
answer is that folder, whatever the distribution named it: Debian's python3
reads /usr/lib/python3/dist-packages and /usr/local/lib/python3.X/dist-packages.
Any other prefix gets the standard layout, lib/python3.X/site-packages, which
is what an interpreter or virtual environment made with that prefix reads.
"""

import os
import re
import site
import sys
import sysconfig

# A site folder and the prefix it belongs to.
SITE_FOLDER = re.compile(r"^(?P<prefix>.*?)/lib(64)?/python3(\.\d+)?/(site|dist)-packages$")


def site_dir(prefix):
    prefix = os.path.normpath(os.path.abspath(prefix))
    for folder in site.getsitepackages():
        match = SITE_FOLDER.match(os.path.normpath(folder))
        if match and os.path.normpath(match.group("prefix") or "/") == prefix:
            return os.path.relpath(folder, prefix)
    folder = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    return os.path.relpath(folder, prefix)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[3].strip())
    print(site_dir(sys.argv[1]))
