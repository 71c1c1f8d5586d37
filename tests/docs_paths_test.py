#!/usr/bin/env python3
"""Every path README.md and docs/ name exists in the source tree.

Three kinds of names are checked: a Markdown link's target (from the file's
own folder), a path that begins with one of the tree's top-level folders
(from the root, anywhere in the text: prose, code spans, command lines), and a
bare source file name in a code span (`drive_model.cpp`, `lever_script.*`),
which must be some file's name in the tree. Names a user or the build makes
(`run.wav`, `build/...`) begin with no source folder and have no source
extension, so they are not taken for paths.

Usage: docs_paths_test.py SOURCE_DIR
"""
import fnmatch
import os
import re
import sys

SOURCE_EXTENSIONS = ('.c', '.h', '.cpp', '.hpp', '.js', '.py', '.cmake', '.toml', '.scd', '.in', '.md')
# Files a doc names that the build writes from a template beside them: sw.js from sw.js.in.
TEMPLATE_SUFFIX = '.in'
# Example names of the user's own files in the docs' command lines.
USER_FILES = {'train.c', 'mine.toml', 'drive.toml'}


def tree_files(root):
    files = []
    for folder, dirs, names in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel == '.':
            dirs[:] = [d for d in dirs if d != 'build' and (not d.startswith('.') or d == '.ci')]
        dirs[:] = [d for d in dirs if d not in ('node_modules', '__pycache__')]
        files.extend(os.path.normpath(os.path.join(rel, n)) for n in names)
    return files


def as_pattern(name):
    # `zarn_<version>_amd64.deb`, `controller_mapping.*` and `drives/X.toml` name files by pattern.
    return re.sub(r'<[^>]*>|(?<![\w-])[A-Z]+(?![\w-])', '*', name)


def exists(root, path, all_files):
    path = as_pattern(path.rstrip('/'))
    if any(c in path for c in '*?['):
        return any(fnmatch.fnmatch(f, path) or fnmatch.fnmatch(f, path + '/*') for f in all_files)
    return os.path.exists(os.path.join(root, path))


def missing_in(doc, text, root, all_files, top_folders):
    missing = []
    base = os.path.dirname(doc)
    for target in re.findall(r'\]\(([^)\s]+)\)', text):
        if re.match(r'[a-z]+:', target) or target.startswith('#'):
            continue
        path = os.path.normpath(os.path.join(base, target.split('#')[0]))
        if not exists(root, path, all_files):
            missing.append(target)
    folders = '|'.join(re.escape(f) for f in top_folders)
    prose = re.sub(r'\]\([^)\s]+\)', '](link)', text)
    for path in re.findall(r'(?<![\w./$~-])((?:' + folders + r')/[\w.*<>/+-]*)', prose):
        path = path.rstrip('.')
        if not exists(root, path, all_files):
            missing.append(path)
    names = {os.path.basename(f) for f in all_files}
    for span in re.findall(r'`([^`\n]+)`', text):
        if not re.fullmatch(r'[\w.*<>+-]+', span) or not span.endswith(SOURCE_EXTENSIONS + ('.*',)):
            continue
        if span in USER_FILES or span + TEMPLATE_SUFFIX in names:
            continue
        pattern = as_pattern(span)
        if not any(fnmatch.fnmatch(n, pattern) for n in names):
            missing.append(span)
    return missing


def main():
    root = sys.argv[1]
    all_files = tree_files(root)
    top_folders = sorted({f.split(os.sep)[0] for f in all_files if os.sep in f})
    docs = ['README.md'] + sorted(os.path.join('docs', n) for n in os.listdir(os.path.join(root, 'docs'))
                                  if n.endswith('.md'))
    failures = 0
    for doc in docs:
        with open(os.path.join(root, doc), encoding='utf-8') as f:
            text = f.read()
        for name in missing_in(doc, text, root, all_files, top_folders):
            print(f'{doc}: names {name}, which is not in the tree')
            failures += 1
    print(f'{len(docs)} documents checked, {failures} missing path(s)')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
