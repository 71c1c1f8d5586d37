#!/usr/bin/env python3
"""Every call include/zarn/zarn.h declares is made by each binding (web/core.js,
the npm package and the page; python/zarn_module.cpp), or is listed below with
why that binding does without it; Python's last_tick() gives every field of
zarn_tick_info. The check itself must catch a call taken out of a binding.

  bindings_parity_test.py SOURCE_DIR
"""
import re
import sys
from pathlib import Path

# Calls a binding does without, and why: each is given another way.
WITHOUT = {
    'web/core.js': {
        'zarn_drive_carrier_hz': "Drive.info().carrierHz is zarn_tick_info's carrier_hz",
        'zarn_stream_format': 'a Stream keeps the format it was created with',
    },
    'python/zarn_module.cpp': {
        'zarn_drive_carrier_hz': "Drive.last_tick()['carrier_hz'] is zarn_tick_info's carrier_hz",
    },
}
# How a binding's source names a call: core.js through Emscripten's `_name`.
CALLED = {'web/core.js': r'\b_{}\b', 'python/zarn_module.cpp': r'\b{}\b'}


def missing(calls, binding, text):
    """The header's calls the binding's source does not make and does not list in WITHOUT."""
    return [call for call in calls
            if call not in WITHOUT[binding] and not re.search(CALLED[binding].format(call), text)]


def main(source):
    sys.path.insert(0, str(source / 'cmake'))
    import zarn_abi

    header = (source / 'include/zarn/zarn.h').read_text(encoding='utf-8')
    calls = zarn_abi.functions(header)
    assert len(calls) > 30, f'the header parse found only {calls}'
    failures = []
    for binding in CALLED:
        text = (source / binding).read_text(encoding='utf-8')
        failures += [f'{binding} lacks {call} (bind it, or say in WITHOUT why it does without)'
                     for call in missing(calls, binding, text)]
        failures += [f'{binding}: WITHOUT names {call}, which the header no longer declares'
                     for call in WITHOUT[binding] if call not in calls]
        # The check finds a call taken out: the binding's first call, renamed.
        first = next(c for c in calls if c not in WITHOUT[binding])
        cut = re.sub(CALLED[binding].format(first), 'removed(', text)
        if first not in missing(calls, binding, cut):
            failures.append(f'the check does not see {first} taken out of {binding}')
    module = (source / 'python/zarn_module.cpp').read_text(encoding='utf-8')
    _, fields = zarn_abi.structs(header)['zarn_tick_info']
    failures += [f'python/zarn_module.cpp: last_tick() lacks zarn_tick_info.{field}'
                 for field, _, _ in fields if f'info.{field}' not in module]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(Path(sys.argv[1])))
