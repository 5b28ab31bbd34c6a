#!/usr/bin/env python3
"""Measures an update that fetches only what changed (the content path) against the same update
from the archive, in one run, side by side, under Wine and against the development update server.

    bench/delta_bench.sh [--size-mib N] [--files K] [--throttle] [--first-install]
                         [--base-install content|archive] [--launcher EXE] [--work DIR] [--keep]

The update (default): a client of N MiB (default 2048) of incompressible data in K package files
(default 8) beside the demo client is published as release A, then release B, in which 3 % of
the client's bytes change in 3 of the files: in each of them 4 assets are rewritten with new bytes
and grow by an eighth, so everything after an asset moves within its file. A and B go into one
content store (vev-release-tool release --content-store, beside the archives); B gets two
manifests, one with the content members and one without them. The installed launcher installs A
once into a fresh LOCALAPPDATA (through its content path, or from the archive with
--base-install archive), and that folder is copied for each side, so both update the same
installed A:

  archive   B's manifest without content members: the launcher downloads the archive of B and
            installs it;
  content   B's manifest with them: the launcher fetches B's index and the chunks it has no copy
            of, assembles the changed files and installs them.

--first-install instead measures a first installation of a client of N MiB (default 1024 in this
mode) into a fresh LOCALAPPDATA through the content path, from the archive, and, as the baseline,
curl fetching the same bytes the content path fetched (the index and the pack) over one connection.

--throttle runs the server at 12.5 MB/s (100 Mbit/s) for all its file answers together
(vev-dev-server --throttle-bytes-per-second); by default it is unthrottled on loopback.

For every run it reports the bytes fetched (the sum of the body bytes in the server's request
log, by index, packs, archive and the rest, with the number of requests and connections to the
packs), the time from the launcher's process start to the client's process start, the peak disk
the run added below the app folder (every file counted once, however many links it has) and the
launcher's peak resident memory, then the goals with PASS or FAIL:

  update:        bytes fetched <= 1.25 x the changed bytes + the index; time to client start
                 <= 0.25 x the archive update's; peak added disk <= 1.2 x the new size of the
                 changed files; peak RSS <= the archive path's + 4 MiB
  first install: peak disk <= 1.1 x the release; time to client start <= 1.2 x curl's;
                 peak RSS <= the archive path's + 4 MiB

Each run is checked: the client started once, current.json names the new release, and every
client file has the size and SHA-256 of the release. The launcher's own account of the content
path (its log line "content update of release ..." or why it was not used) is printed from the
decrypted log. A release tool without --content-store leaves only the archive side to measure.

It reuses install_bench's machinery (the launcher in its canonical folder with its slot blanked,
env_exec, the Wine session, the samplers from /proc). Run it in a private network namespace when
other programs may use port 47613. The work folder (default build/bench/delta) needs about 7 N of
free disk. Needs a built tree (make build), python3, curl and Wine.
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import install_bench as ib  # noqa: E402  (the shared machinery of the benchmarks under Wine)

MIB = ib.MIB
PORT = ib.PORT
CHANNEL_PATH = ib.CHANNEL_PATH
CLIENT_EXE = ib.CLIENT_EXE
LAUNCHER_EXE = ib.LAUNCHER_EXE
THROTTLE_BYTES_PER_SECOND = 12_500_000
CHANGED_SHARE = 0.03
CHANGED_FILES = 3
ASSETS_PER_CHANGED_FILE = 4
RANDOM_PIECE = 8 * MIB


def fail(message):
    sys.exit("delta_bench: " + message)


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for piece in iter(lambda: source.read(RANDOM_PIECE), b""):
            digest.update(piece)
    return digest.hexdigest()


class HashingWriter:
    """Writes a file and hashes what it wrote, so no file of the release is read back to learn
    its SHA-256."""

    def __init__(self, path):
        self.out = open(path, "wb")
        self.digest = hashlib.sha256()
        self.size = 0

    def write(self, data):
        self.out.write(data)
        self.digest.update(data)
        self.size += len(data)

    def write_random(self, count):
        while count > 0:
            piece = min(count, RANDOM_PIECE)
            self.write(os.urandom(piece))
            count -= piece

    def copy_from(self, source, count):
        while count > 0:
            piece = source.read(min(count, RANDOM_PIECE))
            if not piece:
                fail("a package file ended early while the next release was made from it")
            self.write(piece)
            count -= len(piece)

    def close(self):
        self.out.close()
        return self.size, self.digest.hexdigest()


class Release:
    """A client folder and what each of its files must hold once installed."""

    def __init__(self, release_id, folder):
        self.release_id = release_id
        self.folder = folder
        self.files = {}  # path inside the client ("packaged_assets/data-0.pak") -> (size, sha256)

    def add_small(self, relative, data):
        path = self.folder / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        # Never written through: it may be a link to the file of another release.
        path.unlink(missing_ok=True)
        path.write_bytes(data)
        self.files[relative] = (len(data), hashlib.sha256(data).hexdigest())

    def size(self):
        return sum(size for size, _ in self.files.values())


class DeltaBench:
    def __init__(self, args):
        self.args = args
        self.work = Path(args.work).resolve()
        self.win64 = Path(args.win64).resolve()
        self.native = ib.REPO / "build" / "native"
        self.tool = self.native / "tools" / "release_tool" / "vev-release-tool"
        self.log_reader = self.native / "tools" / "log_reader" / "vev-log-reader"
        self.log_key = ib.REPO / "build" / "dev-keys" / "log-rsa.key.pem"
        self.key = ib.REPO / "build" / "dev-keys" / "manifest-primary.key.pem"
        self.env_exec = self.win64 / "tests" / "e2e" / "env_exec.exe"
        self.wine_state = self.work / "wine"
        self.server_root = self.work / "server" / "root"
        self.server_state = self.work / "server" / "state"
        self.request_log = self.server_state / "requests.log"
        self.channel = self.server_root / CHANNEL_PATH
        self.base_url = f"http://127.0.0.1:{PORT}/{CHANNEL_PATH}"
        self.content_store = self.channel / "content"
        self.content_url = f"{self.base_url}/content"
        self.launcher_build = Path(args.launcher).resolve() if args.launcher else self.win64 / LAUNCHER_EXE
        self.stamp = time.strftime("%Y%m%d-%H%M%S", time.gmtime())
        self.runs = self.work / "runs"
        self.local_app_data = self.runs / "LocalAppData"
        self.results = {}
        self.content_supported = False

    # --- set-up ---

    def check_inputs(self):
        needed = [self.tool, self.key, self.env_exec, self.launcher_build, self.log_reader, self.log_key,
                  self.win64 / "tools" / "demo_client" / CLIENT_EXE]
        missing = [str(p) for p in needed if not p.exists()]
        for program in ("curl", "wine", "wineserver"):
            if shutil.which(program) is None:
                missing.append(program)
        if missing:
            fail("missing " + ", ".join(missing) + " (make build)")
        # A tool that knows the option complains about another one first.
        probe = subprocess.run([self.tool, "release", "--content-store", str(self.work / "none")],
                               capture_output=True, text=True)
        self.content_supported = "unknown option '--content-store'" not in probe.stderr

    def prepare_launcher(self):
        # The launcher as relocation leaves it in its canonical folder: its partner slot blanked.
        self.launcher = self.work / "launcher" / LAUNCHER_EXE
        self.launcher.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(self.launcher_build, self.launcher)
        ib.run_checked([self.tool, "binding", "blank", self.launcher], stdout=subprocess.DEVNULL)
        self.launcher_sha256 = subprocess.run([self.tool, "binding", "hash", self.launcher], check=True,
                                              capture_output=True, text=True).stdout.strip()
        shutil.rmtree(self.server_root, ignore_errors=True)
        (self.channel / "releases").mkdir(parents=True)
        (self.channel / "launcher").mkdir(parents=True)
        self.content_store.mkdir()
        self.bootstrap = self.channel / "launcher" / "launcher-bootstrap.zip"
        # The bootstrap package holds this very launcher, so no run stages a self-update.
        ib.run_checked([self.tool, "bootstrap", "--launcher", self.launcher, "--out", self.bootstrap],
                       stdout=subprocess.DEVNULL)

    def client_base(self, release, files):
        """The demo client's files and `files` package files of random bytes."""
        shutil.rmtree(release.folder, ignore_errors=True)
        release.folder.mkdir(parents=True)
        shutil.copy(self.win64 / "tools" / "demo_client" / CLIENT_EXE, release.folder / CLIENT_EXE)
        exe = (release.folder / CLIENT_EXE).read_bytes()
        release.files[CLIENT_EXE] = (len(exe), hashlib.sha256(exe).hexdigest())
        release.add_small("demo-release.txt", release.release_id.encode())
        release.add_small("packaged_assets/ui/strings.res", b"bench strings\n")
        remaining = self.args.size_mib * MIB
        (release.folder / "packaged_assets").mkdir(exist_ok=True)
        for index in range(files):
            size = remaining // (files - index)
            remaining -= size
            relative = f"packaged_assets/data-{index}.pak"
            writer = HashingWriter(release.folder / relative)
            writer.write_random(size)
            release.files[relative] = writer.close()

    def changed_release(self, base, release_id):
        """Release B from A: 3 % of the bytes new, in 3 files, 4 assets each growing by an eighth."""
        release = Release(release_id, self.work / f"client-{release_id}")
        shutil.rmtree(release.folder, ignore_errors=True)
        for relative, state in base.files.items():
            target = release.folder / relative
            target.parent.mkdir(parents=True, exist_ok=True)
            # Unchanged files are links to A's: the tool reads them, nobody writes them.
            os.link(base.folder / relative, target)
            release.files[relative] = state
        release.add_small("demo-release.txt", release_id.encode())
        packages = sorted(p for p in base.files if p.endswith(".pak"))
        picked = [packages[(i * len(packages)) // CHANGED_FILES + len(packages) // (2 * CHANGED_FILES)]
                  for i in range(min(CHANGED_FILES, len(packages)))]
        total_new = int(base.size() * CHANGED_SHARE)
        asset_new = total_new // (len(picked) * ASSETS_PER_CHANGED_FILE)
        asset_old = asset_new * 8 // 9  # new = old + old / 8
        self.changed_bytes = 0
        self.changed_paths = ["demo-release.txt"]
        for relative in picked:
            old_size = base.files[relative][0]
            target = release.folder / relative
            target.unlink()
            writer = HashingWriter(target)
            with open(base.folder / relative, "rb") as source:
                position = 0
                for asset in range(ASSETS_PER_CHANGED_FILE):
                    # Spread over the file, at odd offsets that fall on no grid.
                    start = (old_size * (2 * asset + 1)) // (2 * ASSETS_PER_CHANGED_FILE) - asset_old // 2 + 4099
                    start = max(position, min(start, old_size - asset_old))
                    writer.copy_from(source, start - position)
                    source.seek(asset_old, os.SEEK_CUR)
                    writer.write_random(asset_new)
                    self.changed_bytes += asset_new
                    position = start + asset_old
                writer.copy_from(source, old_size - position)
            release.files[relative] = writer.close()
            self.changed_paths.append(relative)
        self.changed_bytes += len(release_id)
        self.changed_new_size = sum(release.files[p][0] for p in self.changed_paths)
        return release

    def publish(self, release, published_at):
        """The archive and (when the tool can) the content store entry of `release`, with its
        manifest with content members, and a second manifest without them."""
        zip_path = self.channel / "releases" / f"{release.release_id}.zip"
        zip_url = f"{self.base_url}/releases/{release.release_id}.zip"
        common = ["--key", self.key, "--schema", "3", "--channel", "beta", "--release-id", release.release_id,
                  "--version", "1.0.0", "--published-at", published_at, "--zip-url", zip_url,
                  "--entry-executable", CLIENT_EXE,
                  "--bootstrap-url", f"{self.base_url}/launcher/launcher-bootstrap.zip",
                  "--bootstrap-file", self.bootstrap, "--launcher-sha256", self.launcher_sha256]
        content = (["--content-store", self.content_store, "--content-url", self.content_url]
                   if self.content_supported else [])
        with_content = self.work / f"manifest-{release.release_id}-content.json"
        without = self.work / f"manifest-{release.release_id}-archive.json"
        started = time.monotonic()
        ib.run_checked([self.tool, "release", "--client-dir", release.folder, "--zip-out", zip_path,
                        "--out", with_content if content else without] + common + content,
                       stdout=subprocess.DEVNULL)
        if content:
            # The same release as an older launcher's vendor would sign it: the archive alone.
            ib.run_checked([self.tool, "manifest", "write", "--out", without, "--zip-sha256",
                            sha256_file(zip_path), "--zip-size", str(zip_path.stat().st_size),
                            "--entry-sha256", release.files[CLIENT_EXE][1]] + common,
                           stdout=subprocess.DEVNULL)
        release.archive = zip_path
        release.archive_size = zip_path.stat().st_size
        release.manifests = {"archive": without}
        if content:
            release.manifests["content"] = with_content
            index = self.content_store / f"{release.release_id}.cidx"
            release.index_size = index.stat().st_size if index.exists() else None
            pack = self.content_store / f"{release.release_id}.pack"
            release.pack_size = pack.stat().st_size if pack.exists() else None
        print(f"delta_bench: published {release.release_id}: archive {release.archive_size} bytes"
              + (f", index {release.index_size} bytes, pack {release.pack_size} bytes" if content else "")
              + f" ({time.monotonic() - started:.0f} s)", flush=True)

    def serve_manifest(self, release, side):
        target = self.channel / "manifest.json"
        temporary = target.with_suffix(".json.new")
        shutil.copy(release.manifests[side], temporary)
        os.replace(temporary, target)

    def start_server(self, throttled):
        command = [ib.REPO / "scripts" / "dev-server.sh", "start", self.server_state, str(PORT), self.server_root]
        if throttled:
            command += ["--throttle-bytes-per-second", str(THROTTLE_BYTES_PER_SECOND)]
        subprocess.run([ib.REPO / "scripts" / "dev-server.sh", "stop", self.server_state],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.server_state, ignore_errors=True)
        ib.run_checked(command, stdout=subprocess.DEVNULL)

    def stop_server(self):
        subprocess.run([ib.REPO / "scripts" / "dev-server.sh", "stop", self.server_state], stdout=subprocess.DEVNULL)

    def start_wine(self):
        ib.run_checked([ib.REPO / "scripts" / "wine-session.sh", "start", self.wine_state], stdout=subprocess.DEVNULL)
        self.wine_env = dict(os.environ, WINEPREFIX=str(self.wine_state / "prefix"), WINEDEBUG="-all",
                             WINEARCH="win64")
        if not self.wine_env.get("DISPLAY"):
            self.wine_env["DISPLAY"] = (self.wine_state / "display").read_text().strip()

    def stop_wine(self):
        subprocess.run([ib.REPO / "scripts" / "wine-session.sh", "stop", self.wine_state], stdout=subprocess.DEVNULL)

    # --- one run ---

    def app(self):
        return self.local_app_data / ib.PROJECT_ID / "app"

    def fresh_local_app_data(self):
        shutil.rmtree(self.local_app_data, ignore_errors=True)
        (self.app() / "launcher").mkdir(parents=True)
        shutil.copy(self.launcher, self.app() / "launcher" / LAUNCHER_EXE)

    def launcher_run(self, name, release):
        """Starts the installed launcher once; returns what the run took and fetched."""
        app = self.app()
        temp = self.local_app_data.parent / "Temp"
        temp.mkdir(parents=True, exist_ok=True)
        starts = app / "logs" / "client-starts.jsonl"
        messages = self.local_app_data.parent / "messages.txt"
        messages.unlink(missing_ok=True)
        starts_before = starts.read_bytes().count(b"\n") if starts.exists() else 0
        disk_before = ib.disk_bytes(app)
        log_offset = self.request_log.stat().st_size if self.request_log.exists() else 0
        ib.settle_writeback()
        sampler = ib.Sampler(app, app / "downloads" / f"{release.release_id}.zip", release.archive_size,
                             self.wine_state / "prefix")
        sampler.start()
        completed = subprocess.run(
            ["wine", self.env_exec, "--answer-messages", ib.wine_path(messages),
             f"LOCALAPPDATA={ib.wine_path(self.local_app_data)}", f"TMP={ib.wine_path(temp)}",
             f"TEMP={ib.wine_path(temp)}", "--", ib.wine_path(app / "launcher" / LAUNCHER_EXE),
             "--demo-stay-ms=2700"],
            env=self.wine_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while sampler.launcher is not None and sampler.launcher_end is None and sampler.is_alive():
            time.sleep(ib.SAMPLE_SECONDS)
        sampler.stop.set()
        sampler.join()
        subprocess.run(["timeout", "60", "wineserver", "-w"], env=self.wine_env)

        problems = []
        if completed.returncode != 0:
            problems.append(f"exit code {completed.returncode}")
        starts_after = starts.read_bytes().count(b"\n") if starts.exists() else 0
        if starts_after != starts_before + 1:
            problems.append("the client did not record one start")
        try:
            current = json.loads((app / "current.json").read_text())
        except (OSError, ValueError):
            current = {}
        if current.get("releaseId") != release.release_id:
            problems.append(f"current.json names {current.get('releaseId')!r}, not {release.release_id}")
        if sampler.launcher_start is None or sampler.client_start is None or sampler.launcher_end is None:
            problems.append("the launcher or client process was not seen")
        shown = messages.read_text(errors="replace").strip() if messages.exists() else ""
        if shown:
            problems.append("a message was shown: " + shown)
        if not problems:
            problems += self.installed_differences(release)
        content_lines = self.content_log_lines(release)
        if problems:
            for line in content_lines:
                print("    launcher: " + line)
            fail(f"the {name} run failed: " + "; ".join(problems) + f" (LOCALAPPDATA {self.local_app_data} kept)")
        return {
            "client": sampler.client_start - sampler.launcher_start,
            "total": sampler.launcher_end - sampler.launcher_start,
            "rss": sampler.peak_rss,
            "disk": sampler.peak_disk,
            "added_disk": max(0, sampler.peak_disk - disk_before),
            "fetched": self.fetched_since(log_offset),
            "launcher_lines": content_lines,
        }

    def installed_differences(self, release):
        app = self.app()
        differences = []
        for relative, (size, digest) in sorted(release.files.items()):
            path = app / relative
            if not path.is_file():
                differences.append(f"{relative} is missing")
            elif path.stat().st_size != size:
                differences.append(f"{relative} has {path.stat().st_size} bytes, not {size}")
            elif sha256_file(path) != digest:
                differences.append(f"{relative} has other bytes than the release")
        return differences

    def fetched_since(self, offset):
        """The body bytes the server sent since `offset` of its request log, by kind."""
        fetched = {"index": 0, "packs": 0, "archive": 0, "other": 0, "pack_requests": 0, "pack_ranges": 0,
                   "requests": 0}
        pack_connections = set()
        if not self.request_log.exists():
            return fetched
        with open(self.request_log, "rb") as log:
            log.seek(offset)
            lines = log.read().decode(errors="replace").splitlines()
        for line in lines:
            entry = json.loads(line)
            path = entry["path"]
            sent = entry["bytes"]
            fetched["requests"] += 1
            if path.endswith(".cidx"):
                fetched["index"] += sent
            elif path.endswith(".pack"):
                fetched["packs"] += sent
                fetched["pack_requests"] += 1
                fetched["pack_ranges"] += 1 if "range" in entry else 0
                pack_connections.add(entry.get("remotePort"))
            elif path.endswith(".zip") and "/releases/" in path:
                fetched["archive"] += sent
            else:
                fetched["other"] += sent
        fetched["pack_connections"] = len(pack_connections)
        fetched["total"] = fetched["index"] + fetched["packs"] + fetched["archive"] + fetched["other"]
        return fetched

    def content_log_lines(self, release):
        """The launcher's lines about the content path of `release`, from its decrypted log."""
        elog = self.app() / "logs" / "rar-izovezur.elog"
        if not elog.exists():
            return []
        read = subprocess.run([self.log_reader, self.log_key, elog], capture_output=True, text=True,
                              errors="replace")
        needle = f"content update of release {release.release_id}"
        return [line.strip() for line in read.stdout.splitlines() if needle in line]

    def copy_local_app_data(self, source, target):
        """A copy with the files' times, so the launcher's record of the installed files still
        matches what it finds."""
        shutil.rmtree(target, ignore_errors=True)
        ib.run_checked(["cp", "-a", str(source), str(target)])

    # --- the two modes ---

    def run_update(self):
        a = Release(f"delta-a-{self.stamp}", self.work / f"client-delta-a-{self.stamp}")
        print(f"delta_bench: building release A, {self.args.size_mib} MiB in {self.args.files} files", flush=True)
        self.client_base(a, self.args.files)
        b = self.changed_release(a, f"delta-b-{self.stamp}")
        now = time.time()
        self.publish(a, time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now - 120)))
        self.publish(b, time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now - 60)))
        shutil.rmtree(a.folder)
        shutil.rmtree(b.folder)
        base_side = self.args.base_install if self.content_supported else "archive"
        sides = ["archive"] + (["content"] if self.content_supported else [])
        # A is installed at loopback speed: only the updates are measured.
        self.start_server(throttled=False)
        self.start_wine()
        try:
            self.serve_manifest(a, base_side)
            self.fresh_local_app_data()
            installed = self.launcher_run(f"installation of A ({base_side})", a)
            print(f"  install A ({base_side:7}) " + describe(installed), flush=True)
            for line in installed["launcher_lines"]:
                print("    launcher: " + line)
            # A's archive is no longer needed; its pack is (B's index may name chunks in it).
            a.archive.unlink()
            base = self.runs / "base-LocalAppData"
            self.copy_local_app_data(self.local_app_data, base)
            if self.args.throttle:
                self.stop_server()
                self.start_server(throttled=True)
            for side in sides:
                self.copy_local_app_data(base, self.local_app_data)
                self.serve_manifest(b, side)
                result = self.launcher_run(f"{side} update", b)
                self.results[side] = result
                print(f"  update B  ({side:7}) " + describe(result), flush=True)
                for line in result["launcher_lines"]:
                    print("    launcher: " + line)
            shutil.rmtree(base, ignore_errors=True)
        finally:
            self.stop_wine()
            self.stop_server()
        self.report_update(a, b)

    def run_first_install(self):
        a = Release(f"delta-first-{self.stamp}", self.work / f"client-delta-first-{self.stamp}")
        print(f"delta_bench: building a release of {self.args.size_mib} MiB in {self.args.files} files", flush=True)
        self.client_base(a, self.args.files)
        self.publish(a, time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 60)))
        shutil.rmtree(a.folder)
        sides = (["content"] if self.content_supported else []) + ["archive"]
        self.start_server(throttled=self.args.throttle)
        self.start_wine()
        try:
            for side in sides:
                self.serve_manifest(a, side)
                self.fresh_local_app_data()
                result = self.launcher_run(f"{side} first installation", a)
                self.results[side] = result
                print(f"  first install ({side:7}) " + describe(result), flush=True)
                for line in result["launcher_lines"]:
                    print("    launcher: " + line)
                shutil.rmtree(self.local_app_data, ignore_errors=True)
            self.results["curl"] = self.curl_run(a)
            print("  curl, the same bytes  " + describe(self.results["curl"]), flush=True)
        finally:
            self.stop_wine()
            self.stop_server()
        self.report_first_install(a)

    def curl_run(self, release):
        """curl fetching what the content path fetched (index and pack), or the archive when the
        content path could not be measured, over one connection, into a fresh folder."""
        folder = self.runs / "curl"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        if self.content_supported:
            names = [f"content/{release.release_id}.cidx", f"content/{release.release_id}.pack"]
        else:
            names = [f"releases/{release.release_id}.zip"]
        command = ["curl", "-sS", "--fail"]
        for name in names:
            command += ["-o", str(folder / Path(name).name), f"{self.base_url}/{name}"]
        log_offset = self.request_log.stat().st_size if self.request_log.exists() else 0
        ib.settle_writeback()
        sampler = ib.Sampler(folder, folder / "none", 1)
        sampler.start()
        begin = ib.boot_clock()
        ib.run_checked(command)
        end = ib.boot_clock()
        sampler.stop.set()
        sampler.join()
        # The last writes may fall after the sampler's last look.
        sampler.peak_disk = max(sampler.peak_disk, ib.disk_bytes(folder))
        shutil.rmtree(folder)
        return {"client": end - begin, "total": end - begin, "disk": sampler.peak_disk,
                "added_disk": sampler.peak_disk, "fetched": self.fetched_since(log_offset)}

    # --- the report ---

    def server_description(self):
        return ("the development server throttled to 12.5 MB/s" if self.args.throttle
                else "the development server, unthrottled on loopback")

    def print_table(self, rows):
        print(f"  {'':16} {'to client start':>16} {'peak RSS':>10} {'peak added disk':>16} {'fetched':>14}"
              f"  of which index / packs / archive / other")
        for label, result in rows:
            fetched = result["fetched"]
            rss = f"{result['rss'] / MIB:.1f} MiB" if result.get("rss") else "-"
            print(f"  {label:16} {result['client']:>14.2f} s {rss:>10} {result['added_disk'] / MIB:>12.1f} MiB "
                  f"{fetched['total']:>14}  {fetched['index']} / {fetched['packs']} / {fetched['archive']} / "
                  f"{fetched['other']}")
            if fetched["pack_requests"]:
                print(f"  {'':16} {fetched['pack_requests']} requests to the packs ({fetched['pack_ranges']} "
                      f"with a Range) over {fetched['pack_connections']} connection(s)")

    def report_update(self, a, b):
        print(f"\nupdate of a {self.args.size_mib} MiB client in {self.args.files} files ({a.size()} bytes), "
              f"{self.server_description()}:")
        print(f"  changed: {len(self.changed_paths) - 1} package files and demo-release.txt, "
              f"{self.changed_bytes} bytes of new content ({self.changed_bytes / b.size() * 100:.2f} % of B), "
              f"the changed files' new size {self.changed_new_size} bytes")
        print(f"  release B: archive {b.archive_size} bytes" +
              (f", index {b.index_size} bytes, pack {b.pack_size} bytes" if self.content_supported else ""))
        self.print_table([(f"{side} path", self.results[side]) for side in ("archive", "content")
                          if side in self.results])
        archive = self.results["archive"]
        content = self.results.get("content")
        print("\n  goals:")
        if content is None:
            print("  NOT MEASURED  the content path (the release tool has no --content-store)")
            return
        index = b.index_size or 0
        limit = 1.25 * self.changed_bytes + index
        goal(content["fetched"]["total"] <= limit,
             f"bytes fetched {content['fetched']['total']} <= 1.25 x changed {self.changed_bytes} + index {index}"
             f" = {limit:.0f} ({content['fetched']['total'] / max(1, self.changed_bytes):.2f} x the changed bytes)")
        goal(content["client"] <= 0.25 * archive["client"],
             f"time to client start {content['client']:.2f} s <= 0.25 x the archive path's {archive['client']:.2f} s"
             f" ({content['client'] / archive['client']:.2f} x)")
        goal(content["added_disk"] <= 1.2 * self.changed_new_size,
             f"peak added disk {content['added_disk']} <= 1.2 x the changed files' new size "
             f"{self.changed_new_size} ({content['added_disk'] / self.changed_new_size:.2f} x)")
        goal(content["rss"] <= archive["rss"] + 4 * MIB,
             f"peak RSS {content['rss'] / MIB:.1f} MiB <= the archive path's {archive['rss'] / MIB:.1f} MiB + 4 MiB")

    def report_first_install(self, a):
        print(f"\nfirst installation of a {self.args.size_mib} MiB client in {self.args.files} files "
              f"({a.size()} bytes), {self.server_description()}:")
        rows = [(f"{side} path", self.results[side]) for side in ("content", "archive") if side in self.results]
        rows.append(("curl", self.results["curl"]))
        self.print_table(rows)
        content = self.results.get("content")
        archive = self.results["archive"]
        curl = self.results["curl"]
        print("\n  goals:")
        if content is None:
            print("  NOT MEASURED  the content path (the release tool has no --content-store)")
            return
        release = a.size()
        goal(content["disk"] <= 1.1 * release,
             f"peak disk {content['disk']} <= 1.1 x the release {release} ({content['disk'] / release:.2f} x)")
        goal(content["client"] <= 1.2 * curl["client"],
             f"time to client start {content['client']:.2f} s <= 1.2 x curl's {curl['client']:.2f} s"
             f" ({content['client'] / curl['client']:.2f} x)")
        goal(content["rss"] <= archive["rss"] + 4 * MIB,
             f"peak RSS {content['rss'] / MIB:.1f} MiB <= the archive path's {archive['rss'] / MIB:.1f} MiB + 4 MiB")

    def run(self):
        self.check_inputs()
        self.work.mkdir(parents=True, exist_ok=True)
        if not self.content_supported:
            print("delta_bench: the release tool has no --content-store: only the archive path is measured")
        self.prepare_launcher()
        try:
            if self.args.first_install:
                self.run_first_install()
            else:
                self.run_update()
        finally:
            if not self.args.keep:
                for folder in (self.server_root.parent, self.runs, self.work / "launcher"):
                    shutil.rmtree(folder, ignore_errors=True)
                for manifest in self.work.glob("manifest-*.json"):
                    manifest.unlink()


def goal(passed, text):
    print(f"  {'PASS' if passed else 'FAIL'}  {text}")


def describe(result):
    fetched = result["fetched"]
    parts = [f"client {result['client']:.2f} s"]
    if result.get("rss"):
        parts.append(f"rss {result['rss'] / MIB:.1f} MiB")
    parts.append(f"added disk {result['added_disk'] / MIB:.0f} MiB")
    parts.append(f"fetched {fetched['total']} bytes")
    return ", ".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size-mib", type=int, help="the client's size (default 2048; 1024 with --first-install)")
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--throttle", action="store_true", help="the server at 12.5 MB/s for all answers together")
    parser.add_argument("--first-install", action="store_true", help="a first installation instead of an update")
    parser.add_argument("--base-install", choices=("content", "archive"), default="content",
                        help="how the launcher installs release A before the updates (default: content)")
    parser.add_argument("--launcher", help="the launcher to measure (default: the build's)")
    parser.add_argument("--win64", default=str(ib.REPO / "build" / "win64"),
                        help="the Windows build tree the demo client, env_exec and the launcher come from")
    parser.add_argument("--work", default=str(ib.REPO / "build" / "bench" / "delta"))
    parser.add_argument("--keep", action="store_true", help="keep the releases and the run folders")
    args = parser.parse_args()
    if args.size_mib is None:
        args.size_mib = 1024 if args.first_install else 2048
    if args.size_mib < 1 or args.files < 1:
        parser.error("--size-mib and --files must be at least 1")
    if not args.first_install and args.files < CHANGED_FILES:
        parser.error(f"--files must be at least {CHANGED_FILES} for an update")
    DeltaBench(args).run()


if __name__ == "__main__":
    main()
