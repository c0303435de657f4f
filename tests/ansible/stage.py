#!/usr/bin/env python3
"""The ansible stage: the collection vantora.bd under Debian's ansible-core.

    stage.py --vdu FILE --model FILE [--work DIR] [sanity] [units] [plays]

sanity  ansible-test sanity --python 3.11 on a copy of the collection, offline: each
        environment it would fill with pip is made from Debian's packages at the place
        `ansible-test sanity --prime-venvs` names; a test skipped for anything but having no
        file to check fails the stage.
units   the modules' unit tests (tests/unit of the collection) with Debian's pytest.
plays   ansible-playbook (local connection) against --vdu, the native build's vdu, talking to
        --model, the drive-model server, whose record of requests tells what reached a drive;
        the role with a conf of its own; the collection README's demo play, twice.

With no part named, all three. Prints one line per check and ends with
"ansible: N passed, N failed".
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET
from functools import partial

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
COLLECTION = os.path.join(ROOT, "ansible", "ansible_collections", "vantora", "bd")
PLAYS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plays")
# Debian's Python, whatever else is first on the PATH: the one its packages are for.
PYTHON = "/usr/bin/python3"
YAMLCHECK = "/usr/lib/python3/dist-packages/ansible_test/_util/target/tools/yamlcheck.py"
# Sanity tests that have nothing to check in this collection: no changelogs/ (its tool is not
# packaged by Debian), no PowerShell, no shell script, no __init__.py.
NOTHING_TO_CHECK = {"changelog", "pslint", "shellcheck", "empty-init"}
# What a drive receives as a write: WRITE BUFFER or the vendor SET CD SPEED.
WRITE_OPCODES = ("3B", "BB")


class Stage:
    def __init__(self, args):
        self.args = args
        self.passed = 0
        self.failed = 0
        self.work = os.path.abspath(args.work)
        self.local = threading.local()

    def check(self, what, ok, detail=""):
        sink = getattr(self.local, "sink", None)
        if sink is not None:
            # A case running beside another: reported when run_jobs prints it in order.
            sink.append((what, ok, detail))
            return
        if ok:
            self.passed += 1
            print(f"PASS {what}", flush=True)
        else:
            self.failed += 1
            print(f"FAIL {what}", flush=True)
            if detail:
                print("\n".join("     " + line for line in str(detail).splitlines()[-40:]),
                      flush=True)

    def env(self, **extra):
        env = dict(os.environ)
        env["PATH"] = "/usr/bin:/bin:" + env.get("PATH", "")
        env.update(ANSIBLE_COLLECTIONS_PATH=self.collections_root, ANSIBLE_NOCOLOR="1",
                   ANSIBLE_FORCE_COLOR="0", ANSIBLE_RETRY_FILES_ENABLED="0",
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.work, "tmp"),
                   ANSIBLE_REMOTE_TEMP=os.path.join(self.work, "tmp"),
                   LC_ALL="C.UTF-8")
        env.pop("VDU_DRIVE_LINK", None)
        env.pop("VDU_DEMO", None)
        env.update(extra)
        return env

    def copy_collection(self):
        """A copy to run in: ansible-test writes its output into the collection's tree."""
        self.collections_root = os.path.join(self.work, "collections")
        target = os.path.join(self.collections_root, "ansible_collections", "vantora", "bd")
        shutil.rmtree(self.collections_root, ignore_errors=True)
        shutil.copytree(COLLECTION, target,
                        ignore=shutil.ignore_patterns("__pycache__", "*.pyc", "output"))
        # ansible-test lists a collection's files with git where it finds a repository: the
        # copy gets one of its own, or build/'s ignore entry would hide every file.
        subprocess.run(["git", "init", "-q", target], check=True)
        return target

    # --- sanity ---------------------------------------------------------------------------
    def prime_venvs(self, collection):
        """Each environment ansible-test would fill with pip, made from Debian's packages.

        ansible-test makes an environment without pip at the place its requirements hash
        names, then fails to fill it: that place is taken, made a venv of Debian's Python
        that sees Debian's packages, and marked as ansible-test marks one it filled."""
        made = []
        for _ in range(20):
            r = subprocess.run(["ansible-test", "sanity", "--prime-venvs", "--python", "3.11"],
                               cwd=collection, env=self.env(), capture_output=True, text=True,
                               timeout=900)
            output = r.stdout + r.stderr
            m = re.search(r'^FATAL: Python 3\.11 at "(.+)/bin/python" does not have pip',
                          output, re.M)
            if not m:
                self.check(f"ansible-test sanity --prime-venvs (made {len(made)}: "
                           f"{', '.join(made) or 'all there already'})", r.returncode == 0, output)
                return r.returncode == 0
            place = m.group(1)
            if place in made:
                self.check(f"environment {place} accepted", False, output)
                return False
            shutil.rmtree(place, ignore_errors=True)
            subprocess.run([PYTHON, "-m", "venv", "--without-pip", "--system-site-packages",
                            place], check=True)
            with open(os.path.join(place, "meta.yaml.json"), "w") as f:
                f.write(subprocess.run([os.path.join(place, "bin", "python"), YAMLCHECK],
                                       capture_output=True, text=True, check=True).stdout)
            with open(os.path.join(place, "meta.install.json"), "w") as f:
                f.write("[]")
            open(os.path.join(place, "marker.txt"), "w").close()
            made.append(place.split("/venv/")[-1])
        self.check("ansible-test sanity --prime-venvs ends", False)
        return False

    def sanity(self):
        collection = self.copy_collection()
        if not self.prime_venvs(collection):
            return
        started = time.monotonic()
        r = subprocess.run(["ansible-test", "sanity", "--python", "3.11", "--junit"],
                           cwd=collection, env=self.env(), capture_output=True, text=True,
                           timeout=1800)
        ran, skipped = [], []
        junit = os.path.join(collection, "tests", "output", "junit")
        for name in sorted(os.listdir(junit)) if os.path.isdir(junit) else []:
            test = re.sub(r"^ansible-test-sanity-|(-python-[0-9.]+)?\.xml$", "", name)
            for case in ET.parse(os.path.join(junit, name)).getroot().iter("testcase"):
                skip = case.find("skipped")
                if skip is None:
                    ran.append(test)
                else:
                    skipped.append((test, skip.get("message") or skip.text or ""))
        print(f"sanity tests run ({len(ran)}): {' '.join(ran)}")
        print(f"sanity tests with nothing to check: "
              f"{' '.join(f'{t} ({why})' for t, why in skipped) or 'none'}")
        self.check(f"ansible-test sanity --python 3.11 passes "
                   f"({time.monotonic() - started:.0f} s)", r.returncode == 0,
                   r.stdout + r.stderr)
        unexpected = [(t, why) for t, why in skipped
                      if t not in NOTHING_TO_CHECK or why != "No tests applicable."]
        self.check("no sanity test skipped but for having nothing to check",
                   not unexpected and len(ran) >= 25, f"skipped {unexpected}, ran {ran}")
        ignores = [line.split()[1] for path in
                   sorted(os.listdir(os.path.join(COLLECTION, "tests", "sanity")))
                   for line in open(os.path.join(COLLECTION, "tests", "sanity", path))
                   if line.strip() and not line.startswith("#")]
        self.check("the ignore files list only validate-modules:missing-gplv3-license",
                   set(ignores) <= {"validate-modules:missing-gplv3-license"}, ignores)

    # --- units ----------------------------------------------------------------------------
    def units(self):
        if not hasattr(self, "collections_root"):
            self.copy_collection()
        collection = os.path.join(self.collections_root, "ansible_collections", "vantora", "bd")
        r = subprocess.run([PYTHON, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                            "tests/unit"], cwd=collection,
                           env=self.env(PYTHONPATH=self.collections_root),
                           capture_output=True, text=True, timeout=600)
        summary = (r.stdout.strip().splitlines() or [""])[-1]
        self.check(f"unit tests of the modules: {summary}", r.returncode == 0,
                   r.stdout + r.stderr)

    # --- plays ----------------------------------------------------------------------------
    def playbook(self, play, extra_vars, options=(), env=None):
        """ansible-playbook PLAY with EXTRA_VARS; (exit code, output, recap of localhost)."""
        command = ["ansible-playbook", "-i", "localhost,", "-c", "local",
                   "-e", "ansible_python_interpreter=" + PYTHON,
                   "-e", json.dumps(extra_vars), *options, play]
        r = subprocess.run(command, env=env or self.env(), capture_output=True, text=True,
                           timeout=600)
        output = r.stdout + r.stderr
        recap = dict((k, int(v)) for k, v in re.findall(
            r"(ok|changed|failed|ignored)=(\d+)", output.split("PLAY RECAP")[-1]))
        return r.returncode, output, recap

    def start_model(self, name, model_args):
        folder = os.path.join(self.work, "models", name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        port_file = os.path.join(folder, "port")
        log = os.path.join(folder, "requests.log")
        process = subprocess.Popen([self.args.model, "--port", "0", "--port-file", port_file,
                                    "--log", log, *model_args],
                                   stdout=open(os.path.join(folder, "model.out"), "w"),
                                   stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while not (os.path.exists(port_file) and open(port_file).read().strip()):
            if process.poll() is not None or time.monotonic() > deadline:
                process.kill()
                raise RuntimeError(f"drive model for {name} did not start")
            time.sleep(0.05)
        return process, "127.0.0.1:" + open(port_file).read().strip(), log

    @staticmethod
    def writes(log, start=0):
        """(drive letter, CDB) of each write in the model's record from line START on."""
        found = []
        with open(log) as f:
            for line in f.readlines()[start:]:
                fields = line.split()
                if len(fields) > 7 and fields[2] == "SPTD" and fields[7][:2] in WRITE_OPCODES:
                    found.append((fields[1], fields[7]))
        return found

    @staticmethod
    def requests(log):
        with open(log) as f:
            return [line for line in f if " SPTD " in line]

    def settings_case(self, name, model_args, module_args, expect, runs=1, options=(),
                      writes=None, output_has=()):
        """Plays settings.yml RUNS times against a fresh model. expect: the result's
        changed, failed, rc, msg (a part of it), drives (list, or one list per run);
        writes: the drive letters written (a list per run)."""
        process, link, log = self.start_model(name, model_args)
        try:
            for run in range(runs):
                mark = len(open(log).readlines())
                want = dict(expect_changed=False, expect_failed=False, expect_rc=None,
                            expect_msg=None, expect_drives=None)
                for key, value in expect.items():
                    value = value[run] if isinstance(value, tuple) else value
                    want["expect_" + key] = value
                rc, output, recap = self.playbook(
                    os.path.join(PLAYS, "settings.yml"),
                    dict(vdu=self.args.vdu, **module_args, **want), options,
                    self.env(VDU_DRIVE_LINK=link))
                written = self.writes(log, mark)
                expected_writes = writes[run] if writes is not None else None
                letters = sorted({letter for letter, _ in written})
                ok = (rc == 0 and (expected_writes is None or letters == expected_writes)
                      and all(text in output for text in output_has))
                label = f"{name}" + (f", run {run + 1}" if runs > 1 else "")
                self.check(f"play: {label} (changed={recap.get('changed')}, drives written: "
                           f"{' '.join(letters) or 'none'})", ok,
                           output + f"\nwrites: {written}")
        finally:
            process.terminate()
            process.wait()
        return log

    def plays(self):
        if not hasattr(self, "collections_root"):
            self.copy_collection()
        jobs = []
        maker_e = ["--drive", "E:maker"]
        standard_to_perfect = [dict(device="E:", before=dict(read_error_mode="standard"),
                                    after=dict(read_error_mode="perfect"))]
        held = [dict(device="E:", before=dict(read_error_mode="perfect"),
                     after=dict(read_error_mode="perfect"))]
        jobs.append(partial(
            self.settings_case,
            "read-error mode Perfect: first run changed, second ok", maker_e,
            dict(read_error_mode="perfect"),
            dict(changed=(True, False), rc=0, drives=(standard_to_perfect, held)),
            runs=2, writes=[["E"], []]))
        jobs.append(partial(
            self.settings_case,
            "check mode with --diff: changed, the diff per drive, nothing written", maker_e,
            dict(read_error_mode="perfect"), dict(changed=True, rc=0, drives=standard_to_perfect),
            options=("--check", "--diff"), writes=[[]],
            output_has=("before: E:", "after: E:", '-    "read_error_mode": "standard"',
                        '+    "read_error_mode": "perfect"')))
        # Two settings written at once, and Peak Power Reducer given as YAML's "off" (held).
        jobs.append(partial(
            self.settings_case,
            "two settings at once, saved", maker_e,
            dict(peak_power_reducer="off", quiet_mode="performance", read_error_mode="master",
                 save=True),
            dict(changed=(True, False), rc=0, drives=(
                [dict(device="E:", before=dict(peak_power_reducer=False, quiet_mode="quiet",
                                               read_error_mode="standard"),
                      after=dict(peak_power_reducer=False, quiet_mode="performance",
                                 read_error_mode="master"))],
                [dict(device="E:", before=dict(peak_power_reducer=False, quiet_mode="performance",
                                               read_error_mode="master"),
                      after=dict(peak_power_reducer=False, quiet_mode="performance",
                                 read_error_mode="master"))])),
            runs=2, writes=[["E"], []]))
        # Byte 9 of the drive's image: only 1 offers the read-error mode, as vdu decides it;
        # a refusal stays one on the second run, and a setting offered beside it is held then.
        for byte9 in ("0", "2", "0xFF"):
            jobs.append(partial(
                self.settings_case,
                f"byte 9 = {byte9}: the read-error mode refused (rc 6) twice, nothing written",
                maker_e + ["--image", f"E:9={byte9}"], dict(read_error_mode="standard"),
                dict(failed=True, rc=6, msg="does not offer the read-error mode"),
                runs=2, writes=[[], []]))
        jobs.append(partial(
            self.settings_case,
            "byte 9 = 2: the quiet-drive mode written, then ok", maker_e + ["--image", "E:9=2"],
            dict(quiet_mode="performance"),
            dict(changed=(True, False), rc=0, drives=(
                [dict(device="E:", before=dict(quiet_mode="quiet"),
                      after=dict(quiet_mode="performance"))],
                [dict(device="E:", before=dict(quiet_mode="performance"),
                      after=dict(quiet_mode="performance"))])),
            runs=2, writes=[["E"], []]))
        jobs.append(self.refusals_case)
        jobs.append(partial(
            self.no_setting_case,
            "no setting given: fails before any drive command", maker_e, {},
            dict(failed=True, msg="one of the following is required"), writes=[[]]))
        three = ["--drive", "D:other", "--vendor", "D:OTHERCO", "--product", "D:DVD-ROM X1",
                 "--drive", "E:maker", "--drive", "F:maker"]
        both = [dict(device=d, before=dict(read_error_mode="standard"),
                     after=dict(read_error_mode="perfect")) for d in ("E:", "F:")]
        both_held = [dict(device=d, before=dict(read_error_mode="perfect"),
                          after=dict(read_error_mode="perfect")) for d in ("E:", "F:")]
        jobs.append(partial(
            self.settings_case,
            "all over two maker's drives and another maker's: only the maker's written", three,
            dict(all_drives=True, read_error_mode="perfect"),
            dict(changed=(True, False), rc=0, drives=(both, both_held)), runs=2,
            writes=[["E", "F"], []]))
        jobs.append(partial(
            self.settings_case,
            "all, one drive with a disc: fails with rc 4, the other written",
            three + ["--disc", "F:present"], dict(all_drives=True, read_error_mode="perfect"),
            dict(changed=True, failed=True, rc=4, msg="F: a disc is in the drive"),
            writes=[["E"]]))
        jobs += [partial(self.info_cases, three), self.role_case, self.demo_play]
        self.run_jobs(jobs)

    def refusals_case(self):
        process, link, log = self.start_model(
            "refusals", ["--drive", "E:maker", "--disc", "E:present", "--drive", "F:maker",
                         "--image", "F:9=0"])
        try:
            rc, output, _ = self.playbook(os.path.join(PLAYS, "refusals.yml"),
                                          dict(vdu=self.args.vdu), (),
                                          self.env(VDU_DRIVE_LINK=link))
            self.check("play: refusals: a disc (rc 4, also in check mode), not offered (rc 6), "
                       "no such drive (rc 2); nothing written", rc == 0 and not self.writes(log),
                       output + f"\nwrites: {self.writes(log)}")
        finally:
            process.terminate()
            process.wait()

    def no_setting_case(self, *args, **kwargs):
        log = self.settings_case(*args, **kwargs)
        self.check("no setting given: the drive model received no request at all",
                   not self.requests(log), self.requests(log))

    def run_jobs(self, jobs):
        """Runs the cases two at a time (each has its own model and files; ansible-playbook
        keeps one core busy), and reports their checks in the order of JOBS."""
        def run(job):
            self.local.sink = []
            try:
                job()
            except Exception as e:  # pylint: disable=broad-except
                self.local.sink.append((f"a case ran to its end ({job})", False, repr(e)))
            return self.local.sink
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            for checks in pool.map(run, jobs):
                for what, ok, detail in checks:
                    self.check(what, ok, detail)

    def info_cases(self, three):
        cases = [
            ("drive_info: every maker's drive (another maker's left out), one product in check "
             "mode, a product none has ([]), another maker's drive named (rc 2)", three,
             ["E:", "F:"]),
            ("drive_info: no maker's drive is an empty list, not a failure",
             ["--drive", "D:other"], []),
        ]
        for number, (name, model_args, devices) in enumerate(cases):
            process, link, log = self.start_model(f"info-{number}", model_args)
            try:
                rc, output, _ = self.playbook(os.path.join(PLAYS, "info.yml"),
                                              dict(vdu=self.args.vdu, expect_all=devices), (),
                                              self.env(VDU_DRIVE_LINK=link))
                self.check(f"play: {name}", rc == 0 and not self.writes(log), output)
            finally:
                process.terminate()
                process.wait()

    def role_case(self):
        folder = os.path.join(self.work, "role")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        conf = os.path.join(folder, "vdu.conf")
        shutil.copy(os.path.join(ROOT, "packaging", "linux", "vdu.conf"), conf)
        # The role checks the line with vdu on the host: here the native vdu, with one of
        # the maker's drives behind the model (a drive of its own for each case below).
        process, link, _ = self.start_model("role", ["--drive", "E:maker"])
        try:
            env = self.env(VDU_DRIVE_LINK=link)
            steps = [
                ("the package's conf: VDU_SET written", dict(read_error_mode="perfect"), False,
                 'VDU_SET="--read-error perfect"', 1),
                ("the same again: nothing changed", dict(read_error_mode="perfect"), False,
                 'VDU_SET="--read-error perfect"', 0),
                ("three settings with vdu_save", dict(peak_power_reducer=False,
                                                      quiet_mode="quiet",
                                                      read_error_mode="master"), True,
                 'VDU_SET="--peak-power off --quiet quiet --read-error master --save"', 1),
                ("no setting: VDU_SET empty", {}, False, 'VDU_SET=""', 1),
            ]
            for name, settings, save, line, changed in steps:
                rc, output, recap = self.playbook(
                    os.path.join(PLAYS, "role.yml"),
                    dict(vdu_conf=conf, vdu_program=self.args.vdu, vdu_settings=settings,
                         vdu_save=save, expect_line=line), (), env)
                comments = [x for x in open(conf) if x.startswith("#")]
                self.check(f"play: role vantora.bd.vdu, {name} (changed={recap.get('changed')})",
                           rc == 0 and recap.get("changed") == changed and len(comments) >= 5,
                           output)
        finally:
            process.terminate()
            process.wait()
        rc, output, _ = self.playbook(os.path.join(PLAYS, "role.yml"),
                                      dict(vdu_conf=conf, vdu_program=self.args.vdu,
                                           vdu_settings={"quiet_mode": "loud"},
                                           expect_line=""))
        self.check("play: role vantora.bd.vdu refuses a value not among the choices",
                   rc != 0 and "quiet_mode" in output and "loud" not in open(conf).read(), output)
        self.role_check_cases(conf)

    def role_check_cases(self, conf):
        """The role asks vdu about the line before writing it: a line vdu refuses (its command
        line, exit code 1, or what the drive offers, exit code 6) fails the play with vdu's
        words and leaves the conf as it was; a drive that is absent (2) or holds a disc (4)
        right now is no fault of the line, which is written."""
        kept = 'VDU_SET=""'
        cases = [
            ("--save with the read-error mode only: vdu's command-line refusal (1)",
             ["--drive", "E:maker"], dict(read_error_mode="perfect"), True, None,
             "--save keeps Peak Power Reducer and the quiet-drive mode"),
            ("the quiet-drive mode with Peak Power Reducer on: not offered (6)",
             ["--drive", "E:maker"], dict(peak_power_reducer=True, quiet_mode="quiet"), False,
             None, "cannot be set while Peak Power Reducer is ON"),
            ("no drive of the maker plugged in yet (2): the line is written",
             ["--drive", "D:other"], dict(read_error_mode="perfect"), False,
             'VDU_SET="--read-error perfect"', None),
            ("a disc in the drive (4): the line is written",
             ["--drive", "E:maker", "--disc", "E:present"],
             dict(peak_power_reducer=False, quiet_mode="quiet"), True,
             'VDU_SET="--peak-power off --quiet quiet --save"', None),
        ]
        for number, (name, model_args, settings, save, line, refusal) in enumerate(cases):
            with open(conf, "w") as f:
                f.write("# vdu.conf of the test\n" + kept + "\n")
            process, link, log = self.start_model(f"role-check-{number}", model_args)
            try:
                rc, output, _ = self.playbook(
                    os.path.join(PLAYS, "role.yml"),
                    dict(vdu_conf=conf, vdu_program=self.args.vdu, vdu_settings=settings,
                         vdu_save=save, expect_line=line or kept), (),
                    self.env(VDU_DRIVE_LINK=link))
            finally:
                process.terminate()
                process.wait()
            lines = [x.rstrip("\n") for x in open(conf) if x.startswith("VDU_SET=")]
            if refusal is None:
                ok = rc == 0 and lines == [line]
            else:
                ok = rc != 0 and refusal in output and lines == [kept]
            self.check(f"play: role vantora.bd.vdu, {name}", ok and not self.writes(log),
                       output + f"\nconf: {lines}\nwrites: {self.writes(log)}")
        with open(conf, "w") as f:
            f.write(kept + "\n")
        missing = os.path.join(self.work, "role", "no-vdu-here")
        rc, output, _ = self.playbook(os.path.join(PLAYS, "role.yml"),
                                      dict(vdu_conf=conf, vdu_program=missing,
                                           vdu_settings=dict(read_error_mode="perfect"),
                                           expect_line=kept))
        self.check("play: role vantora.bd.vdu, no vdu to ask: fails, the conf as it was",
                   rc != 0 and "did not answer as vdu" in output and
                   open(conf).read() == kept + "\n", output)

    def demo_play(self):
        """The collection README's play, from the README, run as it says: from a clone
        holding build/native/vdu, with a fresh demo state."""
        readme = open(os.path.join(COLLECTION, "README.md")).read()
        m = re.search(r"<!-- demo-play:begin -->\n```yaml\n(.*?)```\n<!-- demo-play:end -->",
                      readme, re.S)
        self.check("the collection README holds the demo play", m is not None)
        if not m:
            return
        clone = os.path.join(self.work, "demo-clone")
        shutil.rmtree(clone, ignore_errors=True)
        os.makedirs(os.path.join(clone, "build", "native"))
        os.symlink(os.path.abspath(self.args.vdu), os.path.join(clone, "build", "native", "vdu"))
        with open(os.path.join(clone, "demo.yml"), "w") as f:
            f.write(m.group(1))
        os.symlink(self.collections_root, os.path.join(clone, "ansible"))
        state = os.path.join(self.work, "demo-state")
        shutil.rmtree(state, ignore_errors=True)
        env = self.env(XDG_STATE_HOME=state, ANSIBLE_COLLECTIONS_PATH="ansible")
        for run, changed in ((1, 1), (2, 0)):
            # As the README says to run it.
            r = subprocess.run(["ansible-playbook", "-i", "localhost,", "demo.yml", "--diff"],
                               cwd=clone, env=env, capture_output=True, text=True, timeout=300)
            recap = dict((k, int(v)) for k, v in re.findall(
                r"(changed|failed)=(\d+)", r.stdout.split("PLAY RECAP")[-1]))
            self.check(f"play: the README's demo play, run {run}: changed={recap.get('changed')}",
                       r.returncode == 0 and recap.get("changed") == changed
                       and recap.get("failed") == 0, r.stdout + r.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vdu", required=True, help="the native build's vdu")
    parser.add_argument("--model", required=True, help="the drive-model server")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "ansible"))
    parser.add_argument("parts", nargs="*", help="sanity, units, plays (default: all three)")
    args = parser.parse_args()
    # The modules run vdu from a folder of their own.
    args.vdu = os.path.abspath(args.vdu)
    args.model = os.path.abspath(args.model)
    parts = args.parts or ["sanity", "units", "plays"]
    for part in parts:
        if part not in ("sanity", "units", "plays"):
            parser.error(f"unknown part {part}")
    stage = Stage(args)
    os.makedirs(os.path.join(stage.work, "tmp"), exist_ok=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    started = time.monotonic()
    for part in parts:
        t0 = time.monotonic()
        getattr(stage, part)()
        print(f"timing: {part} {time.monotonic() - t0:.0f} s", flush=True)
    print(f"timing: total {time.monotonic() - started:.0f} s")
    print(f"ansible: {stage.passed} passed, {stage.failed} failed")
    return 0 if stage.failed == 0 and stage.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
