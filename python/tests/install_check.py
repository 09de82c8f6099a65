"""The installed package is found by Python without help:

    python3 install_check.py <build folder> <prefix> <cmake>

Installs the build into a fresh virtual environment's prefix and imports the
package with that environment's interpreter, PYTHONPATH unset: the folder
chosen at install time is the one the interpreter reads. The rule that chose
it also gives this interpreter's own prefix its own site folder."""

import os
import shutil
import subprocess
import sys
import venv

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from site_dir import site_dir  # noqa: E402


def main(build, prefix, cmake):
    shutil.rmtree(prefix, ignore_errors=True)
    venv.create(prefix, with_pip=False)
    subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    env = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
    found = subprocess.run(
        [os.path.join(prefix, "bin", "python"), "-c",
         "import lqspackage2; print(lqspackage2.__file__, lqspackage2.__version__)"],
        env=env, cwd=prefix, check=True, capture_output=True, text=True).stdout.split()
    expected = os.path.join(prefix, site_dir(prefix), "lqspackage2", "__init__.py")
    assert os.path.samefile(found[0], expected), (found, expected)
    for name in ("py.typed", "_native.pyi"):
        assert os.path.isfile(os.path.join(os.path.dirname(expected), name)), name
    # The interpreter's own prefix (on Debian /usr, with its dist-packages).
    own = os.path.join(sys.prefix, site_dir(sys.prefix))
    assert own in sys.path, (own, sys.path)
    print("installed into", os.path.dirname(expected), "version", found[1])


if __name__ == "__main__":
    main(*sys.argv[1:])
