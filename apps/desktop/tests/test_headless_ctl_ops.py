#!/usr/bin/env python3
"""The control socket's operations end to end: zorv-headless with --sockets in a private runtime
directory, a vault made through the page's commands, and a client that speaks the socket's frames
itself (python3-msgpack writes the requests and reads the replies). The SSH agent socket is checked
with OpenSSH's own ssh-add and ssh-keygen, one-time codes with oathtool."""

import os
import subprocess
import tempfile
import time
import unittest

import msgpack

from ctl_client import UNIT, ControlClient, err, openssh_seed, payload
from headless_client import HEADLESS, Headless, ShellCase, read_vault

PASSWORD = "correct horse battery staple"


def private_runtime(tmp):
    """An environment whose runtime directory is a fresh private one (the socket paths must be short)."""
    run = tempfile.mkdtemp(prefix="zr", dir="/tmp")
    tmp.append(run)
    return dict(os.environ, XDG_RUNTIME_DIR=run), os.path.join(run, "zorv")


class ControlOperations(ShellCase):
    """One vault driven over "ctl.sock"; the steps run in order and build on each other."""

    @classmethod
    def setUpClass(cls):
        cls.runtime_dirs = []
        env, cls.sockets = private_runtime(cls.runtime_dirs)
        cls.env = env
        cls.start_shell("--sockets", env=env)
        cls.ctl_path = os.path.join(cls.sockets, "ctl.sock")
        cls.agent_path = os.path.join(cls.sockets, "agent.sock")
        cls.shell.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
        cls.ids = {}
        cls.stream.drain()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        for d in cls.runtime_dirs:
            subprocess.run(["rm", "-rf", d], check=False)

    def client(self):
        c = ControlClient(self.ctl_path)
        self.addCleanup(c.close)
        return c

    def call_with_events(self, client, request):
        """The reply, and the events the request caused. They are emitted before the reply is written,
        but reach the page's event stream on a path of their own, so only their arrival is checked."""
        reply = client.call(request)
        return reply, self.stream.drain(wait=0.5)

    def read_vault(self):
        return read_vault(self.vault, PASSWORD, self.dir)

    def ssh(self, *args, **kw):
        env = dict(os.environ, SSH_AUTH_SOCK=self.agent_path)
        return subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=30, **kw)

    def test_01_ping_lock_unlock(self):
        c = self.client()
        self.assertEqual(payload(c.call({"op": "ping", "protocol": 1})),
                         {"kind": "pong", "protocol": 1, "app_version": "1.0.1", "state": "unlocked"})
        self.assertEqual(c.call({"op": "ping", "protocol": 2}), err("unsupported"))

        reply, events = self.call_with_events(c, {"op": "lock"})
        self.assertEqual(reply, UNIT)
        self.assertEqual(events, [("zorv://agent-keys-revoked", {}), ("zorv://locked", {"reason": "manual"})])
        self.assertEqual(payload(c.call({"op": "ping", "protocol": 1}))["state"], "locked")
        # Locking a locked vault runs the whole lock path again.
        self.assertEqual(self.call_with_events(c, {"op": "lock"})[1][-1], ("zorv://locked", {"reason": "manual"}))

        self.assertEqual(c.call({"op": "unlock", "password": PASSWORD + "!"}), err("unlock_failed"))
        self.assertEqual(payload(c.call({"op": "ping", "protocol": 1}))["state"], "locked")
        self.assertEqual(c.call({"op": "unlock", "password": PASSWORD}), UNIT)
        self.assertEqual(payload(c.call({"op": "ping", "protocol": 1}))["state"], "unlocked")
        self.assertTrue(self.shell.ok("vault_status")["unlocked"])

    def test_02_item_listing_and_detail(self):
        drafts = {
            "mail": {"kind": "login", "title": "Mail", "tags": ["work"], "fields": [
                {"kind": "text", "name": "username", "value": "ann"},
                {"kind": "secret", "name": "password", "value": "mail-secret-1"}]},
            "bank": {"kind": "login", "title": "Ärger Bank", "tags": ["ä"], "fields": [
                {"kind": "secret", "name": "password", "value": "bank-secret-2"},
                {"kind": "secret", "name": "pin", "value": "bank-secret-3"}]},
            "otp": {"kind": "authenticator", "title": "Code", "tags": ["Work"], "fields": [
                {"kind": "secret", "name": "secret", "value": "JBSWY3DPEHPK3PXP"}]},
            "logbook": {"kind": "note", "title": "logbook", "tags": [], "fields": [
                {"kind": "secret", "name": "body", "value": "note-secret-4"}]},
        }
        for key, draft in drafts.items():
            self.ids[key] = self.shell.ok("create_item", {"draft": draft})["id"]
        self.stream.drain()
        c = self.client()

        def titles(**filters):
            items = payload(c.call({"op": "item_meta", **filters}))["items"]
            return sorted(i["title"] for i in items)

        cases = [
            ({}, ["Code", "Mail", "logbook", "Ärger Bank"]),
            ({"kind": "LOGIN"}, ["Mail", "Ärger Bank"]),
            ({"kind": "log"}, []),
            ({"kind": ""}, []),
            ({"tag": "WORK"}, ["Code", "Mail"]),
            ({"tag": "Ä"}, []),  # tags fold ASCII letters only
            ({"query": "ärger"}, ["Ärger Bank"]),  # titles and queries fold all of Unicode
            ({"query": "BANK", "kind": "login", "tag": "ä"}, ["Ärger Bank"]),
            ({"query": "a", "kind": "login", "tag": "work"}, ["Mail"]),
            ({"query": ""}, ["Code", "Mail", "logbook", "Ärger Bank"]),
        ]
        for filters, want in cases:
            self.assertEqual(titles(**filters), want, filters)

        meta = payload(c.call({"op": "item_meta", "kind": "login", "query": "mail"}))["items"][0]
        self.assertEqual(list(meta), ["id", "kind", "title", "tags", "created_at", "modified_at", "expires_at",
                                      "version"])
        self.assertEqual((meta["id"], meta["kind"]), (self.ids["mail"], "login"))

        c.send({"op": "item_detail", "id": self.ids["bank"]})
        raw = c.read_raw()
        for secret in [b"bank-secret-2", b"bank-secret-3"]:
            self.assertNotIn(secret, raw)
        detail = payload(msgpack.unpackb(raw, raw=False))["item"]
        self.assertEqual(detail["fields"], [{"kind": "secret", "name": "password"},
                                            {"kind": "secret", "name": "pin"}])
        self.assertEqual(c.call({"op": "item_detail", "id": self.ids["bank"].upper()}), err("not_found"))

    def test_03_upsert_and_delete_announce_before_replying(self):
        c = self.client()
        draft = {"kind": "api_key", "title": "Temp", "tags": [], "fields": [
            {"kind": "secret", "name": "token", "value": "temp-secret"}]}
        reply, events = self.call_with_events(c, {"op": "upsert", "item": draft})
        self.assertEqual(reply, UNIT)
        self.assertEqual(events, [("zorv://items-changed", {})])
        listed = payload(c.call({"op": "item_meta", "query": "temp"}))["items"]
        self.assertEqual(len(listed), 1)
        temp = listed[0]["id"]

        draft["title"] = "Temp renamed"
        self.assertEqual(self.call_with_events(c, {"op": "upsert", "id": temp, "item": draft}),
                         (UNIT, [("zorv://items-changed", {})]))
        self.assertEqual(payload(c.call({"op": "item_detail", "id": temp}))["item"]["meta"]["title"],
                         "Temp renamed")
        # A refused draft changes nothing and announces nothing.
        bad = dict(draft, kind="credit_card", fields=[{"kind": "secret", "name": "card_number", "value": "1"}])
        self.assertEqual(self.call_with_events(c, {"op": "upsert", "item": bad})[1], [])

        self.assertEqual(self.call_with_events(c, {"op": "delete", "id": temp}),
                         (UNIT, [("zorv://items-changed", {})]))
        self.assertEqual(self.call_with_events(c, {"op": "delete", "id": temp}), (err("not_found"), []))

    def test_04_copy(self):
        c = self.client()
        copied = payload(c.call({"op": "copy", "id": self.ids["mail"]}))
        self.assertEqual(copied, {"kind": "copy_ok", "cleared_after_secs": 45})
        board = self.shell.control("GET", "clipboard")
        self.assertEqual((board["text"], board["concealed"]), ("mail-secret-1", True))
        self.assertEqual(c.call({"op": "copy", "id": self.ids["bank"], "field": "pin"})["result"], "ok")
        self.assertEqual(self.shell.control("GET", "clipboard")["text"], "bank-secret-3")

        def totp_now():
            out = subprocess.run(["oathtool", "--totp", "-b", "JBSWY3DPEHPK3PXP"], capture_output=True, text=True,
                                 check=True, timeout=10)
            return out.stdout.strip()

        for field in ["TOTP", None]:
            before = totp_now()
            request = {"op": "copy", "id": self.ids["otp"]}
            if field:
                request["field"] = field
            self.assertEqual(payload(c.call(request))["cleared_after_secs"], 45)
            self.assertIn(self.shell.control("GET", "clipboard")["text"], {before, totp_now()})

        refusals = [
            ({"id": self.ids["bank"]}, "no_such_field"),  # two secrets, none named
            ({"id": self.ids["mail"], "field": "totp"}, "kind_mismatch"),
            ({"id": self.ids["mail"], "field": "username"}, "kind_mismatch"),  # a text field
            ({"id": self.ids["mail"], "field": "nope"}, "no_such_field"),
            ({"id": self.ids["mail"].upper()}, "not_found"),
        ]
        for args, code in refusals:
            self.assertEqual(c.call({"op": "copy", **args}), err(code), args)

    def test_05_grants(self):
        c = self.client()

        def grant(op, **fields):
            return c.call({"op": "grant", "grant": {"op": op, **fields}})

        before = int(time.time())
        reply, events = self.call_with_events(c, {"op": "grant", "grant": {
            "op": "mint", "id": self.ids["mail"], "field": "password", "ttl_secs": 7200, "run_id": "run-1"}})
        minted = payload(reply)["grant"]
        self.assertEqual(events, [("zorv://items-changed", {})])
        self.assertEqual(list(minted), ["handle", "item_id", "field", "expires_at"])
        self.assertRegex(minted["handle"], "^[0-9a-f]{32}$")
        self.assertEqual((minted["item_id"], minted["field"]), (self.ids["mail"], "password"))
        self.assertTrue(before + 3600 <= minted["expires_at"] <= int(time.time()) + 3600)

        self.assertEqual(grant("mint", id=self.ids["mail"], field="username"), err("kind_mismatch"))
        self.assertEqual(grant("mint", id=self.ids["mail"], field="password", service="nosuch"), err("kind_mismatch"))
        self.assertEqual(payload(grant("list"))["grants"], [minted])

        self.assertEqual(self.call_with_events(c, {"op": "grant", "grant": {"op": "use", "handle": minted["handle"]}}),
                         (UNIT, [("zorv://items-changed", {})]))
        self.assertEqual(grant("use", handle="0" * 32), err("not_found"))
        self.assertEqual(grant("revoke", handle=minted["handle"], reason="done"), UNIT)
        self.assertEqual(self.stream.next_event(), ("zorv://items-changed", {}))  # from its own thread
        self.assertEqual(payload(grant("list"))["grants"], [])
        self.assertEqual(grant("use", handle=minted["handle"]), err("not_found"))
        self.assertEqual(grant("revoke", handle="f" * 32), UNIT)  # unknown: nothing to log
        self.stream.drain()

        log = payload(grant("log"))["events"]
        self.assertEqual([(e["op"], e["handle"]) for e in log],
                         [("mint", minted["handle"]), ("use", minted["handle"]), ("revoke", minted["handle"])])
        self.assertEqual(log[0]["run_id"], "run-1")
        self.assertEqual(log[2]["reason"], "done")
        self.assertEqual(list(log[1]), ["ts", "op", "item_id", "title", "field", "handle", "expires_at", "run_id"])
        # The log as saved in the vault file, read by an independent reader, holds the same events.
        stored = self.read_vault()["grant_log"]
        self.assertEqual([(str(e["op"]).lower(), e["handle"]) for e in stored],
                         [(e["op"], e["handle"]) for e in log])

    def test_06_agent_keys_with_openssh(self):
        key = os.path.join(self.dir, "id_test")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key], check=True, timeout=30)
        fingerprint = subprocess.run(["ssh-keygen", "-lf", key + ".pub"], capture_output=True, text=True,
                                     check=True, timeout=30).stdout.split()[1]
        seed = openssh_seed(key)
        c = self.client()

        def agent(op, **fields):
            return c.call({"op": "agent", "agent": {"op": op, **fields}})

        self.assertEqual(payload(agent("list")), {"kind": "keys", "keys": []})
        self.assertEqual(agent("import", title="deploy", key_bytes=list(seed[:31]), ttl_secs=600),
                         err("kind_mismatch"))
        reply, events = self.call_with_events(c, {"op": "agent", "agent": {
            "op": "import", "title": "deploy", "key_bytes": list(seed), "ttl_secs": 600}})
        served = payload(reply)["key"]
        self.assertEqual(events, [("zorv://items-changed", {})])
        self.assertEqual((served["fingerprint"], served["comment"]), (fingerprint, "deploy"))
        self.assertEqual(payload(agent("list"))["keys"], [served])
        self.assertEqual([i["kind"] for i in payload(c.call({"op": "item_meta", "query": "deploy"}))["items"]],
                         ["ssh_key"])

        listed = self.ssh("ssh-add", "-l")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(listed.stdout.split()[1], fingerprint)
        self.assertEqual(listed.stdout.split()[-1], "(ED25519)")

        self.assertEqual(self.call_with_events(c, {"op": "agent", "agent": {"op": "revoke", "fingerprint": fingerprint}}),
                         (UNIT, [("zorv://agent-keys-revoked", {})]))
        self.assertEqual(self.ssh("ssh-add", "-l").stdout.strip(), "The agent has no identities.")

        # Serving the stored item again offers the key once more, for at most eight hours.
        item = payload(c.call({"op": "item_meta", "query": "deploy"}))["items"][0]["id"]
        again = payload(agent("serve", id=item, ttl_secs=100000))["key"]
        self.assertLessEqual(again["expires_at"], int(time.time()) + 28800)
        self.assertEqual(self.ssh("ssh-add", "-l").stdout.split()[1], fingerprint)
        self.assertEqual(agent("serve", id=self.ids["mail"], ttl_secs=60), err("kind_mismatch"))
        self.assertEqual(agent("serve", id=item.upper(), ttl_secs=60), err("not_found"))
        self.stream.drain()

    def test_07_flush_keeps_the_vault_open(self):
        c = self.client()
        c.call({"op": "grant", "grant": {"op": "mint", "id": self.ids["mail"], "field": "password"}})
        self.shell.control("POST", "grant-request", {"scope": "github:work"})
        self.assertEqual(len(self.shell.ok("list_grant_requests")), 1)
        self.assertEqual(len(payload(c.call({"op": "agent", "agent": {"op": "list"}}))["keys"]), 1)
        self.stream.drain()

        self.assertEqual(self.call_with_events(c, {"op": "agent", "agent": {"op": "flush"}}),
                         (UNIT, [("zorv://agent-keys-revoked", {})]))
        self.assertEqual(payload(c.call({"op": "agent", "agent": {"op": "list"}}))["keys"], [])
        self.assertEqual(payload(c.call({"op": "grant", "grant": {"op": "list"}}))["grants"], [])
        self.assertEqual(self.shell.ok("list_grant_requests"), [])
        self.assertEqual(self.ssh("ssh-add", "-l").stdout.strip(), "The agent has no identities.")
        self.assertEqual(payload(c.call({"op": "ping", "protocol": 1}))["state"], "unlocked")

    def test_08_named_vaults(self):
        c = self.client()

        def vault(op, **fields):
            return c.call({"op": "vault", "vault": {"op": op, **fields}})

        vaults = payload(vault("list"))["vaults"]
        self.assertEqual([(v["is_default"], v["is_active"]) for v in vaults], [(True, True)])
        self.assertEqual(list(vaults[0]), ["id", "name", "item_count", "is_default", "is_active"])

        created, events = self.call_with_events(c, {"op": "vault", "vault": {"op": "create", "name": "work"}})
        self.assertEqual(events, [("zorv://items-changed", {})])
        self.assertEqual({k: payload(created)["vault"][k] for k in ["name", "item_count", "is_active"]},
                         {"name": "work", "item_count": 0, "is_active": False})
        self.assertEqual(vault("create", name="work")["result"], "err")

        selected, events = self.call_with_events(c, {"op": "vault", "vault": {"op": "select", "name": "work"}})
        self.assertTrue(payload(selected)["vault"]["is_active"])
        self.assertEqual(events, [("zorv://items-changed", {})])
        self.assertEqual(payload(c.call({"op": "item_meta"}))["items"], [])
        self.assertEqual(vault("select", name="nosuch")["result"], "err")
        self.assertEqual(payload(vault("rename", name="work", new_name="job"))["vault"]["name"], "job")
        self.assertEqual(c.call({"op": "vault", "vault": {"op": "rename", "name": "job"}}), err("unsupported"))
        # Back to the default vault, whose items the later steps use.
        default = [v for v in payload(vault("list"))["vaults"] if v["is_default"]][0]
        self.assertTrue(payload(vault("select", name=default["name"]))["vault"]["is_active"])
        self.stream.drain()

    def inject(self, spec, nfds=3):
        """Starts an inject with three fresh pipes (or fewer descriptors); gives the client and the
        parent's ends of the pipes: the child's stdin writer, stdout and stderr readers."""
        in_r, in_w = os.pipe()
        out_r, out_w = os.pipe()
        err_r, err_w = os.pipe()
        c = self.client()
        full = {"template": "", "argv": [], "cwd": self.dir, "env": []}
        full.update(spec)
        c.send({"op": "inject", "spec": full}, fds=[in_r, out_w, err_w][:nfds])
        for fd in (in_r, out_w, err_w):
            os.close(fd)
        for fd in (in_w, out_r, err_r):
            self.addCleanup(os.close, fd)
        return c, in_w, out_r, err_r

    @staticmethod
    def read_all(fd):
        out = b""
        while chunk := os.read(fd, 65536):
            out += chunk
        return out

    def run_inject(self, spec):
        """Runs an inject to its end; gives (replies, stdout, stderr)."""
        c, _, out_r, err_r = self.inject(spec)
        replies = [c.read(), c.read()]
        return replies, self.read_all(out_r).decode(), self.read_all(err_r).decode()

    def test_09_inject_runs_the_program_with_its_secrets(self):
        replies, out, _ = self.run_inject({"template": "FOO=bar", "argv": ["sh", "-c", "echo $FOO; exit 3"]})
        self.assertEqual(out, "bar\n")
        self.assertEqual(replies, [{"result": "ok", "payload": {"kind": "inject_started"}},
                                   {"result": "ok", "payload": {"kind": "inject_exited", "code": 3, "signal": None}}])

        env_item = self.shell.ok("create_item", {"draft": {"kind": "env", "title": "Service env", "tags": [], "fields": [
            {"kind": "secret", "name": "API_KEY", "value": "env-default"},
            {"kind": "secret", "name": "API_KEY", "value": "env-prod", "branch": "prod"},
            {"kind": "text", "name": "notes", "value": "never a variable", "branch": "prod"}]}})["id"]
        self.stream.drain()
        show = ["sh", "-c", 'echo "$FOO|$PW|$API_KEY|${notes-unset}"']
        cases = [
            ({"template": "PW=zorv://Mail/password\nFOO=a\nFOO=b"}, "b|mail-secret-1||unset"),
            ({"template": "FOO=tpl", "env": [["FOO", "env"], ["PW", "p"]]}, "tpl|p||unset"),
            ({"env": [["FOO", "first"], ["FOO", "later"]]}, "later|||unset"),
            ({"item": "service", "branch": "PROD", "template": "not a template"}, "||env-prod|unset"),
            ({"item": env_item, "branch": ""}, "||env-default|unset"),
        ]
        for spec, want in cases:
            replies, out, _ = self.run_inject(dict(spec, argv=show))
            self.assertEqual(out, want + "\n", spec)
            self.assertEqual(payload(replies[1])["code"], 0, spec)

        refusals = [
            ({"template": "PW=zorv://Nobody/password"}, "not_found"),
            ({"template": "PW=zorv://Mail/username\nX=zorv://Ärger Bank/nope"}, "no_such_field"),
            ({"item": "Mail"}, "kind_mismatch"),
            ({"item": "service", "branch": "a/b"}, "kind_mismatch"),
        ]
        for spec, code in refusals:
            c, _, out_r, _ = self.inject(dict(spec, argv=["sh", "-c", "echo started"]))
            self.assertEqual(c.read(), err(code), spec)
            self.assertTrue(c.at_eof(), spec)
            self.assertEqual(self.read_all(out_r), b"", spec)

    def test_10_inject_relays_signals_until_the_end(self):
        c, _, _, _ = self.inject({"argv": ["sleep", "30"]})
        self.assertEqual(payload(c.read())["kind"], "inject_started")
        c.send({"op": "signal", "signo": 0})  # only checks the child is there
        c.send({"op": "signal", "signo": 15})
        self.assertEqual(payload(c.read()), {"kind": "inject_exited", "code": None, "signal": 15})

        # A control frame that is not one ends the child with SIGTERM and the request with nil, nil.
        c, _, _, _ = self.inject({"argv": ["sleep", "30"]})
        self.assertEqual(payload(c.read())["kind"], "inject_started")
        c.send({"op": "signal"})
        self.assertEqual(payload(c.read()), {"kind": "inject_exited", "code": None, "signal": None})

        # The client going away hangs the child up.
        marker = os.path.join(self.dir, "hung-up")
        c, _, out_r, _ = self.inject({"argv": ["sh", "-c", f"trap 'echo hup > {marker}; exit 0' HUP; echo ready; "
                                                           "while :; do sleep 0.1; done"]})
        self.assertEqual(payload(c.read())["kind"], "inject_started")
        self.assertEqual(os.read(out_r, 100), b"ready\n")
        c.close()
        deadline = time.monotonic() + 10
        while not os.path.exists(marker) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(marker))

    def test_11_inject_finds_programs_in_the_childs_path(self):
        tools = os.path.join(self.dir, "tools")
        os.makedirs(tools, exist_ok=True)
        program = os.path.join(tools, "only-here")
        with open(program, "w") as f:
            f.write("#!/bin/sh\necho found \"$@\"\n")
        os.chmod(program, 0o755)
        for path in [tools + ":/usr/bin:/bin", "tools:/usr/bin:/bin"]:  # absolute, and relative to cwd
            replies, out, _ = self.run_inject({"argv": ["only-here", "x"], "env": [["PATH", path]]})
            self.assertEqual((out, payload(replies[1])["code"]), ("found x\n", 0), path)
        # Not on this PATH: nothing is started (no shell to fall back on).
        c, _, out_r, _ = self.inject({"argv": ["only-here"], "env": [["PATH", "/usr/bin:/bin"]]})
        self.assertTrue(c.at_eof())
        self.assertEqual(self.read_all(out_r), b"")

        replies, out, _ = self.run_inject({"argv": ["printf", "%s\\n", "a;b", "$(id)", "`id`"]})
        self.assertEqual(out, "a;b\n$(id)\n`id`\n")

    def test_12_inject_child_holds_only_its_stdio_and_default_signals(self):
        replies, out, _ = self.run_inject({"argv": [
            "sh", "-c", "ls /proc/$$/fd; exec grep -E '^Sig(Ign|Blk):' /proc/self/status"]})
        lines = out.split()
        self.assertEqual(lines[:3], ["0", "1", "2"])
        self.assertEqual(lines[3:], ["SigBlk:", "0000000000000000", "SigIgn:", "0000000000000000"])
        self.assertEqual(payload(replies[1])["code"], 0)

    def test_13_inject_refusals_start_nothing(self):
        marker = os.path.join(self.dir, "started")
        start = ["sh", "-c", f"touch {marker}"]
        cases = [
            ("two descriptors", {"argv": start}, 2),
            ("missing cwd", {"argv": start, "cwd": os.path.join(self.dir, "nosuch")}, 3),
            ("no program", {"argv": []}, 3),
            ("name with =", {"argv": start, "env": [["A=B", "x"]]}, 3),
            ("empty name", {"argv": start, "env": [["", "x"]]}, 3),
            ("NUL in argument", {"argv": start + ["a\0b"]}, 3),
            ("template that does not parse", {"argv": start, "template": "not a line"}, 3),
        ]
        for name, spec, nfds in cases:
            c, _, out_r, err_r = self.inject(spec, nfds=nfds)
            self.assertTrue(c.at_eof(), name)
            self.assertEqual(self.read_all(out_r), b"", name)
            if nfds == 3:
                self.assertEqual(self.read_all(err_r), b"", name)
        self.assertFalse(os.path.exists(marker))

        c = self.client()
        self.assertEqual(c.call({"op": "lock"}), UNIT)
        c2, _, out_r, _ = self.inject({"argv": start, "template": "A=b"})
        self.assertEqual(c2.read(), err("locked"))
        self.assertTrue(c2.at_eof())
        self.assertEqual(c.call({"op": "unlock", "password": PASSWORD}), UNIT)
        self.assertFalse(os.path.exists(marker))
        self.stream.drain()

    def test_99_shutdown_locks_replies_and_removes_the_sockets(self):
        c = self.client()
        self.assertEqual(c.call({"op": "shutdown"}), UNIT)
        events = []
        try:
            while True:
                events.append(self.stream.next_event())
        except EOFError:
            pass  # the process has ended
        # The lock path ran before the reply; the process may end before all of its events are streamed.
        self.assertEqual(events[:1], [("zorv://agent-keys-revoked", {})])
        self.assertEqual(self.shell.proc.wait(timeout=10), 0)
        self.assertFalse(os.path.exists(self.ctl_path))
        self.assertFalse(os.path.exists(self.agent_path))


class SecondInstance(unittest.TestCase):
    def test_second_start_exits_1_and_leaves_the_first_serving(self):
        dirs = []
        env, sockets = private_runtime(dirs)
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", *dirs], check=False))
        first = Headless("--sockets", env=env)
        self.addCleanup(first.stop)
        second = subprocess.run([HEADLESS, "--sockets"], env=env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 1, second.stderr)

        c = ControlClient(os.path.join(sockets, "ctl.sock"))
        self.addCleanup(c.close)
        self.assertEqual(payload(c.call({"op": "ping", "protocol": 1}))["state"], "locked")
        listed = subprocess.run(["ssh-add", "-l"], env=dict(os.environ, SSH_AUTH_SOCK=os.path.join(sockets, "agent.sock")),
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(listed.stdout.strip(), "The agent has no identities.")


if __name__ == "__main__":
    unittest.main()
