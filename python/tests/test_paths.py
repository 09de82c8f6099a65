"""Host paths are taken as str, bytes or any os.PathLike."""

import pathlib

import lqspackage2 as lqs


def test_host_paths_may_be_pathlike(drives):
    folder = pathlib.Path(drives) / "E"
    folder.mkdir()
    lqs.PathMapping.Map("E:", folder)
    assert lqs.PathMapping.HostFolder("E:") == str(folder)
    for given in (folder / "a.txt", str(folder / "a.txt"), bytes(folder / "a.txt")):
        assert lqs.PathMapping.FromHost(given) == "E:\\a.txt"
