"""In the ThreadSanitizer build (its runtime preloaded), a race in the
interpreter's process still fails it with the options and suppressions the
tests run under."""

import os
import subprocess
import sys

import pytest

pytestmark = pytest.mark.skipif("libtsan" not in os.environ.get("LD_PRELOAD", ""),
                                reason="not the ThreadSanitizer build")

# ctypes drops the GIL around a foreign call: two threads write one buffer unordered.
RACE = """
import ctypes, threading
buf = ctypes.create_string_buffer(1 << 16)
def work():
    for _ in range(200):
        ctypes.memset(buf, 1, len(buf))
threads = [threading.Thread(target=work) for _ in range(2)]
for t in threads:
    t.start()
for t in threads:
    t.join()
"""


def test_a_race_is_reported_and_fails_the_process():
    # The report read here, wherever the caller's options send reports.
    env = dict(os.environ, TSAN_OPTIONS=os.environ.get("TSAN_OPTIONS", "") + ":log_path=stderr")
    run = subprocess.run([sys.executable, "-c", RACE], capture_output=True, text=True, timeout=300, env=env)
    assert "WARNING: ThreadSanitizer: data race" in run.stderr
    assert run.returncode != 0
