#!/usr/bin/env python3
"""recipientd on a Patroni cluster under failure: writers keep merging while
nodes are killed, stopped and frozen, and every acknowledged write must
survive with its version.

    failover_test.py RECIPIENTD CLUSTER_SH [--report FILE]

Brings up deploy/cluster (one etcd, three PostgreSQL nodes, two recipientd
instances: the first reads from the primary, the second from standbys) in a
fresh folder under /tmp, and tears it down at the end, failed or not. Then,
with 8 writers spread over the two instances (each writer merging its own
recipient, reading it back with ?min_version after each write):

  1. kill -9 of the primary's PostgreSQL and Patroni: a standby is promoted
     and writes succeed again within WRITE_GAP_LIMIT (the goal, WRITE_GAP_GOAL,
     is reported against); the old primary,
     started again, rejoins as a standby (pg_rewind) and the cluster is whole;
  2. a standby stopped, then the other: writes go on (with no standby left
     the primary stops waiting for one: synchronous_mode_strict is off);
     both started again, the cluster is whole;
  3. kill -STOP of the primary: the same as 1; the frozen node, let go,
     rejoins as a standby.

A change-feed consumer follows GET /v1/changes through either instance and
must see every acknowledged write exactly once (a write whose outcome was
unknown may show up too: it committed). Throughout, a prober writes a row to every node every 200 ms: a node
"accepts writes" when such a commit comes back. At the end every write that
got a 2xx is on the final primary with its version and content, every probe
row that was acknowledged is there too, and the acknowledgements never
interleave between nodes (no two nodes accepted writes at once). Times are
printed, and written to --report as JSON.
"""
import argparse
import http.client
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

WRITERS = 8
# The goal for a failover (ttl 10 s + loop_wait 1 s + a reconnect), which
# the report compares against, and the bound the test holds it to: a loaded
# 2-core machine runs Patroni's loop and the promotion more slowly.
WRITE_GAP_GOAL = 15.0
WRITE_GAP_LIMIT = 20.0
# Each wait of the scenario is bounded; the whole test is too.
WHOLE_LIMIT = 90.0
PROBE_PERIOD = 0.2


class Cluster:
    """deploy/cluster/cluster.sh on one folder."""

    def __init__(self, script: str, folder: str) -> None:
        self.script = script
        self.folder = folder
        self.env: dict[str, str] = {}

    def run(self, *args: str, timeout: float = 120) -> str:
        done = subprocess.run([self.script, args[0], self.folder, *args[1:]],
                              capture_output=True, text=True, timeout=timeout, check=False)
        if done.returncode != 0:
            raise RuntimeError(f"cluster.sh {args[0]} failed: {done.stderr.strip()}")
        return done.stdout

    def up(self, recipientd: str) -> None:
        self.run("up", "--recipientd", recipientd, "--instances", "2", "--threads", "2",
                 "--pool-size", "4", "--read-from", "primary,standby", timeout=240)
        with open(os.path.join(self.folder, "cluster.env"), encoding="utf-8") as file:
            for line in file:
                if "=" in line and not line.startswith("#"):
                    name, value = line.strip().split("=", 1)
                    self.env[name] = value.strip('"')

    def primary(self) -> str:
        try:
            return self.run("primary", timeout=10).strip()
        except (RuntimeError, subprocess.TimeoutExpired):
            return ""

    def whole(self) -> bool:
        try:
            self.run("whole", timeout=10)
            return True
        except (RuntimeError, subprocess.TimeoutExpired):
            return False

    def roles(self) -> dict[str, str]:
        out = self.run("status", timeout=10)
        roles = {}
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[0].startswith("node"):
                roles[parts[0]] = f"{parts[1]}/{parts[2]}"
        return roles

    def pg_port(self, node: str) -> str:
        return self.env[f"PG_PORT_{node}"]

    def sql(self, node: str, statement: str, timeout: float) -> str:
        """One statement as the superuser over TCP; its output, unaligned."""
        env = dict(os.environ, PGPASSFILE=os.path.join(self.folder, "secrets", "superuser.pgpass"),
                   PGCONNECT_TIMEOUT="2")
        done = subprocess.run(
            ["/usr/lib/postgresql/15/bin/psql", "-X", "-w", "-q", "-At", "-v", "ON_ERROR_STOP=1",
             "-h", "127.0.0.1", "-p", self.pg_port(node), "-U", "postgres", "-d", "postgres",
             "-c", statement],
            capture_output=True, text=True, timeout=timeout, env=env, check=False)
        if done.returncode != 0:
            raise RuntimeError(done.stderr.strip())
        return done.stdout.strip()


def wait_for(what: str, limit: float, check) -> float:
    """Seconds until `check()` held; fails past `limit`."""
    started = time.monotonic()
    while not check():
        if time.monotonic() - started > limit:
            raise AssertionError(f"gave up after {limit:.0f} s waiting for {what}")
        time.sleep(0.2)
    return time.monotonic() - started


class Writers:
    """8 writers, each merging its own recipient through one instance in turn
    and reading it back there with ?min_version."""

    def __init__(self, urls: list[str]) -> None:
        self.urls = urls
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.acked: list[dict] = []  # every 2xx merge
        self.unavailable = 0  # 503s, each with Retry-After
        self.stale_reads = 0  # a read that missed the writer's last version
        self.errors: list[str] = []
        self.threads = [threading.Thread(target=self.write, args=(n,), daemon=True)
                        for n in range(WRITERS)]

    def start(self) -> None:
        for thread in self.threads:
            thread.start()

    def finish(self) -> None:
        self.stop.set()
        for thread in self.threads:
            thread.join(timeout=30)

    def request(self, url: str, method: str, path: str, body: str | None = None):
        host, port = url.removeprefix("http://").split(":")
        connection = http.client.HTTPConnection(host, int(port), timeout=20)
        try:
            headers = {"Content-Type": "application/json"} if body is not None else {}
            connection.request(method, path, body=body, headers=headers)
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read().decode()
        finally:
            connection.close()

    def note_error(self, message: str) -> None:
        with self.lock:
            if len(self.errors) < 50:
                self.errors.append(message)

    def write(self, number: int) -> None:
        url = self.urls[number % len(self.urls)]
        login = f"writer-{number}"
        attempt = 0
        while not self.stop.is_set():
            attempt += 1
            marker = f"w{number}-a{attempt}"
            body = json.dumps({
                "github": {"github_id": f"gh-{number}", "github_login": login,
                           "discord_username": marker, "profile_text_1": "1"},
                "shopify_customer": {"shopify_customer_id": f"shop-{number}"},
                "shopify_shipment": {"order_id": f"o{number}"}})
            sent = time.time()
            try:
                status, headers, text = self.request(url, "POST", "/v1/merges", body)
            except OSError as error:
                self.note_error(f"{login}: merge: {error}")
                time.sleep(0.2)
                continue
            if status == 503:
                with self.lock:
                    self.unavailable += 1
                if "Retry-After" not in headers:
                    self.note_error(f"{login}: a 503 without Retry-After")
                time.sleep(0.2)
                continue
            if status != 200:
                self.note_error(f"{login}: merge answered {status}: {text[:200]}")
                time.sleep(0.2)
                continue
            version = json.loads(text)["version"]
            with self.lock:
                self.acked.append({"login": login, "version": version, "marker": marker,
                                   "sent": sent, "acked": time.time()})
            self.read_back(url, login, version)

    def read_back(self, url: str, login: str, version: int) -> None:
        for _ in range(20):
            if self.stop.is_set():
                return
            try:
                status, headers, _ = self.request(
                    url, "GET", f"/v1/recipients/{login}?min_version={version}")
            except OSError:
                time.sleep(0.2)
                continue
            if status == 503:
                time.sleep(0.2)
                continue
            if status != 200 or int(headers.get("ETag", '"0"').strip('"')) < version:
                with self.lock:
                    self.stale_reads += 1
                self.note_error(f"{login}: read after writing version {version}: {status} "
                                f"{headers.get('ETag')}")
            return

    def acked_since(self, moment: float) -> list[dict]:
        with self.lock:
            return [write for write in self.acked if write["sent"] >= moment]

    def first_ack_sent_after(self, moment: float) -> float | None:
        after = self.acked_since(moment)
        return min(write["acked"] for write in after) - moment if after else None


class Consumer:
    """One change-feed consumer: pages of GET /v1/changes, each read on from
    the last `next`, through whichever instance answers."""

    def __init__(self, writers: Writers) -> None:
        self.writers = writers
        self.stop = threading.Event()
        self.after: str | None = None
        self.seen: dict[tuple[str, int], int] = {}  # (login, version) of merges: times seen
        self.positions: set[str] = set()
        self.repeated_positions = 0
        self.errors: list[str] = []
        self.thread = threading.Thread(target=self.consume, daemon=True)

    def start(self) -> None:
        self.thread.start()

    def page(self, url: str, wait: float) -> list[dict] | None:
        query = f"limit=1000&wait={wait}" + (f"&after={self.after}" if self.after else "")
        try:
            status, _, text = self.writers.request(url, "GET", f"/v1/changes?{query}")
        except OSError:
            return None
        if status == 503:
            return None
        if status != 200:
            if len(self.errors) < 20:
                self.errors.append(f"feed answered {status}: {text[:200]}")
            return None
        body = json.loads(text)
        for entry in body["entries"]:
            if entry["position"] in self.positions:
                self.repeated_positions += 1
            self.positions.add(entry["position"])
            if entry.get("kind") == "merge" and entry.get("login", "").startswith("writer-"):
                key = (entry["login"], entry["version"])
                self.seen[key] = self.seen.get(key, 0) + 1
        self.after = body.get("next", self.after)
        return body["entries"]

    def consume(self) -> None:
        turn = 0
        while not self.stop.is_set():
            url = self.writers.urls[turn % len(self.writers.urls)]
            if self.page(url, 1) is None:
                turn += 1  # the other instance, after a pause
                time.sleep(0.2)

    def drain(self) -> None:
        """Stops following and reads to the end of the feed."""
        self.stop.set()
        self.thread.join(timeout=30)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            entries = self.page(self.writers.urls[0], 0.5)
            if entries == []:
                return
            if entries is None:
                time.sleep(0.2)
        self.errors.append("the feed was not read to its end within 60 s")


class Prober:
    """A commit on every node every PROBE_PERIOD; what came back, by node."""

    def __init__(self, cluster: Cluster) -> None:
        self.cluster = cluster
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.acks: list[tuple[float, str, int]] = []  # (time, node, id)
        self.threads = [threading.Thread(target=self.probe, args=(node,), daemon=True)
                        for node in ("node1", "node2", "node3")]

    def start(self) -> None:
        primary = self.cluster.primary()
        self.cluster.sql(primary, "CREATE TABLE probe (id bigserial PRIMARY KEY, node text, "
                         "at timestamptz DEFAULT clock_timestamp())", timeout=10)
        for thread in self.threads:
            thread.start()

    def finish(self) -> None:
        self.stop.set()
        for thread in self.threads:
            thread.join(timeout=10)

    def probe(self, node: str) -> None:
        while not self.stop.is_set():
            began = time.monotonic()
            try:
                # No statement timeout: a commit waiting for a synchronous
                # standby waits until the client gives up (not acknowledged).
                out = self.cluster.sql(node, "SET statement_timeout = 0; INSERT INTO probe "
                                       f"(node) VALUES ('{node}') RETURNING id", timeout=1.5)
                with self.lock:
                    self.acks.append((time.time(), node, int(out.splitlines()[-1])))
            except (RuntimeError, subprocess.TimeoutExpired, ValueError, IndexError):
                pass
            time.sleep(max(0.0, PROBE_PERIOD - (time.monotonic() - began)))

    def runs(self) -> list[tuple[str, int]]:
        """The acknowledgements in time order, as runs of one node: (node, count)."""
        with self.lock:
            acks = sorted(self.acks)
        runs: list[tuple[str, int]] = []
        for _, node, _ in acks:
            if runs and runs[-1][0] == node:
                runs[-1] = (node, runs[-1][1] + 1)
            else:
                runs.append((node, 1))
        return runs


def fail_over(cluster: Cluster, writers: Writers, how: str, report: dict) -> None:
    """kill -9 ('kill9') or kill -STOP ('freeze') of the primary; the node
    rejoins; the cluster is whole again."""
    old = cluster.primary()
    assert old, "no primary before the failure"
    cluster.run(how, old)
    moment = time.time()  # the node is gone: what is acknowledged now went elsewhere
    promoted = wait_for("a standby to be promoted", 40,
                        lambda: cluster.primary() not in ("", old))
    new = cluster.primary()
    wait_for("a write to succeed on the new primary", WRITE_GAP_LIMIT + 20,
             lambda: writers.first_ack_sent_after(moment) is not None)
    first_ok = writers.first_ack_sent_after(moment)
    print(f"{how} {old}: {new} promoted after {promoted:.1f} s; writes succeed again after "
          f"{first_ok:.1f} s (goal {WRITE_GAP_GOAL:.0f} s)")
    if how == "freeze":
        time.sleep(2)  # the hung node comes back while the new primary serves
        cluster.run("thaw", old)
    else:
        cluster.run("start-node", old)
    rejoined = wait_for("the old primary to rejoin as a standby", WHOLE_LIMIT, cluster.whole)
    roles = cluster.roles()
    assert roles.get(old, "").split("/")[0] in ("replica", "sync_standby"), roles
    print(f"{how} {old}: rejoined as {roles[old]}, cluster whole {rejoined:.1f} s later")
    report[how] = {"old_primary": old, "new_primary": new, "promoted_s": round(promoted, 1),
                   "writes_again_s": round(first_ok, 1), "whole_after_s": round(rejoined, 1),
                   "within_goal": first_ok <= WRITE_GAP_GOAL}
    assert first_ok <= WRITE_GAP_LIMIT, f"writes came back after {first_ok:.1f} s"


def stop_standbys(cluster: Cluster, writers: Writers, report: dict) -> None:
    primary = cluster.primary()
    standbys = [node for node in ("node1", "node2", "node3") if node != primary]
    figures = {}
    for count, node in enumerate(standbys, start=1):
        cluster.run("stop-node", node)
        moment = time.time()
        wait_for(f"a write after stopping {node}", WRITE_GAP_LIMIT,
                 lambda moment=moment: writers.first_ack_sent_after(moment) is not None)
        first_ok = writers.first_ack_sent_after(moment)
        print(f"standby {node} stopped ({count} of 2): writes go on ({first_ok:.1f} s to the "
              f"next write sent after it)")
        figures[f"{count}_stopped_next_write_s"] = round(first_ok, 1)
        time.sleep(2)
    assert cluster.primary() == primary, "the primary changed when standbys stopped"
    for node in standbys:
        cluster.run("start-node", node)
    figures["whole_after_s"] = round(
        wait_for("the standbys to rejoin", WHOLE_LIMIT, cluster.whole), 1)
    report["standbys_stopped"] = figures


def verify(cluster: Cluster, writers: Writers, prober: Prober, consumer: Consumer,
           report: dict) -> list[str]:
    failures = list(writers.errors) + consumer.errors
    acked = {(write["login"], write["version"]) for write in writers.acked}
    unseen = [key for key in acked if consumer.seen.get(key, 0) == 0]
    twice = [key for key, count in consumer.seen.items() if count > 1]
    if unseen:
        failures.append(f"{len(unseen)} acknowledged writes never reached the feed consumer "
                        f"(e.g. {unseen[:3]})")
    if twice or consumer.repeated_positions:
        failures.append(f"the feed consumer saw {len(twice)} writes and "
                        f"{consumer.repeated_positions} positions more than once")
    report["feed"] = {"entries_seen": len(consumer.positions), "acknowledged_unseen": len(unseen),
                      "seen_twice": len(twice),
                      "unacknowledged_seen": len(set(consumer.seen) - acked)}
    primary = cluster.primary()
    url = writers.urls[0]
    missing = 0
    for write in writers.acked:
        status, _, text = writers.request(
            url, "GET", f"/v1/recipients/{write['login']}/versions/{write['version']}")
        if status != 200 or write["marker"] not in text:
            missing += 1
            if missing <= 10:
                failures.append(f"acknowledged write {write} not on the primary: {status}")
    stored = set(cluster.sql(primary, "SELECT node || ':' || id FROM probe", timeout=20).split())
    lost_probes = [f"{node}:{ident}" for _, node, ident in prober.acks
                   if f"{node}:{ident}" not in stored]
    if lost_probes:
        failures.append(f"{len(lost_probes)} acknowledged probe writes are not on the primary "
                        f"(e.g. {lost_probes[:3]}): two nodes accepted writes")
    runs = prober.runs()
    # One run per primary: the first, one after each of the two failovers.
    if len(runs) > 3:
        failures.append(f"acknowledged probe writes interleave between nodes: {runs}")
    report.update({"acknowledged_writes": len(writers.acked), "missing_writes": missing,
                   "answers_503": writers.unavailable, "stale_reads": writers.stale_reads,
                   "probe_runs": runs, "lost_probes": len(lost_probes)})
    print(f"{len(writers.acked)} acknowledged writes, {missing} missing; "
          f"{writers.unavailable} answers 503 (each with Retry-After); probe runs {runs}")
    return failures


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("recipientd")
    parser.add_argument("cluster_sh")
    parser.add_argument("--report")
    arguments = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="service-cluster-")
    os.rmdir(folder)  # cluster.sh creates it
    cluster = Cluster(arguments.cluster_sh, folder)
    report: dict = {}
    started = time.monotonic()
    try:
        cluster.up(arguments.recipientd)
        report["up_s"] = round(time.monotonic() - started, 1)
        print(f"cluster up in {report['up_s']} s: {cluster.roles()}")
        writers = Writers([cluster.env["RECIPIENTD_URL_1"], cluster.env["RECIPIENTD_URL_2"]])
        prober = Prober(cluster)
        consumer = Consumer(writers)
        prober.start()
        writers.start()
        consumer.start()
        try:
            time.sleep(3)
            fail_over(cluster, writers, "kill9", report)
            stop_standbys(cluster, writers, report)
            fail_over(cluster, writers, "freeze", report)
            time.sleep(2)
        finally:
            writers.finish()
            prober.finish()
            consumer.drain()
        failures = verify(cluster, writers, prober, consumer, report)
    except (AssertionError, RuntimeError, subprocess.TimeoutExpired) as error:
        failures = [str(error)]
    finally:
        try:
            cluster.run("down", timeout=120)
        except (RuntimeError, subprocess.TimeoutExpired) as error:
            print(f"cluster.sh down: {error}", file=sys.stderr)
    report["total_s"] = round(time.monotonic() - started, 1)
    report["failures"] = failures
    if arguments.report:
        with open(arguments.report, "w", encoding="utf-8") as file:
            json.dump(report, file, indent=2)
    print(json.dumps(report, indent=2))
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
