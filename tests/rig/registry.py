"""Stages and the order they run in.

A stage is registered once: its command, the stages that must have passed before it, the
cores it keeps busy, whether it runs niced beside other stages, and whether --quick runs it.
Registration order is the run's order; a stage may only need stages registered before it.
Later, a stage may hold cases of its own, named after a slash (qemu-stack/CASE).
"""
import os
import shlex
from dataclasses import dataclass, field


@dataclass
class Context:
    """What a stage's command depends on besides the stage: where the repository and the
    builds are, and how many jobs a build or ctest runs."""
    root: str
    prefix: str = ''
    jobs: int = 2

    def build_dir(self, preset):
        # As scripts/lib/build-dir.sh: build/PRESET, or VDU_BUILD_PREFIX followed by PRESET.
        return os.path.join(self.root, (self.prefix or 'build/') + preset)


@dataclass(frozen=True)
class Stage:
    name: str
    # ctx -> argv lists, each run only when the one before passed.
    steps: object
    needs: tuple = ()
    cores: int = 1
    quick: bool = False
    # (first, last): started niced just before stage first, ended after stage last (sooner
    # when a stage needs it). When first is not in the run, it runs in its own turn.
    beside: tuple = None
    # ctx -> the environment the commands get on top of the run's.
    env: object = None
    # A failure ends the run, except where the stage's cases count on their own.
    stops_run: bool = True
    # log text -> (passed, failed) of the stage's own cases, which then stand for the stage
    # in the closing line; None (no count in the log) counts as one failure.
    count: object = None
    what: str = ''

    def environment(self, ctx):
        return dict(self.env(ctx)) if self.env else {}

    def shell(self, ctx):
        """The command as one line of shell, as `list --commands` shows it."""
        env = ' '.join('%s=%s' % (k, shlex.quote(v)) for k, v in self.environment(ctx).items())
        return (env + ' ' if env else '') + self.script(ctx)

    def script(self, ctx):
        return ' && '.join(shlex.join(argv) for argv in self.steps(ctx))


@dataclass
class Registry:
    stages: dict = field(default_factory=dict)

    def register(self, name, steps, **kwargs):
        if name in self.stages:
            raise ValueError('stage %s registered twice' % name)
        for need in kwargs.get('needs', ()):
            if need not in self.stages:
                raise ValueError('stage %s needs %s, which is not registered before it'
                                 % (name, need))
        self.stages[name] = Stage(name, steps, **kwargs)

    def check(self):
        for stage in self.stages.values():
            if stage.beside:
                first, last = stage.beside
                names = list(self.stages)
                for end in (first, last):
                    if end not in self.stages or self.stages[end].beside:
                        raise ValueError('stage %s runs beside %s, not a stage of its own turn'
                                         % (stage.name, end))
                if names.index(first) > names.index(last):
                    raise ValueError('stage %s: %s comes after %s' % (stage.name, first, last))

    def lookup(self, name):
        stage_name, _, case = name.partition('/')
        if stage_name not in self.stages:
            raise KeyError('unknown stage %s (scripts/test.sh --list names them)' % stage_name)
        if case:
            raise KeyError('stage %s has no cases to name' % stage_name)
        return self.stages[stage_name]

    def with_needs(self, names):
        chosen = set()

        def add(name):
            if name not in chosen:
                chosen.add(name)
                for need in self.stages[name].needs:
                    add(need)
        for name in names:
            add(name)
        return chosen

    def select(self, names=(), quick=False, needs=True):
        """The stages of a run, in order: everything; --quick's; or the named ones with what
        they need (needs=False: only the named ones, their inputs left as they are)."""
        if quick:
            chosen = {s.name for s in self.stages.values() if s.quick}
        elif names:
            named = [self.lookup(n).name for n in names]
            chosen = self.with_needs(named) if needs else set(named)
        else:
            chosen = set(self.stages)
        return [s for s in self.stages.values() if s.name in chosen]
