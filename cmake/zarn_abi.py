#!/usr/bin/env python3
"""What crosses languages, read from include/zarn/zarn.h: the header is the
one description; the web build's constants, offsets and export list are
written from it, and the bindings' parity test reads it.

  zarn_abi.py HEADER js OUTPUT        zarn-abi.js: every ZARN_* integer macro
                                      (ZARN_ prefix dropped) and the structs'
                                      wasm32 layout, for web/core.js
  zarn_abi.py HEADER check OUTPUT     a C++ header of static_asserts holding
                                      that layout to the compiler's
  zarn_abi.py HEADER exports OUTPUT [NAME..]
                                      the functions the header declares and
                                      NAMEs: Emscripten's EXPORTED_FUNCTIONS
                                      as a JSON list, for -sEXPORTED_FUNCTIONS=@OUTPUT
"""
import ast
import json
import re
import sys
from pathlib import Path

# The C types the header's structs use: size (= alignment on wasm32) and
# how core.js reads them.
TYPES = {'int64_t': (8, 'i64'), 'int32_t': (4, 'i32'), 'uint32_t': (4, 'u32'), 'double': (8, 'f64')}


def strip_comments(text):
    return re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)


def integer(expression):
    """The value of a macro's integer expression such as (-5), 0xFFFFu, (1u << 4); None if it is none."""
    expression = re.sub(r'\b(0[xX][0-9a-fA-F]+|\d+)[uUlL]+\b', r'\1', expression.strip())
    try:
        tree = ast.parse(expression, mode='eval')
    except SyntaxError:
        return None
    allowed = (ast.Expression, ast.BinOp, ast.UnaryOp, ast.Constant, ast.LShift, ast.USub, ast.BitOr)
    if not all(isinstance(node, allowed) for node in ast.walk(tree)):
        return None
    value = eval(compile(tree, 'macro', 'eval'))  # only integer literals and the operators above
    return value if isinstance(value, int) else None


def macros(text):
    """The header's ZARN_* integer macros, in order: {name: value}."""
    found = {}
    for name, value in re.findall(r'^#define\s+(ZARN_\w+)[ \t]+(.+?)\s*$', strip_comments(text), flags=re.M):
        number = integer(value)
        if number is not None:
            found[name] = number
    return found


def functions(text):
    """The functions the header declares (ZARN_API), in order."""
    return re.findall(r'\bZARN_API\s+[^;(]*?\b(zarn_\w+)\s*\(', strip_comments(text))


def structs(text):
    """{struct: (size, [(field, C type, offset)])} as wasm32 lays them out: natural alignment."""
    found = {}
    for name, body in re.findall(r'typedef\s+struct\s+(\w+)\s*\{(.*?)\}\s*\w+\s*;', strip_comments(text), flags=re.S):
        offset, fields, alignment = 0, [], 1
        for ctype, field in re.findall(r'(\w+)\s+(\w+)\s*;', body):
            if ctype not in TYPES:
                raise SystemExit(f'{name}.{field}: type {ctype} has no wasm32 layout here; add it to TYPES')
            size = TYPES[ctype][0]
            offset = (offset + size - 1) // size * size
            fields.append((field, ctype, offset))
            offset += size
            alignment = max(alignment, size)
        found[name] = ((offset + alignment - 1) // alignment * alignment, fields)
    return found


def camel(name):
    head, *rest = name.split('_')
    return head + ''.join(word.capitalize() for word in rest)


def js(text, header_name):
    lines = [f'// Generated from {header_name} by cmake/zarn_abi.py: edit the header, not this file.']
    for name, value in macros(text).items():
        lines.append(f'export const {name.removeprefix("ZARN_")} = {value};')
    for name, (size, fields) in structs(text).items():
        const = name.removeprefix('zarn_').upper()
        lines.append(f'// {name} in the module\'s memory: size in bytes, each field\'s offset and type.')
        entries = ', '.join(f"{{ name: '{camel(f)}', offset: {o}, type: '{TYPES[t][1]}' }}" for f, t, o in fields)
        lines.append(f'export const {const} = {{ size: {size}, fields: [{entries}] }};')
    return '\n'.join(lines) + '\n'


def check(text, header_name):
    lines = [f'// Generated from {header_name} by cmake/zarn_abi.py: the layout zarn-abi.js gives, held to the compiler\'s.',
             '#include <cstddef>', '', '#include "zarn/zarn.h"', '']
    for name, (size, fields) in structs(text).items():
        lines.append(f'static_assert(sizeof({name}) == {size}, "zarn-abi.js: {name} size");')
        for field, _, offset in fields:
            lines.append(f'static_assert(offsetof({name}, {field}) == {offset}, "zarn-abi.js: {name}.{field}");')
    return '\n'.join(lines) + '\n'


def main(argv):
    if len(argv) < 4 or argv[2] not in ('js', 'check', 'exports'):
        raise SystemExit(__doc__)
    header = Path(argv[1])
    text = header.read_text(encoding='utf-8')
    if argv[2] == 'exports':
        out = json.dumps([f'_{name}' for name in functions(text) + argv[4:]]) + '\n'
    else:
        out = (js if argv[2] == 'js' else check)(text, 'include/zarn/zarn.h')
    Path(argv[3]).write_text(out, encoding='utf-8')


if __name__ == '__main__':
    main(sys.argv)
