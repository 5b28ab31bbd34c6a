#!/usr/bin/env python3
"""Measures the repair of one damaged stretch of a large package file: what it fetches and what it
rewrites, against the development update server.

    bench/repair_bench.sh [--size-mib N] [--library] [--launcher EXE] [--work DIR] [--keep]

A client of one package file of N MiB (default 512) of incompressible data beside the demo client
is published with its content store (vev-release-tool release --content-store) and installed
through its content path into a fresh LOCALAPPDATA. The client then writes a file of its own into
the app folder (user.cfg), and 64 KiB in the middle of the package are overwritten with other
bytes at an odd offset, the file's size kept and its last-write time moved on, as a disk error or
a scanner that wrote the file would leave it. Then the damage is repaired:

  launcher   (default) the installed launcher is started again under Wine: its check of the
             installed files at the start finds the package changed, hashes it and repairs it
             before it starts the client;
  --library  the repair as library calls in a native program (bench/repair_library_bench.cpp), for
             a build whose launcher does not check its files at the start yet: it finds the damaged
             file as a start would (size and time against the files record, then the SHA-256) and
             calls repairInstalledFiles.

It reports the bytes fetched (the body bytes of the server's request log, by index, packs, archive
and the rest), the time the repair took, and whether anything but the package was written: every
other file of the release and the client's own file must keep its inode, size and last-write time.
Then the goals with PASS or FAIL: bytes fetched <= 512 KiB; nothing else rewritten. The package
and every other file must end with the size and SHA-256 of the release.

It reuses delta_bench's machinery (publishing, the server, the Wine session, the launcher's runs).
Run it in a private network namespace when other programs may use port 47613. The work folder
(default build/bench/repair) needs about 4 N of free disk. Needs a built tree (make build),
python3 and Wine.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import delta_bench as db  # noqa: E402
import install_bench as ib  # noqa: E402

KIB = 1024
DAMAGED_BYTES = 64 * KIB
FETCH_GOAL_BYTES = 512 * KIB
PACKAGE = "packaged_assets/data-0.pak"
CLIENT_FILE = "user.cfg"


class RepairBench(db.DeltaBench):
    def __init__(self, args):
        # What delta_bench's machinery asks of its own options.
        args.files = 1
        args.throttle = False
        args.first_install = False
        args.base_install = "content"
        super().__init__(args)
        self.helper = self.native / "bench" / "repair_library_bench"

    def check_inputs(self):
        super().check_inputs()
        if not self.content_supported:
            db.fail("the release tool has no --content-store: there is no content path to repair from")
        if self.args.library and not self.helper.exists():
            db.fail(f"missing {self.helper} (make build)")

    def content_log_lines(self, release):
        elog = self.app() / "logs" / "rar-izovezur.elog"
        if not elog.exists():
            return []
        read = subprocess.run([self.log_reader, self.log_key, elog], capture_output=True, text=True,
                              errors="replace")
        needles = (f"content update of release {release.release_id}", "] repairing ", "] repaired ",
                   "content repair of release", "installed file")
        return [line.strip() for line in read.stdout.splitlines() if any(n in line for n in needles)]

    def helper_run(self, command, manifest):
        """The native program: its output, and the time it took from the outside."""
        started = time.monotonic()
        completed = subprocess.run([self.helper, command, self.local_app_data, manifest], capture_output=True,
                                   text=True)
        seconds = time.monotonic() - started
        for line in completed.stdout.splitlines():
            print("    library: " + line)
        if completed.returncode != 0:
            db.fail(f"repair_library_bench {command} failed: {completed.stderr.strip()}")
        return seconds

    def install(self, release):
        if self.args.library:
            self.helper_run("install", release.manifests["content"])
            return
        result = self.launcher_run("installation", release)
        print("  install    " + db.describe(result), flush=True)

    def repair(self, release):
        if not self.args.library:
            try:
                result = self.launcher_run("repairing start", release)
            except SystemExit as failed:
                db.fail(str(failed.code).removeprefix("delta_bench: ") + "; a launcher whose start does not check "
                        "the installed files repairs nothing (--library measures the repair alone)")
            for line in result["launcher_lines"]:
                print("    launcher: " + line)
            return {"seconds": result["client"], "what": "launcher start to client start",
                    "fetched": result["fetched"]}
        log_offset = self.request_log.stat().st_size if self.request_log.exists() else 0
        seconds = self.helper_run("repair", release.manifests["content"])
        fetched = self.fetched_since(log_offset)
        differences = self.installed_differences(release)
        if differences:
            db.fail("after the repair: " + "; ".join(differences))
        return {"seconds": seconds, "what": "the repair call", "fetched": fetched}

    def states(self, release):
        """Inode, size and last-write time of every file of the release and of the client's own."""
        states = {}
        for relative in sorted(release.files) + [CLIENT_FILE]:
            status = (self.app() / relative).stat()
            states[relative] = (status.st_ino, status.st_size, status.st_mtime_ns)
        return states

    def damage(self):
        package = self.app() / PACKAGE
        size = package.stat().st_size
        offset = min(size // 2 + 4099, max(0, size - DAMAGED_BYTES))
        with open(package, "r+b") as out:
            out.seek(offset)
            out.write(os.urandom(min(DAMAGED_BYTES, size)))
        # Written, as a program that writes the file leaves it: a later time.
        later = time.time() + 60
        os.utime(package, (later, later))
        return offset

    def run(self):
        self.check_inputs()
        self.work.mkdir(parents=True, exist_ok=True)
        self.prepare_launcher()
        mode = "library calls" if self.args.library else "the launcher under Wine"
        try:
            release = db.Release(f"repair-{self.stamp}", self.work / f"client-repair-{self.stamp}")
            print(f"repair_bench: building a release of one {self.args.size_mib} MiB package", flush=True)
            self.client_base(release, 1)
            self.publish(release, time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 60)))
            shutil.rmtree(release.folder)
            self.start_server(throttled=False)
            if not self.args.library:
                self.start_wine()
            try:
                self.serve_manifest(release, "content")
                self.fresh_local_app_data()
                self.install(release)
                (self.app() / CLIENT_FILE).write_text("volume=3\n")
                before = self.states(release)
                offset = self.damage()
                print(f"  damaged {DAMAGED_BYTES} bytes of {PACKAGE} at offset {offset}", flush=True)
                result = self.repair(release)
                after = self.states(release)
            finally:
                if not self.args.library:
                    self.stop_wine()
                self.stop_server()
            self.report(release, mode, before, after, result)
        finally:
            if not self.args.keep:
                for folder in (self.server_root.parent, self.runs, self.work / "launcher"):
                    shutil.rmtree(folder, ignore_errors=True)
                for manifest in self.work.glob("manifest-*.json"):
                    manifest.unlink()

    def report(self, release, mode, before, after, result):
        fetched = result["fetched"]
        print(f"\nrepair of {DAMAGED_BYTES // KIB} KiB damaged in a {self.args.size_mib} MiB package, by {mode}, "
              f"{self.server_description()}:")
        print(f"  release: archive {release.archive_size} bytes, index {release.index_size} bytes, "
              f"pack {release.pack_size} bytes")
        print(f"  fetched {fetched['total']} bytes: index {fetched['index']}, packs {fetched['packs']} in "
              f"{fetched['pack_requests']} request(s), archive {fetched['archive']}, other {fetched['other']}")
        print(f"  {result['what']}: {result['seconds']:.2f} s")
        rewritten = [path for path in sorted(before) if path != PACKAGE and before[path] != after[path]]
        replaced = before[PACKAGE][0] != after[PACKAGE][0] or before[PACKAGE][2] != after[PACKAGE][2]
        print("\n  goals:")
        db.goal(fetched["total"] <= FETCH_GOAL_BYTES,
                f"bytes fetched {fetched['total']} <= {FETCH_GOAL_BYTES} (the packs alone {fetched['packs']}, "
                f"the index {fetched['index']})")
        db.goal(not rewritten and replaced,
                "nothing rewritten but the package" + (f" (rewritten: {', '.join(rewritten)})" if rewritten else "")
                + ("" if replaced else " (the package itself was not put back)"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size-mib", type=int, default=512, help="the package's size (default 512)")
    parser.add_argument("--library", action="store_true",
                        help="repair by library calls in a native program instead of the launcher under Wine")
    parser.add_argument("--launcher", help="the launcher to measure (default: the build's)")
    parser.add_argument("--win64", default=str(ib.REPO / "build" / "win64"),
                        help="the Windows build tree the demo client, env_exec and the launcher come from")
    parser.add_argument("--work", default=str(ib.REPO / "build" / "bench" / "repair"))
    parser.add_argument("--keep", action="store_true", help="keep the release and the run folders")
    args = parser.parse_args()
    if args.size_mib < 1:
        parser.error("--size-mib must be at least 1")
    RepairBench(args).run()


if __name__ == "__main__":
    main()
