"""The library's progress reaches a Python callable on the building thread."""

import pytest

import lqspackage2 as lqs


def test_the_observer_is_called_for_each_container_and_its_files(package):
    seen = []
    lqs.SetProgressObserver(lambda stage, done, total, item: seen.append((stage, done, total)))
    package.BuildPackage("C:\\Out\\drop.lqp", "C:\\Out\\drop.Contents.xml")
    counted = [event for event in seen if event[0] != lqs.ProgressStage.CompressingBytes]
    assert counted == [
        (lqs.ProgressStage.AddingFiles, 3, 6),
        (lqs.ProgressStage.ArchivingContainers, 1, 2),
        (lqs.ProgressStage.AddingFiles, 6, 6),
        (lqs.ProgressStage.ArchivingContainers, 2, 2),
    ]
    assert any(event[0] == lqs.ProgressStage.CompressingBytes for event in seen)


def test_an_exception_of_the_observer_ends_the_build(package):
    def observer(stage, done, total, item):
        raise RuntimeError("stop here")

    lqs.SetProgressObserver(observer)
    with pytest.raises(RuntimeError, match="stop here"):
        package.BuildPackage("C:\\Out\\drop.lqp", "C:\\Out\\drop.Contents.xml")


def test_a_non_callable_is_refused():
    with pytest.raises(TypeError, match="callable"):
        lqs.SetProgressObserver(42)


def test_a_build_ended_by_the_observer_leaves_nothing_behind(package, drives):
    def observer(stage, done, total, item):
        if stage == lqs.ProgressStage.ArchivingContainers:
            raise KeyboardInterrupt

    lqs.SetProgressObserver(observer)
    with pytest.raises(KeyboardInterrupt):
        package.BuildPackage("C:\\Out\\new\\drop.lqp", "C:\\Out\\new\\drop.Contents.xml")
    assert not (drives / "C" / "Out").exists()
    assert list((drives / "tmp").iterdir()) == []
    # The package can still be built to the same targets.
    lqs.SetProgressObserver(None)
    package.BuildPackage("C:\\Out\\new\\drop.lqp", "C:\\Out\\new\\drop.Contents.xml")
    assert sorted(p.name for p in (drives / "C" / "Out" / "new").iterdir()) == \
        ["drop.Contents.xml", "drop.lqp"]
