"""Cases of Windows's own means: every call of the Windows page layer refused in turn, through a
test build of the program (tests/e2e/refusing_calls_windows.cpp), and a job object whose memory
limit refuses the program's commits, as Windows refuses one past the commit limit.
"""
import concurrent.futures
import ctypes
import os
import re

from core import (check, check_each_run_refused_its_call, check_normal_run, check_out_of_memory, geometry, run,
                  skip_unless, usable_cores)
from promised import EXPECTED, MIB, records_bytes



# What a counting run of the refusing build writes on standard error as it ends: the page layer's
# system calls by kind (tests/e2e/refusing_calls_windows.cpp); and what a run that refuses one
# writes there last: the calls it refused, each by its kind and its place among that kind's.
CALL_COUNTS = re.compile(r"calls:((?: \w+=\d+)+)\n")

REFUSED_CALLS = re.compile(r"refused:((?: \w+#\d+)*)( and \d+ more)?\n?")

def refusals_reported(result):
    """The run with the refusing build's last line on standard error taken away, and the calls
    that line says were refused, as (kind, k); None for the calls where there is no such line."""
    status, out, err = result
    lines = err.decode(errors="replace").splitlines(keepends=True)
    found = REFUSED_CALLS.fullmatch(lines[-1]) if lines else None
    if found is None:
        return result, None
    shown = [(kind, int(k)) for kind, k in (item.split("#") for item in found.group(1).split())]
    if found.group(2):
        shown.append(("more", 0))
    return (status, out, "".join(lines[:-1]).encode()), shown

def case_memory_call_sweep_windows(command):
    # COMMAND is the test build of the program whose page layer refuses the one system call that
    # PERSONLIST_REFUSE names. A counting run gives how many of each kind a run makes; then each
    # of them is refused in turn, every one, each run on its own, as many at a time as there are
    # cores: under Wine most of a run is Wine's start.
    status, out, err = run(command, env=dict(os.environ, PERSONLIST_REFUSE="count"))
    check("counting run: exit status 0 and the 892 bytes", status == 0 and out == EXPECTED, f"status {status}")
    found = CALL_COUNTS.fullmatch(err.decode(errors="replace"))
    check("counting run: the counts, and nothing else, on standard error", found is not None, repr(err[:300]))
    if found is None:
        return
    counts = {kind: int(n) for kind, n in (item.split("=") for item in found.group(1).split())}
    print(f"      calls the page layer made in a run: {counts}")
    tried = [(kind, k) for kind, count in counts.items() for k in range(1, count + 1)]

    # Under Wine, about one run in two thousand ends with Wine's own status 1 before the program
    # has written anything or said a word (seen here once in a sweep); such a run is run once
    # more, and shown. The program itself never ends with 1: a crash ends with the exception's
    # code, and a second run in a row like it fails the sweep.
    again = []

    def refused(call):
        kind, k = call
        env = dict(os.environ, PERSONLIST_REFUSE=f"{kind}:{k}")
        result = run(command, env=env)
        if result[0] == 1 and result[1] == b"" and result[2] == b"":
            again.append(call)
            result = run(command, env=env)
        return call, result

    outcomes = {kind: {"unaffected": 0, "exhausted": 0} for kind in counts}
    first_reported = {}
    runs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=usable_cores()) as pool:
        for (kind, k), result in pool.map(refused, tried):
            label = f"{kind} #{k} refused"
            result, shown = refusals_reported(result)
            runs.append((label, (kind, k), shown))
            if result[0] == 0:
                check_normal_run(label, result)
                outcomes[kind]["unaffected"] += 1
            else:
                text = check_out_of_memory(label, result)
                outcomes[kind]["exhausted"] += 1
                first_reported.setdefault(kind, text)
    if again:
        print(f"      run once more after status 1 with no output and nothing on standard error: {again}")
    for kind, outcome in outcomes.items():
        print(f"      {kind}: {counts[kind]} refused in turn, {outcome['unaffected']} left the run unaffected and "
              f"{outcome['exhausted']} ended it as exhausted memory; first: {first_reported.get(kind)!r}")
    check("the sweep refused calls of its own", len(tried) > 0)
    check_each_run_refused_its_call(runs, {kind: count for kind, count in counts.items() if count > 0})
    # The first commit is the first stretch's, which the list cannot do without; a lock refused
    # leaves its stretch to first touch.
    check("the first commit refused is exhausted memory, for the list's first room",
          counts.get("commit", 0) > 0 and first_reported.get("commit", "").endswith("for a list of 512 records"),
          repr(first_reported.get("commit")))
    check("no refused lock ends the run", counts.get("lock", 0) > 0 and outcomes["lock"]["exhausted"] == 0,
          str(outcomes.get("lock")))

def in_job_with_memory_limit(limit):
    """What `run` needs to start the program in a Windows job object that refuses each of its
    processes any commit past `limit` bytes, as Windows refuses one past the commit limit: the
    child is made suspended, put in the job, and only then let go."""
    from ctypes import wintypes

    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    ntdll = ctypes.WinDLL("ntdll")
    job_object_extended_limit_information = 9
    job_object_limit_process_memory = 0x100
    job_object_limit_kill_on_job_close = 0x2000
    create_suspended = 0x4

    class IoCounters(ctypes.Structure):
        _fields_ = [(name, ctypes.c_ulonglong) for name in (
            "ReadOperationCount", "WriteOperationCount", "OtherOperationCount",
            "ReadTransferCount", "WriteTransferCount", "OtherTransferCount")]

    class BasicLimits(ctypes.Structure):
        _fields_ = [("PerProcessUserTimeLimit", ctypes.c_int64), ("PerJobUserTimeLimit", ctypes.c_int64),
                    ("LimitFlags", wintypes.DWORD), ("MinimumWorkingSetSize", ctypes.c_size_t),
                    ("MaximumWorkingSetSize", ctypes.c_size_t), ("ActiveProcessLimit", wintypes.DWORD),
                    ("Affinity", ctypes.c_size_t), ("PriorityClass", wintypes.DWORD),
                    ("SchedulingClass", wintypes.DWORD)]

    class ExtendedLimits(ctypes.Structure):
        _fields_ = [("BasicLimitInformation", BasicLimits), ("IoInfo", IoCounters),
                    ("ProcessMemoryLimit", ctypes.c_size_t), ("JobMemoryLimit", ctypes.c_size_t),
                    ("PeakProcessMemoryUsed", ctypes.c_size_t), ("PeakJobMemoryUsed", ctypes.c_size_t)]

    kernel32.CreateJobObjectW.restype = wintypes.HANDLE
    kernel32.CreateJobObjectW.argtypes = [ctypes.c_void_p, wintypes.LPCWSTR]
    kernel32.SetInformationJobObject.argtypes = [wintypes.HANDLE, ctypes.c_int, ctypes.c_void_p, wintypes.DWORD]
    kernel32.AssignProcessToJobObject.argtypes = [wintypes.HANDLE, wintypes.HANDLE]
    kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
    ntdll.NtResumeProcess.argtypes = [wintypes.HANDLE]

    job = kernel32.CreateJobObjectW(None, None)
    if not job:
        raise ctypes.WinError(ctypes.get_last_error())
    limits = ExtendedLimits()
    limits.BasicLimitInformation.LimitFlags = job_object_limit_process_memory | job_object_limit_kill_on_job_close
    limits.ProcessMemoryLimit = limit
    if not kernel32.SetInformationJobObject(job, job_object_extended_limit_information, ctypes.byref(limits),
                                            ctypes.sizeof(limits)):
        raise ctypes.WinError(ctypes.get_last_error())

    def started(child):
        # The process's main thread has not run yet; once in the job, the whole process goes on.
        if not kernel32.AssignProcessToJobObject(job, int(child._handle)):
            child.kill()
            raise ctypes.WinError(ctypes.get_last_error())
        ntdll.NtResumeProcess(int(child._handle))

    return {"creationflags": create_suspended, "started": started}, lambda: kernel32.CloseHandle(job)

# What a job must grant the program beside its records to let it finish.
JOB_BESIDE_THE_RECORDS = 19 * MIB


def case_memory_job_limit(command):
    skip_unless(hasattr(ctypes, "WinDLL"), "job objects are Windows's; Wine's data limits stand in for them elsewhere")
    # Far below the records, and a little above what the program commits at its peak: the records,
    # the commit ahead of the writes and the program's own start.
    enough = records_bytes(geometry()) + JOB_BESIDE_THE_RECORDS
    for limit, finishes in ((64 * MIB, False), (enough, True)):
        label = f"a job's memory limited to {limit // MIB} MiB"
        options, close = in_job_with_memory_limit(limit)
        try:
            result = run(command, **options)
        finally:
            close()
        if finishes:
            check_normal_run(label, result)
        else:
            print(f"      {check_out_of_memory(label, result)}")
