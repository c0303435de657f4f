"""The test run's rig: the stages of scripts/test.sh, registered once with what they need,
run in order by one runner and counted by one reporter.

    scripts/test.sh [--quick] [--no-needs] [STAGE...]    (or python3 tests/rig/run.py run ...)
    scripts/test.sh --list

Stages are named in stages.py. A name may later carry a case after a slash
(qemu-stack/CASE): the stage before the slash is run, and the case is handed to it.
"""
