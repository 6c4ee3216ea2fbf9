"""The program as a whole: banner, page and static files, command line, settings and the exit."""
import email.utils
import gzip
import hashlib
import json
import os
import pathlib
import signal
import socket
import subprocess
import time
import unittest

from vyrel_harness import (PORT_ATTEMPTS, PortTaken, VyrelTestCase, free_port, limits_env, says_port_taken,
                            start_on_free_port, wait_until_listening)

RULE = "=" * 50


class StartAndStop(VyrelTestCase):
    def test_banner_headless_line_and_start_hook(self):
        running, port = self.start_serving()
        running.wait_for_line(lambda line: line.startswith("[Vyrel] Başsız"))
        lines = running.lines
        # The start hook's line comes from the server thread: before or after the banner, never inside.
        start = lines.index(RULE)
        banner = lines[start:start + 5]
        self.assertEqual(banner[0], RULE)
        self.assertEqual(banner[1], "  Vyrel - iPhone Dosya Aktarımı Başlatıldı!")
        self.assertRegex(banner[2], rf"^  Yerel Ağ Adresi : http://\d+\.\d+\.\d+\.\d+:{port}$")
        self.assertNotIn("127.0.0.2", banner[2])
        self.assertEqual(banner[3], f"  Kayıt Klasörü   : {self.install.default_save_dir}")
        self.assertEqual(banner[4], RULE)
        self.assertIn(f"[Vyrel Server] Starting on port {port}...", lines)
        self.assertIn("[Vyrel] Başsız (headless) modda çalışıyor. Durdurmak için Ctrl+C'ye basın.", lines)
        self.assertTrue(self.install.default_save_dir.is_dir())

    def test_banner_is_one_write(self):
        # Whatever the threads' timing, the five lines reach standard output in one system call.
        trace = self.install.root / "writes.txt"
        for _ in range(PORT_ATTEMPTS):
            port = free_port()
            proc = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=write", "-s", "4096", "-o", str(trace),
                                     str(self.install.exe), "--headless", "--port", str(port)],
                                    env=self.install.env(), cwd=self.install.root, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, encoding="utf-8", errors="replace")
            output = []
            try:
                for line in proc.stdout:
                    output.append(line)
                    if line.startswith("[Vyrel] Başsız"):
                        break
            finally:
                # The traced program is strace's child; strace itself ends with it.
                for child in (pathlib.Path("/proc") / str(proc.pid) / "task" / str(proc.pid) / "children").read_text().split():
                    os.kill(int(child), signal.SIGINT)
                proc.communicate(timeout=10)
            if not says_port_taken(output, port):
                break
        else:
            self.fail(f"every one of {PORT_ATTEMPTS} ports was taken before the program could bind it")
        writes = [line for line in trace.read_text(errors="replace").splitlines() if "write(1," in line]
        banner_writes = [line for line in writes if "Vyrel - iPhone Dosya Aktar" in line]
        self.assertEqual(len(banner_writes), 1, writes)
        self.assertEqual(banner_writes[0].count(RULE), 2, banner_writes[0])
        self.assertIn(f":{port}", banner_writes[0])

    def test_sigint_prints_exit_line_runs_stop_hook_and_exits_zero(self):
        # A long grace, so that a stop that waited for something it should not would show.
        grace = 60
        running, port = self.start_serving(**limits_env(stop_grace_ms=grace * 1000))
        started = time.monotonic()
        code = running.interrupt(timeout=grace)
        elapsed = time.monotonic() - started
        self.assertEqual(code, 0)
        # With nothing to answer, nothing is waited out: well within the grace.
        self.assertLess(elapsed, grace / 2)
        self.assertEqual(running.lines.count("[Vyrel] Kapatılıyor..."), 1)
        self.assertIn("[Vyrel Server] Shutting down...", running.lines)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()

    def test_sigint_during_open_keep_alive_connection(self):
        running, port = self.start_serving()
        idle = socket.create_connection(("127.0.0.1", port))
        idle.sendall(b"GET /static/css/style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        idle.recv(65536)
        self.assertEqual(running.interrupt(timeout=5), 0)
        idle.close()

    def test_without_display_runs_headless_and_says_so(self):
        running, port = self.start_on_free_port()
        running.wait_for_line(lambda line: "running headless" in line)
        running.wait_for_line(lambda line: line.startswith("[Vyrel] Başsız"))
        self.assertEqual(running.interrupt(), 0)

    def test_port_taken_is_reported_and_exits_nonzero(self):
        with socket.socket() as holder:
            holder.bind(("0.0.0.0", 0))
            holder.listen()
            port = holder.getsockname()[1]
            result = self.install.run("--headless", "--port", str(port))
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stdout, rf"\[Vyrel Server\] Cannot listen on 0\.0\.0\.0:{port}: .*[Aa]ddress already in use")


class WithoutConsole(VyrelTestCase):
    def test_runs_and_stops_normally_without_standard_streams(self):
        import subprocess

        def close_streams():
            os.close(1)
            os.close(2)

        proc = None
        try:
            for _ in range(PORT_ATTEMPTS):
                port = free_port()
                proc = subprocess.Popen([str(self.install.exe), "--headless", "--port", str(port),
                                         "--save-dir", str(self.install.root / "kayit")],
                                        env=self.install.env(), cwd=self.install.root, stdin=subprocess.DEVNULL,
                                        preexec_fn=close_streams)
                try:
                    # With no console to say why, exit status 1 is the program's word for a port it
                    # cannot take.
                    wait_until_listening(proc, port, lambda: proc.returncode == 1)
                    break
                except PortTaken:
                    continue
            else:
                self.fail(f"every one of {PORT_ATTEMPTS} ports was taken before the program could bind it")
            import http.client
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            connection.request("GET", "/")
            self.assertEqual(connection.getresponse().status, 200)
            connection.close()
            proc.send_signal(signal.SIGINT)
            self.assertEqual(proc.wait(timeout=5), 0)
        finally:
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
        # No console line may have landed in a file that took over a missing descriptor.
        settings = json.loads(self.install.settings_file.read_text(encoding="utf-8"))
        self.assertEqual(settings["save_dir"], str(self.install.root / "kayit"))


class PageAndStaticFiles(VyrelTestCase):
    def setUp(self):
        super().setUp()
        self.running, self.port = self.start_serving()
        self.static = self.install.bin_dir / "app" / "static"

    def get(self, path, method="GET", **kw):
        return self.running.request(self.port, method, path, **kw)

    def test_root_serves_index_byte_for_byte(self):
        status, headers, body = self.get("/")
        self.assertEqual(status, 200)
        self.assertEqual(body, (self.install.bin_dir / "app" / "templates" / "index.html").read_bytes())
        self.assertTrue(headers["Content-Type"].startswith("text/html"))

    def test_static_files_with_content_types(self):
        cases = [
            ("/static/css/style.css", "css/style.css", "text/css"),
            ("/static/js/app.js", "js/app.js", "text/javascript"),
            ("/static/icons/favicon.svg", "icons/favicon.svg", "image/svg+xml"),
        ]
        for url, file, content_type in cases:
            with self.subTest(url=url):
                status, headers, body = self.get(url)
                self.assertEqual(status, 200)
                self.assertEqual(body, (self.static / file).read_bytes())
                self.assertTrue(headers["Content-Type"].startswith(content_type), headers["Content-Type"])

    def test_static_files_compressed_for_clients_that_take_gzip(self):
        cases = [
            ("/", self.install.bin_dir / "app" / "templates" / "index.html"),
            ("/static/page.js", self.static / "page.js"),
            ("/static/css/style.css", self.static / "css" / "style.css"),
            ("/static/icons/favicon.svg", self.static / "icons" / "favicon.svg"),
        ]
        for url, file in cases:
            for accept in ["gzip, deflate, br", "br;q=1.0, gzip;q=0.8", "*"]:
                with self.subTest(url=url, accept=accept):
                    status, headers, body = self.get(url, headers={"Accept-Encoding": accept})
                    self.assertEqual(status, 200)
                    self.assertEqual(headers.get("Content-Encoding"), "gzip")
                    self.assertEqual(headers["Vary"], "Accept-Encoding")
                    self.assertEqual(gzip.decompress(body), file.read_bytes())
                    self.assertLess(len(body), file.stat().st_size)
            for accept in ["identity", "gzip;q=0", "br", None]:
                with self.subTest(url=url, accept=accept):
                    status, headers, body = self.get(url, headers={"Accept-Encoding": accept} if accept else {})
                    self.assertEqual(status, 200)
                    self.assertNotIn("Content-Encoding", headers)
                    self.assertEqual(headers["Vary"], "Accept-Encoding")
                    self.assertEqual(body, file.read_bytes())
        # An image that is compressed already goes as it is, whatever the client takes.
        png = self.static / "icons" / "photo.png"
        png.write_bytes(os.urandom(5000))
        status, headers, body = self.get("/static/icons/photo.png", headers={"Accept-Encoding": "gzip"})
        self.assertEqual(status, 200)
        self.assertNotIn("Content-Encoding", headers)
        self.assertNotIn("Vary", headers)
        self.assertEqual(body, png.read_bytes())

    def test_a_repeat_visit_revalidates_and_gets_304_until_the_file_changes(self):
        file = self.static / "css" / "style.css"
        for accept in ["gzip", "identity"]:
            with self.subTest(accept=accept):
                status, headers, body = self.get("/static/css/style.css", headers={"Accept-Encoding": accept})
                tag = headers["ETag"]
                self.assertRegex(tag, r'^"[^"]+"$')
                self.assertEqual(headers["Cache-Control"], "no-cache")
                self.assertEqual(email.utils.parsedate_to_datetime(headers["Last-Modified"]).timestamp(),
                                 int(file.stat().st_mtime))
                for sent in [tag, f"W/{tag}", f'"other", {tag}', "*"]:
                    status, again, body = self.get("/static/css/style.css",
                                                   headers={"Accept-Encoding": accept, "If-None-Match": sent})
                    self.assertEqual((status, body), (304, b""), sent)
                    self.assertEqual(again["ETag"], tag)
                    self.assertNotIn("Content-Length", again)
                status, _, _ = self.get("/static/css/style.css", headers={"Accept-Encoding": accept, "If-None-Match": '"other"'})
                self.assertEqual(status, 200)
        # A link naming the file's version (the SHA-256 of its bytes, as the page's links carry it) is
        # kept for good; any other version, or none, is asked about again.
        version = hashlib.sha256(file.read_bytes()).hexdigest()[:12]
        self.assertIn(f'href="/static/css/style.css?v={version}"',
                      (self.install.bin_dir / "app" / "templates" / "index.html").read_text(encoding="utf-8"))
        for query, cache in [(f"?v={version}", "public, max-age=31536000, immutable"), ("?v=0123456789ab", "no-cache"),
                             ("", "no-cache")]:
            status, headers, _ = self.get(f"/static/css/style.css{query}", headers={"Accept-Encoding": "gzip"})
            self.assertEqual((status, headers["Cache-Control"]), (200, cache), query)
        # The two codings are two representations with tags of their own.
        plain = self.get("/static/css/style.css", headers={"Accept-Encoding": "identity"})[1]["ETag"]
        packed = self.get("/static/css/style.css", headers={"Accept-Encoding": "gzip"})[1]["ETag"]
        self.assertNotEqual(plain, packed)
        # Changed on disk: the old tag no longer matches, and the compressed copy is made anew.
        file.write_bytes(file.read_bytes() + b"\n/* changed */\n")
        os.utime(file, (time.time() + 5, time.time() + 5))
        status, headers, body = self.get("/static/css/style.css", headers={"Accept-Encoding": "gzip", "If-None-Match": packed})
        self.assertEqual(status, 200)
        self.assertNotEqual(headers["ETag"], packed)
        self.assertEqual(gzip.decompress(body), file.read_bytes())
        status, headers, _ = self.get(f"/static/css/style.css?v={version}")
        self.assertEqual((status, headers["Cache-Control"]), (200, "no-cache"))

    def test_head_request_has_length_and_no_body(self):
        status, headers, body = self.get("/static/css/style.css", method="HEAD")
        self.assertEqual(status, 200)
        self.assertEqual(int(headers["Content-Length"]), (self.static / "css/style.css").stat().st_size)
        self.assertEqual(body, b"")

    def test_nothing_outside_the_static_folder_is_served(self):
        secret = self.install.bin_dir / "app" / "secret.txt"
        secret.write_text("secret")
        outside_dir = self.install.root / "outside"
        outside_dir.mkdir()
        (outside_dir / "x.txt").write_text("outside")
        os.symlink(secret, self.static / "link-out.txt")
        os.symlink(outside_dir, self.static / "dir-out")
        attempts = [
            "/static/../secret.txt",
            "/static/css/../../secret.txt",
            "/static/%2e%2e/secret.txt",
            "/static/%2E%2E/%2e%2e/vyrel",
            "/static/css/%2e%2e%2f%2e%2e%2fsecret.txt",
            "/static/..%5csecret.txt",
            "/static/css\\..\\..\\secret.txt",
            "/static//etc/passwd",
            "/static/%2fetc%2fpasswd",
            "/static/C:/Windows/win.ini",
            "/static/css/style.css%00.txt",
            "/static/link-out.txt",
            "/static/dir-out/x.txt",
            "/static/",
            "/static/css",
            "/static/missing.js",
        ]
        for path in attempts:
            with self.subTest(path=path):
                status, _, body = self.get(path)
                self.assertIn(status, (400, 404))
                self.assertNotIn(b"secret", body)
                self.assertNotIn(b"outside", body)
                self.assertNotIn(b"root:", body)

    def test_unknown_path_and_wrong_method(self):
        status, _, body = self.get("/nowhere")
        self.assertEqual((status, json.loads(body)), (404, {"detail": "Not Found"}))
        status, headers, body = self.get("/", method="POST", body=b"")
        self.assertEqual((status, json.loads(body)), (405, {"detail": "Method Not Allowed"}))
        self.assertIn("GET", headers["Allow"])

    def test_the_live_channel_without_an_upgrade_asks_for_one(self):
        status, headers, body = self.get("/ws")
        self.assertEqual((status, json.loads(body)), (426, {"detail": "Upgrade Required"}))
        self.assertEqual(headers["Upgrade"], "websocket")
        self.assertNotIn("Allow", headers)
        status, headers, body = self.get("/ws", method="POST", body=b"")
        self.assertEqual((status, json.loads(body)), (405, {"detail": "Method Not Allowed"}))
        self.assertEqual(headers["Allow"], "GET")

    def test_keep_alive_serves_several_requests_on_one_connection(self):
        import http.client
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
        for path in ("/", "/static/css/style.css", "/nowhere", "/"):
            connection.request("GET", path)
            response = connection.getresponse()
            response.read()
            self.assertIn(response.status, (200, 404))
        connection.close()

    def test_oversized_header_is_refused(self):
        status, _, _ = self.get("/", headers={"X-Big": "a" * 20000})
        self.assertEqual(status, 431)


class MissingPage(VyrelTestCase):
    def test_missing_index_gets_a_clear_404(self):
        index = self.install.bin_dir / "app" / "templates" / "index.html"
        index.unlink()
        running, port = self.start_serving()
        status, _, body = running.request(port, "GET", "/")
        self.assertEqual(status, 404)
        self.assertIn(b"index.html", body)


class CommandLineAndSettings(VyrelTestCase):
    def test_port_option_is_in_force_and_not_written(self):
        running, port = self.start_serving()
        self.assertIn(f"[Vyrel Server] Starting on port {port}...", running.lines)
        self.assertEqual(running.interrupt(), 0)
        self.assertFalse(self.install.settings_file.exists())

    def test_port_option_overrides_the_file_for_this_run_only(self):
        self.install.settings_file.write_text('{"port": 5999}', encoding="utf-8")
        running, port = self.start_serving()
        self.assertEqual(running.request(port, "GET", "/")[0], 200)
        self.assertEqual(running.interrupt(), 0)
        self.assertEqual(self.install.settings_file.read_text(encoding="utf-8"), '{"port": 5999}')

    def test_save_dir_option_creates_the_folder_and_writes_the_file(self):
        target = self.install.root / "Alınanlar" / "iç"
        running, port = self.start_serving("--save-dir", str(target))
        running.wait_for_line(lambda line: line.startswith("  Kayıt Klasörü"))
        self.assertIn(f"  Kayıt Klasörü   : {target}", running.lines)
        self.assertEqual(running.interrupt(), 0)
        self.assertTrue(target.is_dir())
        settings = json.loads(self.install.settings_file.read_text(encoding="utf-8"))
        self.assertEqual(settings["save_dir"], str(target))
        self.assertEqual(settings["port"], port)
        self.assertEqual(list(settings)[:8], ["host", "port", "save_dir", "play_sound", "notifications_enabled",
                                              "auto_open_folder", "remote_tunnel_enabled", "device_name"])
        # A later run without options keeps that folder.
        running, _ = self.start_serving()
        running.wait_for_line(lambda line: line.startswith("  Kayıt Klasörü"))
        self.assertIn(f"  Kayıt Klasörü   : {target}", running.lines)

    def test_help_shows_the_files_port_and_exits_zero(self):
        self.install.settings_file.write_text('{"port": 6123}', encoding="utf-8")
        result = self.install.run("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("Vyrel - iPhone to Windows Seamless File Transfer", result.stdout)
        self.assertIn("Server port (default: 6123)", result.stdout)
        self.assertTrue(self.install.default_save_dir.is_dir())
        self.assertNotIn("Starting on port", result.stdout)

    def test_command_line_errors_exit_two_with_usage(self):
        for args in (["--bogus"], ["--port", "abc"], ["--port", "70000"], ["--port"]):
            with self.subTest(args=args):
                result = self.install.run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage:", result.stderr)
                self.assertNotIn("Starting on port", result.stdout)

    def test_option_prefixes_and_equals_values(self):
        target = self.install.root / "kayit"
        running, port = start_on_free_port(lambda port: self.start("--head", f"--po={port}", f"--save={target}"))
        running.wait_for_line(lambda line: line.startswith("[Vyrel Server] Starting on port"))
        self.assertEqual(running.interrupt(), 0)
        self.assertTrue(target.is_dir())

    def test_broken_settings_file_keeps_defaults(self):
        self.install.settings_file.write_bytes(b"\xef\xbb\xbf{\"port\": 6001}")
        running, port = self.start_serving()
        running.wait_for_line(lambda line: line.startswith("[Config] Error loading settings: "))
        self.assertEqual(running.interrupt(), 0)


if __name__ == "__main__":
    unittest.main()
