"""Every fenced Python block of README.md runs as written, in order, in one namespace, in an
empty folder (with the shared rank files and tokenizer.json files a block names copied in)."""

from __future__ import annotations

import re
import shutil

import pytest

from conftest import ROOT, SHARED

FENCED_PYTHON = re.compile(r"^```python\n(.*?)^```", re.S | re.M)
NAMED_VOCABULARY = re.compile(r"""["']([\w.-]+\.(?:tiktoken|json))["']""")


def readme_blocks() -> list[str]:
    return FENCED_PYTHON.findall((ROOT / "README.md").read_text(encoding="utf-8"))


def test_readme_has_python_examples() -> None:
    assert len(readme_blocks()) >= 4


def test_readme_python_blocks_run(tmp_path, monkeypatch) -> None:
    monkeypatch.chdir(tmp_path)
    namespace: dict = {"__name__": "readme"}
    for number, block in enumerate(readme_blocks(), 1):
        for name in NAMED_VOCABULARY.findall(block):
            if (tmp_path / name).exists():
                continue
            found = [p for p in (SHARED / "vocab" / "tiktoken" / name, SHARED / "vocab" / "hf" / name)
                     if p.exists()]
            if not found:
                pytest.skip(f"README block {number} needs {name}, not found under {SHARED}")
            shutil.copy(found[0], tmp_path / name)
        exec(compile(block, f"README.md python block {number}", "exec"), namespace)
