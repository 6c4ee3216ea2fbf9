"""Status and control routes, the tunnel seen through them, and the shortcut download."""
import json
import os
import plistlib
import re
import shutil
import subprocess
import time
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from vyrel_harness import LiveEventPeer, VyrelTestCase, curl, curl_json, server_thread_of, trace_program, wait_until

FAKE_CLOUDFLARED = Path(__file__).resolve().parents[1] / "fixtures" / "fake_cloudflared"
FAKE_URL = "https://some-words-here.trycloudflare.com"
INFO_KEYS = ["device_name", "primary_ip", "all_ips", "port", "local_url", "upload_url", "tunnel_url",
             "tunnel_running", "tunnel_status", "save_dir", "total_files", "tunnel_state"]


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone for our purposes.
    try:
        return Path(f"/proc/{pid}/stat").read_text().split(") ")[1][0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


class StatusTestCase(VyrelTestCase):
    def put_fake_cloudflared(self, mode="url"):
        bin_dir = self.install.bin_dir / "bin"
        bin_dir.mkdir(exist_ok=True)
        fake = bin_dir / "cloudflared"
        shutil.copy2(FAKE_CLOUDFLARED, fake)
        (bin_dir / "cloudflared.mode").write_text(mode)
        return fake

    def runs(self, fake):
        runs = Path(str(fake) + ".runs")
        return [json.loads(line) for line in runs.read_text().splitlines()] if runs.exists() else []

    def info(self, port):
        status, body = curl_json(f"http://127.0.0.1:{port}/api/info")
        self.assertEqual(status, 200)
        return body

    def wait_for_info(self, port, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            info = self.info(port)
            if predicate(info):
                return info
            self.assertLess(time.monotonic(), deadline, f"no such state; last {info}")
            time.sleep(0.1)


class Info(StatusTestCase):
    def test_before_any_tunnel(self):
        running, port = self.start_serving(COMPUTERNAME="Ofis-PC")
        info = self.info(port)
        self.assertEqual(list(info), INFO_KEYS)
        self.assertEqual(info["device_name"], "Ofis-PC")
        self.assertEqual(info["port"], port)
        self.assertEqual(info["primary_ip"], info["all_ips"][0])
        self.assertEqual(info["local_url"], f"http://{info['primary_ip']}:{port}")
        self.assertEqual(info["upload_url"], info["local_url"] + "/api/upload")
        self.assertIsNone(info["tunnel_url"])
        self.assertFalse(info["tunnel_running"])
        self.assertEqual(info["tunnel_status"], "Kapalı")
        self.assertEqual(info["tunnel_state"], "off")
        self.assertEqual(info["save_dir"], str(self.install.default_save_dir))
        self.assertEqual(info["total_files"], 0)

    def test_files_lists_the_folder_until_the_first_upload_then_this_run_only(self):
        folder = self.install.default_save_dir
        folder.mkdir(parents=True)
        for name in ("eski1.jpg", "eski2.pdf"):
            (folder / name).write_bytes(b"old")
        running, port = self.start_serving()
        status, body = curl_json(f"http://127.0.0.1:{port}/api/files")
        self.assertEqual(status, 200)
        self.assertEqual(sorted(f["name"] for f in body["files"]), ["eski1.jpg", "eski2.pdf"])
        self.assertTrue(all(f["speed"] == "-" for f in body["files"]))
        self.assertEqual(self.info(port)["total_files"], 0)

        curl(f"http://127.0.0.1:{port}/api/upload?filename=yeni.txt", "--data-binary", "new")
        status, body = curl_json(f"http://127.0.0.1:{port}/api/files")
        self.assertEqual([f["name"] for f in body["files"]], ["yeni.txt"])
        self.assertEqual(self.info(port)["total_files"], 1)

    def test_open_folder_asks_the_desktop_and_replies_with_the_folder(self):
        fake_bin = self.install.root / "fake-bin"
        fake_bin.mkdir()
        opened = self.install.root / "opened.txt"
        (fake_bin / "xdg-open").write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{opened}"\n')
        (fake_bin / "xdg-open").chmod(0o755)
        running, port = self.start_serving(PATH=f"{fake_bin}:{os.environ['PATH']}")
        shutil.rmtree(self.install.default_save_dir)  # deleted while running: made again
        status, body = curl_json("-X", "POST", f"http://127.0.0.1:{port}/api/open-folder")
        self.assertEqual(status, 200)
        self.assertEqual(body, {"status": "ok", "folder": str(self.install.default_save_dir)})
        # The folder is made and opened by the program's folder worker, after the reply.
        wait_until(lambda: opened.exists() and opened.read_text().endswith("\n"), what="the folder handler")
        self.assertEqual(opened.read_text().splitlines(), [str(self.install.default_save_dir)])
        self.assertTrue(self.install.default_save_dir.is_dir())


    def test_a_save_folder_that_cannot_be_made_is_a_server_error_for_the_status_routes(self):
        fake_bin = self.install.root / "fake-bin"
        fake_bin.mkdir()
        (fake_bin / "xdg-open").write_text("#!/bin/sh\nexit 0\n")  # the desktop is not this test's peer
        (fake_bin / "xdg-open").chmod(0o755)
        running, port = self.start_serving(PATH=f"{fake_bin}:{os.environ['PATH']}")
        save_dir = self.install.default_save_dir
        save_dir.rmdir()
        save_dir.write_bytes(b"a file where the folder should be")
        for method, path in (("GET", "/api/info"), ("POST", "/api/open-folder"), ("GET", "/api/files"),
                             ("GET", "/api/folder")):
            with self.subTest(path=path):
                status, _, body = running.request(port, method, path, body=b"" if method == "POST" else None)
                self.assertEqual((status, json.loads(body)), (500, {"detail": "Internal Server Error"}))
                running.wait_for_line(
                    lambda line: line.startswith(f"[Vyrel Server] {method} {path}: cannot create the save folder "))
        self.assertIn(f"[Config] Could not create save folder {save_dir}: Not a directory", running.lines)
        save_dir.unlink()
        self.assertEqual(self.info(port)["save_dir"], str(save_dir))


class FolderFileCount(StatusTestCase):
    def file_count(self, port):
        status, body = curl_json(f"http://127.0.0.1:{port}/api/folder")
        self.assertEqual(status, 200, body)
        self.assertEqual(list(body), ["file_count"])
        return body["file_count"]

    def test_the_count_is_the_folders_own_files_whoever_put_them_there(self):
        folder = self.install.default_save_dir
        (folder / "Tatil" / "iç").mkdir(parents=True)
        for name in ("eski1.jpg", "eski2.pdf", "Tatil/deniz.jpg", "Tatil/iç/kum.jpg", ".DS_Store", ".gizli.txt"):
            (folder / name).write_bytes(b"old")
        (folder / "bağlantı.jpg").symlink_to(folder / "eski1.jpg")
        running, port = self.start_serving()
        # Names with a leading dot too (a phone's files keep theirs); not the folders.
        self.assertEqual(self.file_count(port), 5)
        # The folder's listing, before the first upload, holds the same files.
        status, body = curl_json(f"http://127.0.0.1:{port}/api/files")
        self.assertEqual(sorted(f["name"] for f in body["files"]),
                         [".DS_Store", ".gizli.txt", "bağlantı.jpg", "eski1.jpg", "eski2.pdf"])
        (folder / "kırık.jpg").symlink_to(folder / "yok.jpg")  # a link to nothing is no file
        self.assertEqual(self.file_count(port), 5)

        curl(f"http://127.0.0.1:{port}/api/upload?filename=yeni.txt", "--data-binary", "new")
        curl(f"http://127.0.0.1:{port}/api/upload?filename=eski1.jpg", "--data-binary", "again")  # eski1_1.jpg
        self.assertEqual(self.file_count(port), 7)
        # This run's list is two records; the folder holds more.
        status, body = curl_json(f"http://127.0.0.1:{port}/api/files")
        self.assertEqual(sorted(f["name"] for f in body["files"]), ["eski1_1.jpg", "yeni.txt"])

        # By hand, in the file manager: removed, added, folders, the work area with a file in it.
        (folder / "eski2.pdf").unlink()
        (folder / "elle.png").write_bytes(b"by hand")
        (folder / ".thumbnails").mkdir()
        (folder / ".vyrel-work").mkdir(exist_ok=True)
        (folder / ".vyrel-work" / "yarım.part").write_bytes(b"half")
        (folder / "Yeni klasör").mkdir()
        self.assertEqual(self.file_count(port), 7)
        for name in ("yeni.txt", "eski1_1.jpg", "bağlantı.jpg", "elle.png", ".DS_Store"):
            (folder / name).unlink()
        self.assertEqual(self.file_count(port), 2)

    def test_a_burst_of_requests_each_gets_a_count_no_older_than_itself(self):
        folder = self.install.default_save_dir
        folder.mkdir(parents=True)
        running, port = self.start_serving()
        with ThreadPoolExecutor(8) as pool:
            for round_ in range(1, 4):
                (folder / f"dosya{round_}.bin").write_bytes(b"x")
                # Eight at once: whichever count answers each, it began after that one was asked.
                answers = list(pool.map(lambda _: self.file_count(port), range(8)))
                self.assertEqual(answers, [round_] * 8)


@unittest.skipUnless(shutil.which("strace"), "needs strace")
class ServerThread(StatusTestCase):
    """What the server thread (the one that accepts connections) never does itself."""

    def assert_not_on_server_thread(self, lines, what):
        """`what` (a list of trace lines) was seen, and none of it on the thread that accepts."""
        server_thread = server_thread_of(self, lines())
        done_by = {line.split()[0] for line in what}
        self.assertTrue(done_by, "it was not seen at all")
        self.assertNotIn(server_thread, done_by, "\n".join(what))

    def test_the_server_thread_never_probes_the_route_nor_reads_the_resolver(self):
        running, port = self.start_serving()
        lines = trace_program(self, running, "connect,openat")

        def probes_and_look_ups():
            return [line for line in lines() if '"8.8.8.8"' in line or '"/etc/hosts"' in line]

        def ask():
            self.assertEqual(self.info(port)["port"], port)
            curl(f"http://127.0.0.1:{port}/shortcut/download", "-o", "/dev/null")
            return probes_and_look_ups()

        # The list is at most a second old: asking on for a while makes the program look again.
        wait_until(ask, what="a look-up of the addresses")
        self.assert_not_on_server_thread(lines, probes_and_look_ups())

    def test_the_server_thread_never_reads_the_save_folder_for_the_file_list_or_its_count(self):
        # Before the first upload the list is the folder's newest files, and the count is the whole
        # folder's: a large folder takes a while either way.
        folder = self.install.default_save_dir
        folder.mkdir(parents=True)
        for i in range(200):
            (folder / f"IMG_{i:04d}.JPG").write_bytes(b"old")
        running, port = self.start_serving()
        lines = trace_program(self, running, "openat")
        status, body = curl_json(f"http://127.0.0.1:{port}/api/files")
        self.assertEqual((status, len(body["files"])), (200, 50))
        self.assertEqual(body["files"][0]["name"][:4], "IMG_")
        status, body = curl_json(f"http://127.0.0.1:{port}/api/folder")
        self.assertEqual((status, body), (200, {"file_count": 200}))
        self.assert_not_on_server_thread(
            lines, [line for line in lines() if f'"{folder}"' in line and "O_DIRECTORY" in line])

class TunnelToggle(StatusTestCase):
    def test_two_toggles_each_tell_every_page_once(self):
        fake = self.put_fake_cloudflared()
        running, port = self.start_serving()
        peer = LiveEventPeer(port, count=2)
        self.addCleanup(peer.stop)
        peer.wait_open()

        status, body = curl_json("-X", "POST", f"http://127.0.0.1:{port}/api/tunnel/toggle")
        self.assertEqual((status, body), (200, {"status": "starting", "running": True}))
        for conn in (0, 1):
            event = json.loads(peer.wait_messages(conn, 1)[0])
            self.assertEqual(event, {"event": "tunnel_updated",
                                     "data": {"running": True, "url": None, "status": "Başlatılıyor..."}})
        info = self.wait_for_info(port, lambda i: i["tunnel_url"] is not None)
        self.assertEqual(info["tunnel_url"], FAKE_URL)
        self.assertEqual(info["upload_url"], FAKE_URL + "/api/upload")
        self.assertTrue(info["tunnel_running"])
        self.assertEqual(info["tunnel_status"], f"Aktif: {FAKE_URL}")
        self.assertEqual(info["tunnel_state"], "active")
        self.assertEqual(info["local_url"], f"http://{info['primary_ip']}:{port}")
        running.wait_for_line(lambda line: line == f"[Tunnel] Public HTTPS URL ready: {FAKE_URL}")
        [run] = self.runs(fake)
        self.assertEqual(run["argv"][1:], ["tunnel", "--url", f"http://127.0.0.1:{port}", "--no-autoupdate"])

        # The shortcut carries the public address while the tunnel is up.
        status, body = curl(f"http://127.0.0.1:{port}/shortcut/download")
        self.assertEqual(plistlib.loads(body)["WFWorkflowActions"][1]["WFWorkflowActionParameters"]["WFURL"],
                         FAKE_URL + "/api/upload")

        status, body = curl_json("-X", "POST", f"http://127.0.0.1:{port}/api/tunnel/toggle")
        self.assertEqual((status, body), (200, {"status": "stopped", "running": False}))
        for conn in (0, 1):
            messages = peer.wait_messages(conn, 2)
            self.assertEqual(len(messages), 2)
            self.assertEqual(json.loads(messages[1]), {"event": "tunnel_updated",
                                                       "data": {"running": False, "url": None, "status": "Kapalı"}})
        info = self.info(port)
        self.assertEqual((info["tunnel_url"], info["tunnel_running"], info["tunnel_status"]), (None, False, "Kapalı"))
        self.assertEqual(info["tunnel_state"], "off")
        self.assertEqual(info["upload_url"], info["local_url"] + "/api/upload")
        deadline = time.monotonic() + 5
        while pid_alive(run["pid"]) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(pid_alive(run["pid"]), "cloudflared outlived the stop")
        # The toggle never touches the setting.
        self.assertFalse(self.install.settings_file.exists())

    def test_the_state_tells_a_failed_start_without_the_status_text(self):
        fake = self.put_fake_cloudflared("silent")
        running, port = self.start_serving()
        curl_json("-X", "POST", f"http://127.0.0.1:{port}/api/tunnel/toggle")
        info = self.wait_for_info(port, lambda i: i["tunnel_running"])
        self.assertEqual(info["tunnel_state"], "waiting_for_url")  # the child runs, no address yet
        curl_json("-X", "POST", f"http://127.0.0.1:{port}/api/tunnel/toggle")
        self.assertEqual(self.info(port)["tunnel_state"], "off")

        fake.chmod(0o644)  # there, but it cannot be started
        status, body = curl_json("-X", "POST", f"http://127.0.0.1:{port}/api/tunnel/toggle")
        self.assertEqual((status, body["running"]), (200, True))
        info = self.wait_for_info(port, lambda i: i["tunnel_state"] == "failed")
        self.assertFalse(info["tunnel_running"])
        self.assertTrue(info["tunnel_status"].startswith("Tünel hatası"), info["tunnel_status"])
        fake.chmod(0o755)
        curl_json("-X", "POST", f"http://127.0.0.1:{port}/api/tunnel/toggle")
        self.assertNotEqual(self.info(port)["tunnel_state"], "failed", "a new start clears the failure")

    def tunnel_states_until(self, peer, conn, predicate, timeout=15):
        """The "tunnel_state" payloads `conn` has received, up to the first that `predicate` accepts."""
        def states():
            return [json.loads(text)["data"] for text in peer.messages(conn)
                    if json.loads(text)["event"] == "tunnel_state"]
        deadline = time.monotonic() + timeout
        while not any(predicate(state) for state in states()):
            peer.next_report(lambda r: r["conn"] == conn and r["event"] in ("message", "close"),
                             max(deadline - time.monotonic(), 0))
            self.assertFalse(peer.events(conn, "close"), f"connection {conn} closed")
        seen = states()
        return seen[:next(i for i, state in enumerate(seen) if predicate(state)) + 1]

    def test_a_page_that_asks_follows_the_tunnel_as_it_changes(self):
        fake = self.put_fake_cloudflared()
        running, port = self.start_serving()
        asking = LiveEventPeer(port, count=2, path="/ws?events=tunnel_state")
        self.addCleanup(asking.stop)
        plain = LiveEventPeer(port)
        self.addCleanup(plain.stop)
        asking.wait_open()
        plain.wait_open()
        off = {"state": "off", "status": "off", "detail": None, "url": None}
        for conn in (0, 1):  # the state as it is, first
            self.assertEqual(self.tunnel_states_until(asking, conn, lambda s: True), [off])

        curl_json("-X", "POST", f"http://127.0.0.1:{port}/api/tunnel/toggle")
        active = {"state": "active", "status": "active", "detail": FAKE_URL, "url": FAKE_URL}
        for conn in (0, 1):
            states = self.tunnel_states_until(asking, conn, lambda s: s["state"] == "active")
            self.assertEqual(states[-1], active)
            # In the order the start takes them, never back; a step may be told again when its
            # status moves on within it, but no message twice.
            order = ["off", "starting", "waiting_for_url", "active"]
            steps = [order.index(state["state"]) for state in states]
            self.assertEqual(steps, sorted(steps), states)
            self.assertTrue(all(a != b for a, b in zip(states, states[1:])), states)
        self.assertEqual(self.info(port)["tunnel_status"], f"Aktif: {FAKE_URL}")
        # A page that came through the tunnel is not told: a failure's reason can name paths.
        visitor = LiveEventPeer(port, path="/ws?events=tunnel_state",
                                headers={"Host": FAKE_URL.removeprefix("https://")})
        self.addCleanup(visitor.stop)
        visitor.wait_open()

        curl_json("-X", "POST", f"http://127.0.0.1:{port}/api/tunnel/toggle")
        for conn in (0, 1):
            self.assertEqual(self.tunnel_states_until(asking, conn, lambda s: s["state"] == "off")[-1], off)
        visitor.wait_messages(0, 1)
        self.assertEqual([json.loads(text)["event"] for text in visitor.messages(0)], ["tunnel_updated"])

        # A start that fails says so, with the reason the status line carries.
        fake.chmod(0o644)
        curl_json("-X", "POST", f"http://127.0.0.1:{port}/api/tunnel/toggle")
        failed = self.tunnel_states_until(asking, 0, lambda s: s["state"] == "failed")[-1]
        self.assertEqual(failed["status"], "failed")
        self.assertTrue(failed["detail"].startswith("cannot start "), failed)
        self.assertEqual(self.info(port)["tunnel_status"], "Tünel hatası: " + failed["detail"])

        # A page that did not ask hears only the toggles, as it always has.
        plain.drain(0.5)
        self.assertEqual([json.loads(text)["event"] for text in plain.messages(0)], ["tunnel_updated"] * 3)

    def test_a_page_that_asks_while_the_tunnel_runs_hears_it_first(self):
        self.put_fake_cloudflared()
        self.install.settings_file.write_text('{"remote_tunnel_enabled": true}')
        running, port = self.start_serving()
        asking = LiveEventPeer(port, path="/ws?events=tunnel_state")
        self.addCleanup(asking.stop)
        asking.wait_open()
        states = self.tunnel_states_until(asking, 0, lambda s: s["state"] == "active")
        self.assertEqual(states[-1]["url"], FAKE_URL)
        self.assertEqual(self.info(port)["tunnel_state"], "active")

    def test_tunnel_from_the_settings_starts_with_the_server_and_dies_with_it(self):
        fake = self.put_fake_cloudflared()
        self.install.settings_file.write_text('{"remote_tunnel_enabled": true}')
        running, port = self.start_serving()
        peer = LiveEventPeer(port)
        self.addCleanup(peer.stop)
        peer.wait_open()
        self.wait_for_info(port, lambda i: i["tunnel_url"] == FAKE_URL)
        peer.drain(0.5)  # a stretch in which no event may come
        self.assertEqual(peer.messages(0), [])  # no event announces a start from the settings
        [run] = self.runs(fake)
        self.assertTrue(pid_alive(run["pid"]))
        self.assertEqual(running.interrupt(), 0)
        self.assertIn("[Tunnel] Stopped.", running.lines)
        deadline = time.monotonic() + 5
        while pid_alive(run["pid"]) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(pid_alive(run["pid"]), "cloudflared outlived the program")

    def test_a_killed_program_takes_its_child_along(self):
        fake = self.put_fake_cloudflared()
        self.install.settings_file.write_text('{"remote_tunnel_enabled": true}')
        running, port = self.start_serving()
        # The address comes from the child itself, so by then it has written down that it ran.
        self.wait_for_info(port, lambda i: i["tunnel_url"] == FAKE_URL)
        [run] = self.runs(fake)
        running.proc.kill()
        running.proc.wait()
        deadline = time.monotonic() + 5
        while pid_alive(run["pid"]) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(pid_alive(run["pid"]), "cloudflared outlived a killed program")


class Shortcut(StatusTestCase):
    def test_download_headers_and_contents(self):
        running, port = self.start_serving()
        import http.client
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        bodies = []
        for _ in range(2):
            connection.request("GET", "/shortcut/download")
            response = connection.getresponse()
            self.assertEqual(response.status, 200)
            self.assertEqual(response.getheader("Content-Type"), "application/x-apple-shortcut")
            self.assertEqual(response.getheader("Content-Disposition"),
                             'attachment; filename="Vyrel_Gonder.shortcut"')
            self.assertEqual(response.getheader("Cache-Control"), "no-cache")
            self.assertEqual(len(response.headers.get_all("Content-Type")), 1)
            bodies.append(response.read())
        connection.close()
        self.assertTrue(bodies[0].startswith(b"bplist00"))
        trees = [plistlib.loads(body) for body in bodies]
        info = self.info(port)
        actions = trees[0]["WFWorkflowActions"]
        self.assertEqual(actions[1]["WFWorkflowActionParameters"]["WFURL"], info["upload_url"])
        group_ids = [tree["WFWorkflowActions"][0]["WFWorkflowActionParameters"]["GroupingIdentifier"]
                     for tree in trees]
        self.assertNotEqual(group_ids[0], group_ids[1])
        for tree in trees:
            tree["WFWorkflowActions"][0]["WFWorkflowActionParameters"]["GroupingIdentifier"] = "-"
            tree["WFWorkflowActions"][2]["WFWorkflowActionParameters"]["GroupingIdentifier"] = "-"
        self.assertEqual(trees[0], trees[1])


if __name__ == "__main__":
    unittest.main()
