"""The scripts under examples/ run as shipped (each skips when a package it needs is missing)."""

from __future__ import annotations

import importlib.util
import subprocess
import sys

import pytest

from conftest import ROOT

EXAMPLES = {
    "parquet_shards.py": ["pyarrow"],
    "dask_parquet.py": ["pyarrow", "distributed"],
    "hf_datasets.py": ["pyarrow", "datasets"],
}


@pytest.mark.parametrize("script", sorted(EXAMPLES))
def test_example_runs(script: str) -> None:
    for package in EXAMPLES[script]:
        if importlib.util.find_spec(package) is None:
            pytest.skip(f"{script} needs {package}")
    done = subprocess.run([sys.executable, script], cwd=ROOT / "examples", capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    assert "documents" in done.stdout
