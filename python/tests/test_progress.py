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
