"""Test certificates for the fake server, made with openssl when first needed: a test CA that
the prefix trusts, a second CA that it does not, and leaf certificates that the server presents
with their issuer (the full chain; under Wine an incomplete chain is not checked at all).

- good: localhost, vc.proxy-only.test and the machine's own name, issued by the test CA, valid now;
- wrong-name: issued by the test CA for another name;
- expired: localhost, issued by the test CA, valid only in 2020;
- untrusted: localhost, valid now, issued by the second CA;
- self-signed: localhost, valid now, its own issuer.

Wine matches host names against DNS names only, so the server is reached as localhost."""

import datetime
import pathlib
import re
import secrets
import socket
import subprocess

LEAVES = ("good", "wrong-name", "expired", "untrusted", "self-signed")
REFUSED = ("wrong-name", "expired", "untrusted", "self-signed")
HOST = "localhost"
# A name that resolves nowhere: only the tests' proxy knows where it is.
PROXY_ONLY_HOST = "vc.proxy-only.test"
# The machine's own name, which its hosts file usually gives as a loopback address: a server
# reached directly under a name that is none of the loopback names that never go to a proxy.
MACHINE_HOST = socket.gethostname().lower()
MACHINE_HOST_NAME = f",DNS:{MACHINE_HOST}" if re.fullmatch(r"[a-z0-9]([a-z0-9.-]*[a-z0-9])?", MACHINE_HOST) else ""


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


def _utc(moment):
    return moment.strftime("%Y%m%d%H%M%SZ")


class TestCertificates:
    def __init__(self, folder):
        self.folder = pathlib.Path(folder)

    @property
    def ca(self):
        """The test CA that the machine trusts, PEM."""
        return self.folder / "ca.pem"

    @property
    def untrusted_ca(self):
        return self.folder / "untrusted-ca.pem"

    def chains(self):
        return LEAVES

    def chain(self, name):
        """The leaf NAME followed by its issuer, PEM."""
        return self.folder / f"{name}-chain.pem"

    @property
    def key(self):
        """The one key of every leaf."""
        return self.folder / "leaf.key"

    def ensure(self):
        """Makes the certificates once; later calls find them."""
        if all(self.chain(name).exists() for name in LEAVES):
            return self
        self.folder.mkdir(parents=True, exist_ok=True)
        for ca, subject in (("ca", "Vellumcrest Test CA"), ("untrusted-ca", "Vellumcrest Untrusted Test CA")):
            _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
                     "-subj", f"/CN={subject}", "-keyout", f"{ca}.key", "-out", f"{ca}.pem",
                     "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.folder)
        _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={HOST}",
                 "-keyout", "leaf.key", "-out", "leaf.csr", cwd=self.folder)
        now = datetime.datetime.now(datetime.timezone.utc)
        valid = (now - datetime.timedelta(days=1), now + datetime.timedelta(days=30))
        past = (datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc),
                datetime.datetime(2020, 12, 31, tzinfo=datetime.timezone.utc))
        for name, issuer, names, dates in (
                ("good", "ca", f"DNS:{HOST},DNS:{PROXY_ONLY_HOST}{MACHINE_HOST_NAME},IP:127.0.0.1", valid),
                ("wrong-name", "ca", "DNS:vc.example", valid),
                ("expired", "ca", f"DNS:{HOST},IP:127.0.0.1", past),
                ("untrusted", "untrusted-ca", f"DNS:{HOST},IP:127.0.0.1", valid)):
            self._issue(name, issuer, names, dates)
        _openssl("req", "-x509", "-new", "-key", "leaf.key", "-sha256", "-days", "30", "-subj", f"/CN={HOST}",
                 "-addext", f"subjectAltName=DNS:{HOST},IP:127.0.0.1", "-addext", "extendedKeyUsage=serverAuth",
                 "-out", "self-signed.pem", cwd=self.folder)
        self.chain("self-signed").write_bytes((self.folder / "self-signed.pem").read_bytes())
        return self

    def _issue(self, name, issuer, names, dates):
        # "openssl ca" is the one openssl 3.0 command that takes validity dates in the past.
        work = self.folder / f"{name}.ca"
        work.mkdir(exist_ok=True)
        (work / "index.txt").write_text("")
        (work / "serial").write_text(secrets.token_hex(8).upper() + "\n")
        (work / "openssl.cnf").write_text(
            "[ca]\ndefault_ca = test\n"
            f"[test]\ndatabase = {work}/index.txt\nnew_certs_dir = {work}\nserial = {work}/serial\n"
            "default_md = sha256\npolicy = any\nunique_subject = no\n"
            "[any]\ncommonName = supplied\n")
        (work / "leaf.ext").write_text(
            f"subjectAltName = {names}\nbasicConstraints = critical,CA:FALSE\n"
            "keyUsage = critical,digitalSignature,keyEncipherment\nextendedKeyUsage = serverAuth\n")
        _openssl("ca", "-batch", "-config", str(work / "openssl.cnf"), "-cert", f"{issuer}.pem",
                 "-keyfile", f"{issuer}.key", "-in", "leaf.csr", "-out", str(work / "leaf.pem"), "-notext",
                 "-subj", "/CN=" + names.split(",")[0].split(":", 1)[1],
                 "-startdate", _utc(dates[0]), "-enddate", _utc(dates[1]), "-extfile", str(work / "leaf.ext"),
                 cwd=self.folder)
        self.chain(name).write_bytes((work / "leaf.pem").read_bytes() + (self.folder / f"{issuer}.pem").read_bytes())

    def der(self, pem):
        return subprocess.run(["openssl", "x509", "-in", str(pem), "-outform", "DER"], check=True,
                              capture_output=True, timeout=60).stdout

    def sha1_thumbprint(self, pem):
        """The thumbprint under which Windows files the certificate, upper-case hex."""
        completed = subprocess.run(["openssl", "x509", "-in", str(pem), "-noout", "-fingerprint", "-sha1"],
                                   check=True, capture_output=True, text=True, timeout=60)
        return completed.stdout.strip().split("=", 1)[1].replace(":", "").upper()
