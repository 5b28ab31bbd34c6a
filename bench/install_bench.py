#!/usr/bin/env python3
"""Measures a first installation and a start of an installed release under Wine against what a
player would script instead, in one run, so that the machine's load hits both alike.

    bench/install_bench.sh [--size-mib N] [--files K] [--folders F] [--rounds R] [--server python|dev]
                           [--launcher EXE] [--work DIR] [--keep] [--manifest-host NAME]

It builds a release of N MiB (default 1024) of random data in K files (default 4, spread over F
folders, default 1) beside the demo client, signs it with the development key and serves it from
127.0.0.1 on the port the development launcher is built for (47613), with Python's http.server or
with the development update server. Then, R times (default 3) in turn:

  install   the installed launcher (build/win64/RARIzovezur.exe, or EXE, with its slot blanked,
            copied to its canonical folder below a fresh LOCALAPPDATA) downloads, verifies,
            extracts, installs and starts the release;
  fast      the same launcher again: the release is installed and current, so it is only checked
            (its installed files against the record the installation kept of them) and started;
  norecord  the same with the installation's record of its files set aside (and put back after):
            a start with no record to check the installed files against, so fast minus norecord
            is what that check adds to the start (the two take turns at running first; process
            start times come from /proc in clock ticks, 10 ms, so take many rounds);
  baseline  curl -o, sha256sum, unzip and cp -r into a fresh folder.

Times are taken from the Linux side: a launcher run counts from the start of the launcher's
process to the start of the client's process (both read from /proc), and to the end of the
launcher's process (which watches the client for 2.5 s before it ends). The baseline's client
start is the end of its cp -r. Memory is the peak resident set (VmHWM) of the launcher's process;
disk is the peak of the blocks used below the app folder (the baseline's work folder), sampled
every few milliseconds. The download's time is read from the growth of the archive file, so the
launcher's throughput is compared with curl's from the same server. Every run starts once what the
runs before it wrote is on disk (sync), so no run pays for the write-back of another.

--manifest-host NAME names the server NAME instead of 127.0.0.1 in the release's URLs and, through
VEV_TEST_MANIFEST_URL, in the manifest URL of a development launcher: the launcher then treats the
server as the remote machine it is for a player (the player's own machine is never behind a
proxy), so every start runs the proxy lookup its Windows settings ask for (automatic detection is
on in a fresh prefix) without finding one. NAME resolves to 127.0.0.1 through a hosts file that
the benchmark bind-mounts over /etc/hosts in a mount namespace of its own (root only). A launcher
that does not read the variable asks its built-in manifest URL and fetches the rest from NAME.

Run it in a private network namespace when other programs may use the port, and keep N modest
while developing: the work folder (default build/bench/install) needs about 4 N of free disk.
Needs a built tree (make build), python3, curl, unzip and sha256sum.
"""

import argparse
import hashlib
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
PORT = 47613
CHANNEL_PATH = "duv-ozurevo/beta"
PROJECT_ID = "ridadeduz-udozizi"
CLIENT_EXE = "vuzazurav.exe"
LAUNCHER_EXE = "RARIzovezur.exe"
SAMPLE_SECONDS = 0.005
MIB = 1024 * 1024


def boot_clock():
    # /proc gives process start times on this clock.
    return time.clock_gettime(time.CLOCK_BOOTTIME)


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def process_start(pid):
    """Start of a process on boot_clock(), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
    except OSError:
        return None
    # Field 22 of the whole line; the split above starts at field 3.
    return int(fields[19]) / CLOCK_TICKS


def peak_rss_bytes(pid):
    try:
        with open(f"/proc/{pid}/status", "rb") as status:
            for line in status:
                if line.startswith(b"VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        return None
    return None


def is_alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return stat.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except OSError:
        return False


def wine_processes(prefix, name):
    """Linux processes of this Wine prefix whose command line names `name`."""
    wanted = name.lower().encode()
    marker = b"WINEPREFIX=" + str(prefix).encode() + b"\0"
    found = []
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            with open(f"/proc/{entry.name}/cmdline", "rb") as f:
                command = f.read()
            if wanted not in command.lower().split(b"\0", 1)[0]:
                continue
            with open(f"/proc/{entry.name}/environ", "rb") as f:
                if marker not in f.read() + b"\0":
                    continue
        except OSError:
            continue
        found.append(int(entry.name))
    return found


def disk_bytes(folder):
    """The blocks of the files below `folder`, each file once however many links it has there (a
    release staged by hard links to the installed one takes no room of its own)."""
    total = 0
    seen = set()
    stack = [str(folder)]
    while stack:
        current = stack.pop()
        try:
            with os.scandir(current) as entries:
                for entry in entries:
                    try:
                        if entry.is_dir(follow_symlinks=False):
                            stack.append(entry.path)
                        else:
                            status = entry.stat(follow_symlinks=False)
                            if status.st_nlink > 1:
                                if (status.st_dev, status.st_ino) in seen:
                                    continue
                                seen.add((status.st_dev, status.st_ino))
                            total += status.st_blocks * 512
                    except OSError:
                        pass
        except OSError:
            pass
    return total


class Sampler(threading.Thread):
    """Watches one run: the disk below `folder`, the archive's growth, and (for a launcher run)
    the launcher's and the client's processes in the bench's Wine prefix."""

    def __init__(self, folder, archive, archive_size, prefix=None):
        super().__init__(daemon=True)
        self.folder = folder
        self.archive = archive
        self.archive_size = archive_size
        self.prefix = prefix
        self.stop = threading.Event()
        self.peak_disk = 0
        self.download_start = None
        self.download_end = None
        self.launcher = None
        self.launcher_start = None
        self.launcher_end = None
        self.peak_rss = 0
        self.client_start = None

    def run(self):
        while not self.stop.is_set():
            now = boot_clock()
            self.peak_disk = max(self.peak_disk, disk_bytes(self.folder))
            if self.download_end is None:
                try:
                    size = os.stat(self.archive).st_size
                    if self.download_start is None:
                        self.download_start = now
                    if size >= self.archive_size:
                        self.download_end = now
                except OSError:
                    pass
            if self.prefix is not None:
                self.watch_processes(now)
            time.sleep(SAMPLE_SECONDS)

    def watch_processes(self, now):
        if self.launcher is None:
            # The first launcher process of the run; a second one would be a restart the
            # benchmark does not expect (a relocation or self-update), caught by the checks after.
            found = wine_processes(self.prefix, LAUNCHER_EXE)
            if found:
                self.launcher = min(found)
                self.launcher_start = process_start(self.launcher)
        elif self.launcher_end is None:
            rss = peak_rss_bytes(self.launcher)
            if rss is not None:
                self.peak_rss = max(self.peak_rss, rss)
            if not is_alive(self.launcher):
                self.launcher_end = now
        if self.client_start is None:
            found = wine_processes(self.prefix, CLIENT_EXE)
            if found:
                self.client_start = process_start(min(found))


def settle_writeback():
    """Returns once the data written so far (by any program) is on disk."""
    os.sync()


def run_checked(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def wine_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = Path(args.work).resolve()
        self.win64 = Path(args.win64).resolve()
        self.native = REPO / "build" / "native"
        self.tool = self.native / "tools" / "release_tool" / "vev-release-tool"
        self.key = REPO / "build" / "dev-keys" / "manifest-primary.key.pem"
        self.env_exec = self.win64 / "tests" / "e2e" / "env_exec.exe"
        self.wine_state = self.work / "wine"
        self.server_root = self.work / "server" / "root"
        self.launcher_build = Path(args.launcher).resolve() if args.launcher else self.win64 / LAUNCHER_EXE
        self.release_id = "bench-" + time.strftime("%Y%m%d-%H%M%S", time.gmtime())
        self.host = args.manifest_host or "127.0.0.1"
        self.manifest_override = ([f"VEV_TEST_MANIFEST_URL=http://{self.host}:{PORT}/{CHANNEL_PATH}/manifest.json"]
                                  if args.manifest_host else [])
        self.archive_size = 0
        self.archive_sha256 = ""
        self.server = None
        self.results = {"install": [], "fast": [], "norecord": [], "baseline": []}

    # --- set-up ---

    def check_inputs(self):
        needed = [self.tool, self.key, self.env_exec, self.launcher_build,
                  self.win64 / "tools" / "demo_client" / CLIENT_EXE]
        missing = [str(p) for p in needed if not p.exists()]
        for program in ("curl", "unzip", "sha256sum", "wine", "wineserver"):
            if shutil.which(program) is None:
                missing.append(program)
        if missing:
            sys.exit("install_bench: missing " + ", ".join(missing) + " (make build)")

    def make_release(self):
        client = self.work / "client"
        shutil.rmtree(client, ignore_errors=True)
        assets = client / "packaged_assets"
        (assets / "ui").mkdir(parents=True)
        shutil.copy(self.win64 / "tools" / "demo_client" / CLIENT_EXE, client / CLIENT_EXE)
        (client / "demo-release.txt").write_text(self.release_id)
        (assets / "ui" / "strings.res").write_text("bench strings\n")
        files = max(1, self.args.files)
        remaining = self.args.size_mib * MIB
        for index in range(files):
            size = remaining // (files - index)
            remaining -= size
            folder = assets if self.args.folders == 1 else assets / f"folder-{index % self.args.folders:02d}"
            folder.mkdir(exist_ok=True)
            with open(folder / f"data-{index}.pak", "wb") as out:
                while size > 0:
                    piece = min(size, 8 * MIB)
                    out.write(os.urandom(piece))
                    size -= piece

        # The launcher as relocation leaves it in its canonical folder: its partner slot blanked.
        self.launcher = self.work / "launcher" / LAUNCHER_EXE
        self.launcher.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(self.launcher_build, self.launcher)
        run_checked([self.tool, "binding", "blank", self.launcher], stdout=subprocess.DEVNULL)

        channel = self.server_root / CHANNEL_PATH
        shutil.rmtree(self.server_root, ignore_errors=True)
        (channel / "releases").mkdir(parents=True)
        (channel / "launcher").mkdir(parents=True)
        base = f"http://{self.host}:{PORT}/{CHANNEL_PATH}"
        self.archive = channel / "releases" / f"{self.release_id}.zip"
        # The bootstrap package holds this very launcher, so no run stages a self-update.
        run_checked([self.tool, "release", "--client-dir", client, "--zip-out", self.archive,
                     "--key", self.key, "--out", channel / "manifest.json", "--schema", "3",
                     "--channel", "beta", "--release-id", self.release_id, "--version", "1.0.0",
                     "--published-at", time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                     "--zip-url", f"{base}/releases/{self.release_id}.zip",
                     "--entry-executable", CLIENT_EXE,
                     "--bootstrap-url", f"{base}/launcher/launcher-bootstrap.zip",
                     "--bootstrap-launcher", self.launcher,
                     "--bootstrap-out", channel / "launcher" / "launcher-bootstrap.zip"],
                    stdout=subprocess.DEVNULL)
        shutil.rmtree(client)
        self.bootstrap_size = (channel / "launcher" / "launcher-bootstrap.zip").stat().st_size
        self.archive_size = self.archive.stat().st_size
        digest = hashlib.sha256()
        with open(self.archive, "rb") as archive:
            for piece in iter(lambda: archive.read(8 * MIB), b""):
                digest.update(piece)
        self.archive_sha256 = digest.hexdigest()
        self.zip_url = f"{base}/releases/{self.release_id}.zip"

    def start_server(self):
        if self.args.server == "python":
            self.server = subprocess.Popen(
                [sys.executable, "-m", "http.server", str(PORT), "--bind", "127.0.0.1",
                 "--directory", self.server_root],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            run_checked([REPO / "scripts" / "dev-server.sh", "start", self.work / "server" / "state",
                         str(PORT), self.server_root], stdout=subprocess.DEVNULL)
        for _ in range(200):
            if subprocess.run(["curl", "-sf", "-o", "/dev/null",
                               f"http://127.0.0.1:{PORT}/{CHANNEL_PATH}/manifest.json"]).returncode == 0:
                return
            time.sleep(0.05)
        sys.exit("install_bench: the server did not answer")

    def stop_server(self):
        if self.args.server == "python":
            if self.server is not None:
                self.server.terminate()
                self.server.wait()
        else:
            subprocess.run([REPO / "scripts" / "dev-server.sh", "stop", self.work / "server" / "state"],
                           stdout=subprocess.DEVNULL)

    def start_wine(self):
        run_checked([REPO / "scripts" / "wine-session.sh", "start", self.wine_state], stdout=subprocess.DEVNULL)
        self.wine_env = dict(os.environ, WINEPREFIX=str(self.wine_state / "prefix"), WINEDEBUG="-all",
                             WINEARCH="win64")
        if not self.wine_env.get("DISPLAY"):
            self.wine_env["DISPLAY"] = (self.wine_state / "display").read_text().strip()

    def stop_wine(self):
        subprocess.run([REPO / "scripts" / "wine-session.sh", "stop", self.wine_state], stdout=subprocess.DEVNULL)

    # --- the runs ---

    def launcher_run(self, kind, local_app_data):
        app = local_app_data / PROJECT_ID / "app"
        if kind == "install":
            shutil.rmtree(local_app_data, ignore_errors=True)
            (app / "launcher").mkdir(parents=True)
            shutil.copy(self.launcher, app / "launcher" / LAUNCHER_EXE)
        temp = local_app_data.parent / "Temp"
        temp.mkdir(parents=True, exist_ok=True)
        starts = app / "logs" / "client-starts.jsonl"
        # A message window would wait for a player: env_exec reads it into this file and closes it.
        messages = local_app_data.parent / "messages.txt"
        messages.unlink(missing_ok=True)
        starts_before = starts.read_bytes().count(b"\n") if starts.exists() else 0
        records = [app / "installed-files.tsv", app / "installed-content.cidx"]
        set_aside = local_app_data.parent / "records-set-aside"
        if kind == "norecord":
            if not all(record.exists() for record in records):
                sys.exit("install_bench: the installation kept no record of its files "
                         f"(LOCALAPPDATA {local_app_data} kept)")
            set_aside.mkdir(exist_ok=True)
            for record in records:
                record.rename(set_aside / record.name)
        sampler = Sampler(app, app / "downloads" / f"{self.release_id}.zip", self.archive_size,
                          self.wine_state / "prefix")
        sampler.start()
        # The client stays up a little longer than the launcher watches it (2.5 s).
        completed = subprocess.run(
            ["wine", self.env_exec, "--answer-messages", wine_path(messages), f"LOCALAPPDATA={wine_path(local_app_data)}", f"TMP={wine_path(temp)}",
             f"TEMP={wine_path(temp)}"] + self.manifest_override +
            ["--", wine_path(app / "launcher" / LAUNCHER_EXE), "--demo-stay-ms=2700"],
            env=self.wine_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while sampler.launcher is not None and sampler.launcher_end is None and sampler.is_alive():
            time.sleep(SAMPLE_SECONDS)
        sampler.stop.set()
        sampler.join()
        # Every process of the run ends before the next run starts, so no process of this prefix
        # is taken for the next run's. (Asked while no server runs, wineserver -w may start one
        # and wait on it: it is only asked here, right after a run.)
        subprocess.run(["timeout", "60", "wineserver", "-w"], env=self.wine_env)

        starts_after = starts.read_bytes().count(b"\n") if starts.exists() else 0
        problems = []
        if kind == "norecord":
            if any(record.exists() for record in records):
                problems.append("a start without a record wrote one")
            # Back for the next start, which may be the fast one.
            for record in records:
                (set_aside / record.name).replace(record)
        if completed.returncode != 0:
            problems.append(f"exit code {completed.returncode}")
        if starts_after != starts_before + 1:
            problems.append("the client did not record one start")
        if not (app / "current.json").exists():
            problems.append("no current.json")
        if kind == "fast" and not all(record.exists() for record in records):
            problems.append("the record of the installed files is gone")
        if sampler.launcher_start is None or sampler.client_start is None or sampler.launcher_end is None:
            problems.append("the launcher or client process was not seen")
        shown = messages.read_text(errors="replace").strip() if messages.exists() else ""
        if shown:
            problems.append("a message was shown: " + shown)
        if problems:
            sys.exit(f"install_bench: the {kind} run failed: " + "; ".join(problems) +
                     f" (LOCALAPPDATA {local_app_data} kept)")
        result = {
            "client": sampler.client_start - sampler.launcher_start,
            "total": sampler.launcher_end - sampler.launcher_start,
            "rss": sampler.peak_rss,
            "disk": sampler.peak_disk,
        }
        if kind == "install":
            if sampler.download_start is None or sampler.download_end is None:
                sys.exit("install_bench: the archive's download was not seen")
            result["download"] = max(sampler.download_end - sampler.download_start, SAMPLE_SECONDS)
        return result

    def baseline_run(self, folder):
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        archive = folder / "download" / f"{self.release_id}.zip"
        archive.parent.mkdir()
        sampler = Sampler(folder, archive, self.archive_size)
        sampler.start()
        begin = boot_clock()
        run_checked(["curl", "-sS", "-o", archive, self.zip_url])
        downloaded = boot_clock()
        digest = subprocess.run(["sha256sum", archive], check=True, capture_output=True, text=True)
        if digest.stdout.split()[0] != self.archive_sha256:
            sys.exit("install_bench: the baseline's archive has another hash")
        run_checked(["unzip", "-q", archive, "-d", folder / "staging"])
        (folder / "app").mkdir()
        run_checked(["cp", "-r", f"{folder / 'staging'}/.", folder / "app"])
        end = boot_clock()
        sampler.stop.set()
        sampler.join()
        shutil.rmtree(folder)
        return {"client": end - begin, "total": end - begin, "disk": sampler.peak_disk,
                "download": downloaded - begin}

    def run(self):
        self.check_inputs()
        self.work.mkdir(parents=True, exist_ok=True)
        print(f"install_bench: building a release of {self.args.size_mib} MiB in {self.args.files} files")
        self.make_release()
        print(f"install_bench: launcher {self.launcher_build} ({self.launcher.stat().st_size} bytes, "
              f"bootstrap package {self.bootstrap_size} bytes)")
        print(f"install_bench: archive {self.archive_size} bytes, served by "
              f"{'http.server' if self.args.server == 'python' else 'vev-dev-server'} on 127.0.0.1:{PORT}"
              + (f" as {self.host}" if self.args.manifest_host else ""))
        self.start_server()
        self.start_wine()
        try:
            runs = self.work / "runs"
            for round_number in range(1, self.args.rounds + 1):
                local_app_data = runs / "LocalAppData"
                # The two starts of the installed release take turns at going first, so neither
                # gains from what the other left in the caches.
                starts = ("fast", "norecord") if round_number % 2 == 1 else ("norecord", "fast")
                for kind in ("install", *starts, "baseline"):
                    # The gigabytes the previous run wrote are still being written back; a run
                    # that starts meanwhile has its own writes throttled and its reads queued
                    # behind them, which charges one run's disk work to the next.
                    settle_writeback()
                    if kind == "baseline":
                        result = self.baseline_run(runs / "baseline")
                    else:
                        result = self.launcher_run(kind, local_app_data)
                    self.results[kind].append(result)
                    print(f"  round {round_number} {kind:8} " + describe(result), flush=True)
                shutil.rmtree(runs / "LocalAppData", ignore_errors=True)
        finally:
            self.stop_wine()
            self.stop_server()
        self.report()
        if not self.args.keep:
            shutil.rmtree(self.server_root.parent, ignore_errors=True)
            shutil.rmtree(self.work / "runs", ignore_errors=True)
            shutil.rmtree(self.work / "launcher", ignore_errors=True)

    def report(self):
        def median(kind, key):
            values = [r[key] for r in self.results[kind] if key in r]
            return statistics.median(values) if values else None

        base_client = median("baseline", "client")
        size = self.archive_size
        print(f"\nmedians of {self.args.rounds} rounds, {self.args.size_mib} MiB release "
              f"({size / MIB:.0f} MiB archive) in {self.args.files} files and {self.args.folders} folders, "
              f"{self.args.server} server:")
        print(f"  {'':9} {'to client start':>16} {'total':>8} {'peak RSS':>9} {'peak disk':>10} {'download':>18}")
        for kind in ("install", "fast", "norecord", "baseline"):
            client = median(kind, "client")
            total = median(kind, "total")
            rss = median(kind, "rss")
            disk = median(kind, "disk")
            download = median(kind, "download")
            ratio = f" ({client / base_client:.2f}x)" if kind == "install" else ""
            print(f"  {kind:9} {client:>7.2f} s{ratio:>8} {total:>6.2f} s "
                  f"{(f'{rss / MIB:.1f} MiB' if rss else '-'):>9} "
                  f"{f'{disk / size:.2f}x':>10} "
                  f"{(f'{download:.2f} s {size / MIB / download:5.0f} MiB/s' if download else '-'):>18}")
        launcher_rate = size / median("install", "download")
        curl_rate = size / median("baseline", "download")
        print(f"\n  first install / baseline, to client start: {median('install', 'client') / base_client:.2f}"
              f"  (goal <= 0.6)")
        print(f"  launcher download / curl throughput:       {launcher_rate / curl_rate:.2f}  (goal >= 0.8)")
        print(f"  peak RSS of the launcher (install):        {median('install', 'rss') / MIB:.1f} MiB"
              f"  (goal <= 32)")
        print(f"  fast path, process start to client start:  {median('fast', 'client'):.2f} s  (goal <= 0.4)")
        added = [with_record["client"] - without["client"]
                 for with_record, without in zip(self.results["fast"], self.results["norecord"])]
        print(f"  installed files check, fast - norecord:    {median('fast', 'client') - median('norecord', 'client'):+.3f} s"
              f" (rounds: {', '.join(f'{value:+.3f}' for value in added)}; goal <= 0.05)")
        print("  (peak disk as a multiple of the archive's size)")


def describe(result):
    parts = [f"client {result['client']:.2f} s", f"total {result['total']:.2f} s"]
    if "rss" in result:
        parts.append(f"rss {result['rss'] / MIB:.1f} MiB")
    parts.append(f"disk {result['disk'] / MIB:.0f} MiB")
    if "download" in result:
        parts.append(f"download {result['download']:.2f} s")
    return ", ".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=4)
    parser.add_argument("--folders", type=int, default=1,
                        help="spread the files over this many folders below packaged_assets")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--server", choices=("python", "dev"), default="python")
    parser.add_argument("--launcher", help="the launcher to measure (default: the build's)")
    parser.add_argument("--win64", default=str(REPO / "build" / "win64"),
                        help="the Windows build tree the demo client, env_exec and the launcher come from")
    parser.add_argument("--work", default=str(REPO / "build" / "bench" / "install"))
    parser.add_argument("--keep", action="store_true", help="keep the release and the run folders")
    parser.add_argument("--manifest-host", help="serve the release under this host name (see above)")
    args = parser.parse_args()
    if args.size_mib < 1 or args.rounds < 1 or args.files < 1 or args.folders < 1:
        parser.error("--size-mib, --files, --folders and --rounds must be at least 1")
    if args.folders > args.files:
        parser.error("--folders must not be more than --files")
    if args.manifest_host and os.environ.get("VEV_BENCH_HOSTS") is None:
        enter_hosts_namespace(args.manifest_host)
    Bench(args).run()


def enter_hosts_namespace(host):
    """Runs this benchmark again where `host` resolves to 127.0.0.1: a hosts file of its own over
    /etc/hosts, in a mount namespace that ends with the benchmark."""
    if not re.fullmatch(r"[a-z0-9]([a-z0-9.-]*[a-z0-9])?", host):
        sys.exit(f"install_bench: --manifest-host '{host}' is not a host name")
    hosts = Path(tempfile.mkdtemp(prefix="install-bench-hosts-")) / "hosts"
    hosts.write_text(Path("/etc/hosts").read_text() + f"\n127.0.0.1 {host}\n")
    command = " ".join(shlex.quote(part) for part in [sys.executable, *sys.argv])
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                           f"mount --bind {shlex.quote(str(hosts))} /etc/hosts && exec {command}"],
               dict(os.environ, VEV_BENCH_HOSTS=str(hosts)))


if __name__ == "__main__":
    main()
