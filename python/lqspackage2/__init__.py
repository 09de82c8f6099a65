"""The KORVEL Package library: build, open and import translation packages."""

from ._native import *  # noqa: F401,F403
from ._native import __doc__, __version__  # noqa: F401
