"""The library's Abort/Retry/Ignore question goes to a Python callable."""

import pytest

import lqspackage2 as lqs

CANCELLED = 3


@pytest.fixture
def files(package):
    # A translation memory on D: has no path relative to the container's
    # folder on C:, so the library asks what to do.
    return package.Containers[1].Files


def add_memory(files):
    files.Add(lqs.qsPackageFileTypeTm).BaseFile = "D:\\TM\\x.mem"


def test_the_callable_gets_the_question_and_its_answer_counts(files):
    asked = []
    answers = iter([lqs.PromptAnswer.Retry, lqs.PromptAnswer.Ignore])

    def handler(message, title):
        asked.append((message, title))
        return next(answers)

    lqs.SetPromptHandler(handler)
    before = len(files)
    add_memory(files)
    assert len(asked) == 2
    message, title = asked[0]
    assert "D:\\TM\\x.mem" in message and title == "LqsPackage2"
    # Ignored: the memory is there, with no physical files to pack.
    assert len(files) == before + 1
    assert len(files[before + 1].RealFiles) == 0


@pytest.mark.parametrize("answer", [lqs.PromptAnswer.Abort, None, 99])
def test_abort_none_and_unknown_answers_cancel(files, answer):
    lqs.SetPromptHandler(lambda message, title: answer)
    with pytest.raises(lqs.AutomationError) as caught:
        add_memory(files)
    assert caught.value.Number == CANCELLED
    assert caught.value.Source == "LqsPackage2.TranslationMemory.IFile_BaseFile[Let]"
    assert caught.value.Description == "Operation was cancelled."


def test_without_a_handler_the_answer_is_abort(files):
    lqs.SetPromptHandler(lambda message, title: lqs.PromptAnswer.Ignore)
    lqs.SetPromptHandler(None)
    with pytest.raises(lqs.AutomationError) as caught:
        add_memory(files)
    assert caught.value.Number == CANCELLED
    assert lqs.AskAbortRetryIgnore("question", "title") == lqs.PromptAnswer.Abort


def test_exceptions_of_the_callable_reach_the_script(files):
    def fails(message, title):
        raise KeyError("no answer")

    lqs.SetPromptHandler(fails)
    with pytest.raises(KeyError, match="no answer"):
        add_memory(files)

    def refuses(message, title):
        raise lqs.AutomationError(70, "Script.Prompt", "the user may not decide")

    lqs.SetPromptHandler(refuses)
    with pytest.raises(lqs.AutomationError) as caught:
        add_memory(files)
    assert (caught.value.Number, caught.value.Source, caught.value.Description) == \
        (70, "Script.Prompt", "the user may not decide")
