"""The line every program of the benchmark writes for a number of records: the first hundred of
them, or all, in the program's form. Built here from the form itself, not from the program."""


def expected_head(records):
    return ("[" + " ".join("{aaa %d}" % age for age in range(min(records, 100))) + "]\n").encode()
