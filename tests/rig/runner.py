"""Runs the stages of a run in order, with those registered beside others niced in the
background, and stops at the first failure."""
import os
import signal
import subprocess
import time


class Stopped(Exception):
    pass


def kill_tree(pid):
    # Children first, so that none is left to its parent's end.
    found = subprocess.run(['pgrep', '-P', str(pid)], capture_output=True, text=True)
    for child in found.stdout.split():
        kill_tree(int(child))
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass


class Runner:
    def __init__(self, registry, ctx, reporter, logs, env=None):
        self.registry = registry
        self.env = dict(os.environ if env is None else env)
        self.ctx = ctx
        self.report = reporter
        self.logs = logs
        self.out = reporter.out
        self.results = {}   # name -> passed
        self.beside = {}    # name -> (stage, process, started)
        self.foreground = None

    def command(self, stage):
        env = dict(self.env)
        env.update(stage.environment(self.ctx))
        return ['bash', '-c', stage.script(self.ctx)], env

    def log_path(self, stage):
        return os.path.join(self.logs, stage.name + '.log')

    def check_needs(self, stage, chosen):
        for need in stage.needs:
            if need in chosen and not self.results.get(need):
                self.report.heading('%s (not run: %s did not pass)' % (stage.name, need))
                self.report.record(stage.name, 0, False)
                raise Stopped()

    def record(self, stage, seconds, rc):
        counts = None
        if stage.count:
            with open(self.log_path(stage), errors='replace') as f:
                counts = stage.count(f.read())
            if counts is None:
                # The cases never ran (missing inputs): the stage itself failed.
                counts = (0, 1)
        self.results[stage.name] = rc == 0
        self.report.record(stage.name, seconds, rc == 0, counts)
        if rc != 0 and stage.stops_run:
            raise Stopped()

    def run_foreground(self, stage):
        self.report.heading(stage.name)
        argv, env = self.command(stage)
        started = time.monotonic()
        out = self.out
        with open(self.log_path(stage), 'wb') as log:
            with subprocess.Popen(argv, env=env, cwd=self.ctx.root, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT) as proc:
                self.foreground = proc
                while True:
                    chunk = os.read(proc.stdout.fileno(), 65536)
                    if not chunk:
                        break
                    log.write(chunk)
                    out.write(chunk)
                    out.flush()
                rc = proc.wait()
                self.foreground = None
        self.record(stage, time.monotonic() - started, rc)

    def start_beside(self, stage, until):
        self.report.heading('%s (runs beside the stages up to %s; its output follows when it '
                            'ends)' % (stage.name, until))
        argv, env = self.command(stage)
        with open(self.log_path(stage), 'wb') as log:
            # Niced, so that the stage in the foreground (a guest) keeps its pace.
            proc = subprocess.Popen(argv, env=env, cwd=self.ctx.root, stdout=log,
                                    stderr=subprocess.STDOUT, preexec_fn=lambda: os.nice(10))
        self.beside[stage.name] = (stage, proc, time.monotonic())

    def end_beside(self, name):
        stage, proc, started = self.beside[name]
        rc = proc.wait()
        del self.beside[name]
        self.report.heading('%s (ended)' % name)
        with open(self.log_path(stage), 'rb') as log:
            self.out.write(log.read())
            self.out.flush()
        self.record(stage, time.monotonic() - started, rc)

    def stop_beside(self):
        # A failed stage ends the run: a stage still running beside it is stopped, not
        # waited for.
        for name, (stage, proc, started) in list(self.beside.items()):
            kill_tree(proc.pid)
            proc.wait()
            del self.beside[name]
            self.results[name] = False
            self.report.record(name, time.monotonic() - started, False)

    def run(self, stages):
        chosen = {s.name for s in stages}
        # A stage registered beside others runs beside them only where the first is in the
        # run; otherwise in its own turn.
        aside = [s for s in stages if s.beside and s.beside[0] in chosen]
        aside_names = {s.name for s in aside}
        started = time.monotonic()
        try:
            for stage in stages:
                if stage.name in aside_names:
                    continue
                for need in stage.needs:
                    if need in self.beside:
                        self.end_beside(need)
                for other in aside:
                    if other.beside[0] == stage.name:
                        for need in other.needs:
                            if need in self.beside:
                                self.end_beside(need)
                        self.check_needs(other, chosen)
                        last = other.beside[1] if other.beside[1] in chosen else 'the end'
                        self.start_beside(other, last)
                self.check_needs(stage, chosen)
                self.run_foreground(stage)
                for other in aside:
                    if other.name in self.beside and other.beside[1] == stage.name:
                        self.end_beside(other.name)
            for other in aside:
                if other.name in self.beside:
                    self.end_beside(other.name)
        except Stopped:
            pass
        except BaseException:
            # Interrupted: nothing of the run is left behind (the stages beside are stopped
            # below), and no summary.
            if self.foreground:
                kill_tree(self.foreground.pid)
            raise
        finally:
            self.stop_beside()
        return self.report.summary(time.monotonic() - started)
