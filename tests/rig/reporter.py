"""PASS/FAIL lines, the counts, the stages' times and the closing line of a test run."""
import sys


class Reporter:
    def __init__(self, out=None, logs='build/test-logs'):
        # Bytes, as the stages' own output, which goes the same way.
        self.out = out or sys.stdout.buffer
        self.logs = logs
        self.passed = 0
        self.failed = 0
        self.lines = []

    def say(self, text=''):
        self.out.write((text + '\n').encode())
        self.out.flush()

    def heading(self, text):
        self.say()
        self.say('=== ' + text)

    def record(self, name, seconds, ok, counts=None):
        """A stage's line in the summary. counts: (passed, failed) of the cases the stage
        counts on its own, which then stand in the closing line for the stage."""
        seconds = int(seconds)
        if ok:
            self.lines.append('PASS  %-12s %5d s' % (name, seconds))
        else:
            self.lines.append('FAIL  %-12s %5d s  (log: %s/%s.log)'
                              % (name, seconds, self.logs, name))
        if counts is None:
            self.passed += ok
            self.failed += not ok
        else:
            self.passed += counts[0]
            self.failed += counts[1]

    def summary(self, total_seconds):
        """The summary table, the total and the closing line; the run's exit code."""
        self.heading('summary')
        for line in self.lines:
            self.say(line)
        self.say('total %d s' % int(total_seconds))
        self.say('test: %d passed, %d failed' % (self.passed, self.failed))
        return 1 if self.failed else 0
