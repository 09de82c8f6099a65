#!/usr/bin/env python3
"""Generates the benchmark projects: the same data on every run.

    bench_project.py <folder> project          2,000 documents, 300 MB, 4 languages
    bench_project.py <folder> large [<GB>]     one text file of <GB> GB (default 1)
    bench_project.py <folder> small [<count> [<min bytes> <max bytes>]]
                                               <count> documents of 1-4 KB (default
                                               100,000), or of the sizes given

The project case is the one the package-build benchmark packs: document-like
text in .txt, .html and .xml files plus a tenth of the files (a fifth of the
bytes) incompressible.
"""
import os, random, sys

root, case = sys.argv[1], sys.argv[2]
large_bytes = int(float(sys.argv[3]) * 1024 ** 3) if len(sys.argv) > 3 else 1024 ** 3
rng = random.Random(20261222)

def vocabulary(seed):
    r = random.Random(seed)
    syllables = ["ka", "lo", "mi", "ne", "ru", "sa", "te", "vi", "zo", "ber", "dan", "fel",
                 "gor", "han", "jun", "kel", "mar", "nor", "pel", "ster", "tion", "ung", "en"]
    return ["".join(r.choice(syllables) for _ in range(r.randint(1, 4))) for _ in range(6000)]

def sentences(seed):
    r = random.Random(seed)
    words = vocabulary(seed)
    pool = []
    for _ in range(20000):
        s = " ".join(r.choice(words) for _ in range(r.randint(5, 22)))
        pool.append(s[0].upper() + s[1:] + r.choice([".", ".", ".", "?", "!", ":"]))
    return pool

def text_of(pool, size, kind, r):
    head = {"html": "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title></head><body>\n",
            "xml": "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document title=\"%s\">\n",
            "txt": "%s\n\n"}[kind] % r.choice(pool)[:40]
    wrap = {"html": ("<p>", "</p>\n"), "xml": ("  <para>", "</para>\n"), "txt": ("", "\n\n")}[kind]
    parts, length = [head], len(head)
    while length < size:
        paragraph = wrap[0] + " ".join(r.choices(pool, k=r.randint(2, 9))) + wrap[1]
        parts.append(paragraph)
        length += len(paragraph)
    return "".join(parts).encode()[:size]

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

if case == "project":
    languages, per_language, total = [1031, 1036, 1040, 1041], 500, 300 * 1024 * 1024
    random_share = 0.2  # of the bytes, in about a tenth of the files
    for language in languages:
        pool = sentences(language)
        r = random.Random(language)
        weights = [r.lognormvariate(0, 1.0) for _ in range(per_language)]
        is_random = [i % 10 == 9 for i in range(per_language)]
        text_weight = sum(w for w, x in zip(weights, is_random) if not x)
        random_weight = sum(w for w, x in zip(weights, is_random) if x)
        budget = total / len(languages)
        for i, (w, x) in enumerate(zip(weights, is_random)):
            folder = os.path.join(root, str(language), "chapter%02d" % (i % 12), "part%d" % (i % 3))
            if x:
                size = int(budget * random_share * w / random_weight)
                ext = "png" if i % 20 == 9 else "dat"
                write(os.path.join(folder, "media%04d.%s" % (i, ext)), os.urandom(size))
            else:
                size = int(budget * (1 - random_share) * w / text_weight)
                kind = ("txt", "html", "xml")[i % 3]
                write(os.path.join(folder, "doc%04d.%s" % (i, kind)), text_of(pool, size, kind, r))
elif case == "small":
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    smallest, largest = (int(sys.argv[4]), int(sys.argv[5])) if len(sys.argv) > 5 else (1024, 4096)
    languages = [1031, 1036, 1040, 1041]
    for n, language in enumerate(languages):
        pool = sentences(language)
        r = random.Random(language)
        for i in range(n, count, len(languages)):
            kind = ("txt", "html", "xml")[i % 3]
            folder = os.path.join(root, str(language), "topic%03d" % (i % 200))
            if i < len(languages) * 200:
                os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "doc%06d.%s" % (i, kind)), "wb") as f:
                f.write(text_of(pool, r.randint(smallest, largest), kind, r))
else:
    pool = sentences(1031)
    r = random.Random(7)
    path = os.path.join(root, "1031", "manual", "handbook.xml")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    remaining = large_bytes
    with open(path, "wb") as f:
        while remaining > 0:
            block = text_of(pool, min(remaining, 4 * 1024 * 1024), "txt", r)
            f.write(block)
            remaining -= len(block)
