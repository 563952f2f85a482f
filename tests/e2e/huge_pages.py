"""Cases and means about transparent huge pages, which are Linux's: a run with them refused, and
refusing them, for a block of runs, to every child the driver starts.
"""
import contextlib
import ctypes
import sys

from core import check_normal_run, run, skip_unless

PR_SET_THP_DISABLE = 41



@contextlib.contextmanager
def huge_pages_refused():
    """Within the block, the kernel gives no transparent huge pages to any child the driver starts:
    the driver refuses them to itself, which a child inherits across fork and exec, and takes the
    refusal back after. Set in each child between fork and exec instead (preexec_fn), it would not
    be safe from the sweep's threads."""
    prctl = ctypes.CDLL(None, use_errno=True).prctl
    if prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_THP_DISABLE)")
    try:
        yield
    finally:
        prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0)

def huge_pages_offered():
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as modes:
            return "[never]" not in modes.read()
    except OSError:
        return False

def case_huge_pages_refused(command):
    skip_unless(sys.platform.startswith("linux"), "transparent huge pages are Linux's")
    with huge_pages_refused():
        check_normal_run("huge pages refused", run(command))
