"""A Debian 12 guest with systemd as PID 1 under QEMU (TCG), driven from this machine over ssh.

The image comes from qemu_debian_image (scripts/qemu/lib.sh): a root file system, the
distribution kernel and its initrd. A Guest boots it through a copy-on-write overlay of its
own (run.qcow2 in its directory), so the cached image is never written; a later boot of the
same Guest (a second QEMU process, as after a power cycle) finds what the earlier one left.

ssh: every run makes its own ed25519 key, hands the public half to the guest on the kernel
command line and forwards a free port of 127.0.0.1 to the guest's port 22. The guest makes
its host key at its first boot and prints it on the serial console, which only this process
reads; the known-hosts file is written from that line, and ssh checks the key strictly. The
image holds no key and no password.

    guest = Guest(directory, image, kernel, initrd, extra_qemu_args)
    guest.boot("boot1")               # QEMU runs; returns once ssh answers
    guest.ssh("systemctl is-system-running")
    guest.put([(local_path, "/usr/local/sbin/x", 0o755)])
    guest.qmp("system_wakeup"); guest.wait_event("SUSPEND", 60)
    guest.poweroff()                  # and waits for QEMU to end (guest.cpu_seconds: its CPU)
    guest.stop()                      # ends what is still running (for a finally:)

A check on this machine reaches the running guest through guest.hook_env(), the environment
that run_hook gives a command:
    VDU_GUEST_SSH_CONFIG   an ssh_config file for the host alias below (key, port, known host)
    VDU_GUEST_HOST         the alias, vdu-guest: ssh -F "$VDU_GUEST_SSH_CONFIG" vdu-guest CMD
    VDU_GUEST_INVENTORY    an Ansible inventory (INI) with that host, user root, python3
    VDU_GUEST_SSH_PORT, VDU_GUEST_SSH_KEY   the forwarded port and the private key's path
e.g. ansible-playbook -i "$VDU_GUEST_INVENTORY" play.yml
"""
import io
import json
import os
import queue
import shutil
import socket
import subprocess
import tarfile
import tempfile
import threading
import time

HOST_ALIAS = "vdu-guest"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class GuestError(Exception):
    pass


class Qmp:
    """One QMP connection kept open for the guest's life: answers in order, events collected."""

    def __init__(self, path, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise GuestError(f"no QMP socket at {path}")
                time.sleep(0.2)
        self.file = self.sock.makefile("rw")
        self.answers = queue.Queue()
        self.events = []
        self.cond = threading.Condition()
        json.loads(self.file.readline())  # greeting
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        self.command("qmp_capabilities")

    def _read(self):
        try:
            for line in self.file:
                message = json.loads(line)
                if "event" in message:
                    with self.cond:
                        self.events.append(message)
                        self.cond.notify_all()
                else:
                    self.answers.put(message)
        except (OSError, ValueError):
            pass
        self.answers.put({"error": {"desc": "QMP connection closed"}})

    def command(self, name, **arguments):
        request = {"execute": name}
        if arguments:
            request["arguments"] = arguments
        self.file.write(json.dumps(request) + "\n")
        self.file.flush()
        answer = self.answers.get(timeout=60)
        if "error" in answer:
            raise GuestError(f"QMP {name}: {answer['error'].get('desc')}")
        return answer.get("return")

    def wait_event(self, name, timeout, since=0):
        """The first event NAME at or after index SINCE of the events list."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for event in self.events[since:]:
                    if event["event"] == name:
                        return event
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Guest:
    def __init__(self, directory, image, kernel, initrd, qemu_args=(), memory=1024,
                 log=print):
        self.dir = os.path.abspath(directory)
        self.image, self.kernel, self.initrd = image, kernel, initrd
        self.qemu_args = list(qemu_args)
        self.memory = memory
        self.log = log
        self.process = None
        # The CPU seconds of the last QEMU process that powered off.
        self.cpu_seconds = None
        self.qmp_link = None
        self.port = None
        self.boot_name = None
        os.makedirs(self.dir, exist_ok=True)
        self.disk = os.path.join(self.dir, "run.qcow2")
        self.ssh_dir = os.path.join(self.dir, "ssh")
        self.key = os.path.join(self.ssh_dir, "id_ed25519")
        self.known_hosts = os.path.join(self.ssh_dir, "known_hosts")
        self.config = os.path.join(self.ssh_dir, "config")
        self.inventory = os.path.join(self.ssh_dir, "inventory.ini")
        # A socket path must stay short: not under a deep checkout.
        self.control_dir = tempfile.mkdtemp(prefix="vdu-ssh-")
        self._new_disk()
        self._new_key()

    def _new_disk(self):
        if os.path.exists(self.disk):
            os.unlink(self.disk)
        subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b",
                        os.path.abspath(self.image), self.disk], check=True)

    def _new_key(self):
        shutil.rmtree(self.ssh_dir, ignore_errors=True)
        os.makedirs(self.ssh_dir, mode=0o700)
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "vdu-run",
                        "-f", self.key], check=True)
        with open(self.key + ".pub") as f:
            self.public_key = f.read().split()[1]
        open(self.known_hosts, "w").close()

    def console_path(self, name=None):
        return os.path.join(self.dir, f"console-{name or self.boot_name}.log")

    def console(self, name=None):
        try:
            with open(self.console_path(name), errors="replace") as f:
                return f.read().replace("\r", "")
        except FileNotFoundError:
            return ""

    def _write_ssh_config(self):
        with open(self.config, "w") as f:
            f.write(f"""Host {HOST_ALIAS}
  HostName 127.0.0.1
  Port {self.port}
  User root
  IdentityFile {self.key}
  IdentitiesOnly yes
  UserKnownHostsFile {self.known_hosts}
  HostKeyAlias {HOST_ALIAS}
  StrictHostKeyChecking yes
  PasswordAuthentication no
  BatchMode yes
  ConnectTimeout 60
  LogLevel ERROR
  ControlMaster no
  ControlPath {self.control_dir}/%C
""")
        with open(self.inventory, "w") as f:
            f.write(f"[vdu_guests]\n{HOST_ALIAS} ansible_host={HOST_ALIAS} ansible_user=root "
                    f"ansible_python_interpreter=/usr/bin/python3 "
                    f"ansible_ssh_common_args='-F {self.config}'\n")

    def boot(self, name, timeout=900):
        """Starts QEMU (boot NAME: its console goes to console-NAME.log) and waits for ssh."""
        self.boot_name = name
        started = time.monotonic()
        for _attempt in range(5):
            self.port = free_port()
            self._start_qemu(name)
            time.sleep(1)
            if self.process.poll() is None:
                break
            with open(os.path.join(self.dir, f"qemu-{name}.err")) as f:
                error = f.read()
            if "hostfwd" not in error and "forwarding" not in error:
                raise GuestError(f"QEMU ended at once: {error.strip()}")
        else:
            raise GuestError("QEMU found no free port to forward")
        self._write_ssh_config()
        self.qmp_link = Qmp(os.path.join(self.dir, "qmp.sock"))
        deadline = started + timeout
        hostkey = None
        while hostkey is None:
            for line in self.console().splitlines():
                if "@@VDU-HOSTKEY " in line:
                    hostkey = line.split("@@VDU-HOSTKEY ", 1)[1].split()[:2]
            if hostkey is None:
                self._alive_or_raise(deadline, "its host key on the console")
                time.sleep(0.5)
        with open(self.known_hosts, "w") as f:
            f.write(f"{HOST_ALIAS} {hostkey[0]} {hostkey[1]}\n")
        # One connection that the later commands share (a new one costs seconds under TCG).
        # It goes to the background with no pipe of ours: a captured run would wait for it.
        while True:
            master = subprocess.run(["ssh", "-F", self.config, "-o", "ControlMaster=yes",
                                     "-o", "ControlPersist=yes", "-f", "-N", HOST_ALIAS],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, timeout=180, check=False)
            if master.returncode == 0 and self.ssh("true", check=False).returncode == 0:
                break
            self._alive_or_raise(deadline, "ssh")
            time.sleep(1)
        self.log(f"{name}: ssh answers after {time.monotonic() - started:.1f} s")
        return time.monotonic() - started

    def _alive_or_raise(self, deadline, what):
        if self.process.poll() is not None:
            raise GuestError(f"the guest ended (QEMU exit {self.process.returncode}) before "
                             f"{what}; console: {self.console_path()}")
        if time.monotonic() > deadline:
            raise GuestError(f"no {what} in time; console: {self.console_path()}")

    def _start_qemu(self, name):
        for stale in ("qmp.sock",):
            path = os.path.join(self.dir, stale)
            if os.path.exists(path):
                os.unlink(path)
        # no_console_suspend: what the kernel says while it sleeps and wakes reaches the log.
        append = (f"root=/dev/vda rw console=ttyS0 quiet mitigations=off no_console_suspend "
                  f"vdu.ssh_key={self.public_key}")

        def escape(path):
            return path.replace(",", ",,")

        args = ["qemu-system-x86_64", "-nodefaults", "-no-user-config", "-machine", "pc",
                "-m", str(self.memory), "-smp", "1", "-display", "none", "-no-reboot",
                "-kernel", self.kernel, "-initrd", self.initrd, "-append", append,
                "-drive", f"file={escape(self.disk)},if=virtio,format=qcow2,cache=unsafe",
                "-nic", f"user,model=virtio-net-pci,hostfwd=tcp:127.0.0.1:{self.port}-:22",
                "-chardev", f"file,id=con0,path={escape(self.console_path(name))}",
                "-serial", "chardev:con0",
                "-qmp", f"unix:{escape(os.path.join(self.dir, 'qmp.sock'))},server=on,wait=off",
                # S3 sleep is off by default on this machine type.
                "-global", "PIIX4_PM.disable_s3=0",
                # Entropy at once: the host key and the kernel's random pool wait for none.
                "-device", "virtio-rng-pci",
                # Every reset of the CPU (boot, S3 wake, a triple fault) and what the guest did
                # wrong, for a guest that ends where it should not.
                "-d", "cpu_reset,guest_errors", "-D", os.path.join(self.dir, f"qemu-{name}.log"),
                ] + self.qemu_args
        with open(os.path.join(self.dir, f"qemu-{name}.err"), "w") as err:
            self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=err)

    def ssh(self, command, check=True, timeout=300, input=None):
        """Runs a shell command in the guest as root; its output as text."""
        try:
            result = subprocess.run(["ssh", "-F", self.config, HOST_ALIAS, command],
                                    input=input, capture_output=True, text=True,
                                    timeout=timeout)
        except subprocess.TimeoutExpired as e:
            raise GuestError(f"ssh: {command!r} took more than {timeout} s") from e
        if check and result.returncode != 0:
            raise GuestError(f"ssh: {command!r} exited {result.returncode}: "
                             f"{result.stderr.strip() or result.stdout.strip()}{self.ended()}")
        return result

    def ended(self):
        """Says so when QEMU has ended, with its exit status, for an error message."""
        if self.process is None or self.process.poll() is None:
            return ""
        return (f" (QEMU ended with status {self.process.returncode}; console "
                f"{self.console_path()}, log "
                f"{os.path.join(self.dir, f'qemu-{self.boot_name}.log')})")

    def put(self, files):
        """Copies FILES, (local path, guest path, mode) each, into the guest in one go."""
        stream = io.BytesIO()
        with tarfile.open(fileobj=stream, mode="w") as tar:
            for local, remote, mode in files:
                info = tar.gettarinfo(local, arcname=remote.lstrip("/"))
                info.mode, info.uid, info.gid, info.uname, info.gname = mode, 0, 0, "root", "root"
                with open(local, "rb") as f:
                    tar.addfile(info, f)
        result = subprocess.run(["ssh", "-F", self.config, HOST_ALIAS,
                                 "tar -x --no-same-owner -C / -f -"],
                                input=stream.getvalue(), capture_output=True, timeout=300)
        if result.returncode != 0:
            raise GuestError(f"copying files into the guest: {result.stderr.decode().strip()}")

    def qmp(self, name, **arguments):
        return self.qmp_link.command(name, **arguments)

    def events_seen(self):
        return len(self.qmp_link.events)

    def wait_event(self, name, timeout, since=0):
        return self.qmp_link.wait_event(name, timeout, since)

    def hook_env(self):
        env = dict(os.environ)
        env.update(VDU_GUEST_SSH_CONFIG=self.config, VDU_GUEST_HOST=HOST_ALIAS,
                   VDU_GUEST_INVENTORY=self.inventory, VDU_GUEST_SSH_PORT=str(self.port),
                   VDU_GUEST_SSH_KEY=self.key)
        return env

    def run_hook(self, command, timeout=1800):
        """Runs COMMAND (bash) on this machine with hook_env(); its exit code and output."""
        try:
            result = subprocess.run(["bash", "-c", command], env=self.hook_env(),
                                    capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return 124, f"more than {timeout} s"
        return result.returncode, (result.stdout + result.stderr).strip()

    def poweroff(self, timeout=300):
        """Powers the guest off through systemd and waits for QEMU to end; its seconds."""
        started = time.monotonic()
        self.ssh("systemctl poweroff --no-block", check=False, timeout=60)
        while True:
            # wait4, not wait: the guest's CPU time tells its cost apart from the machine's load.
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid:
                self.process.returncode = os.waitstatus_to_exitcode(status)
                self.cpu_seconds = usage.ru_utime + usage.ru_stime
                break
            if time.monotonic() - started > timeout:
                raise GuestError(f"the guest did not power off within {timeout} s; console: "
                                 f"{self.console_path()}")
            time.sleep(0.2)
        self._close_links()
        return time.monotonic() - started

    def _close_links(self):
        subprocess.run(["ssh", "-F", self.config, "-O", "exit", HOST_ALIAS],
                       capture_output=True, timeout=30)
        if self.qmp_link:
            self.qmp_link.close()
            self.qmp_link = None

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if os.path.exists(self.config):
            self._close_links()
        shutil.rmtree(self.control_dir, ignore_errors=True)
