"""The README's Python session runs as printed."""

import os
import re
import subprocess
import sys

from conftest import SOURCE


def test_readme_session_runs(tmp_path):
    readme = (SOURCE / "README.md").read_text()
    block = re.search(r"\n((?:    import mixtab\n)(?:    .*\n)+)", readme).group(1)
    code = "\n".join(line[4:] for line in block.splitlines())
    code = code.replace('"data/', '"' + str(SOURCE / "data") + "/")
    run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                         env=dict(os.environ, MPLBACKEND="Agg"))
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "T_eq.png").exists() or "matplotlib is not installed" in run.stdout
