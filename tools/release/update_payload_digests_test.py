"""Tests of update-payload-digests, with the vendors' sites replaced by a table of answers."""

import contextlib
import hashlib
import importlib.machinery
import importlib.util
import io
import json
import os
import shutil
import tempfile
import unittest

_TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "update-payload-digests")
_loader = importlib.machinery.SourceFileLoader("update_payload_digests", _TOOL)
_spec = importlib.util.spec_from_loader(_loader.name, _loader)
tool = importlib.util.module_from_spec(_spec)
_loader.exec_module(tool)

BUILT_IN_CATALOG = tool.DEFAULT_CATALOG


def served(table):
    def opener(url):
        if url not in table:
            raise OSError(f"404 {url}")
        return io.BytesIO(table[url])
    return opener


class VendorSite:
    """The archives of the built-in catalog with made-up content and their published digests."""

    def __init__(self, catalog):
        self.table = {}
        self.digests = {}
        for kind, (archs, algorithm) in tool.ROWS.items():
            version = catalog[kind]["version"]
            for arch in archs:
                url = catalog[kind][arch]["url"]
                content = f"{kind} {arch} archive".encode()
                digest = hashlib.new(algorithm.lower(), content).hexdigest()
                self.table[url] = content
                self.digests[(kind, arch)] = digest
                name = tool.archive_name(url)
                digest_url = tool.published_digest_url(kind, version, url)
                listing = self.table.get(digest_url, b"")
                self.table[digest_url] = listing + f"{digest}  {name}\n".encode()


class FindPublishedDigestTest(unittest.TestCase):
    SHA256 = "0123456789abcdef" * 4

    def test_reads_each_published_form(self):
        grouped = " ".join(self.SHA256.upper()[i:i + 8] for i in range(0, 64, 8))
        cases = {
            "coreutils": f"{'f' * 64}  other.zip\n{self.SHA256}  a.zip\n",
            "binary mark and path": f"{self.SHA256} *dist/a.zip\n",
            "lone digest": f"{self.SHA256.upper()}\n",
            "bsd": f"SHA256 (a.zip) = {self.SHA256}\n",
            "openssl 3": f"SHA2-256(a.zip)= {self.SHA256}\n",
            "gnupg wrapped": f"a.zip:    MD5 = 00 11\na.zip: SHA256 = {grouped[:35]}\n               {grouped[36:]}\na.zip: SHA512 = 12\n",
        }
        for name, text in cases.items():
            with self.subTest(name):
                self.assertEqual(tool.find_published_digest(text, "a.zip", "SHA256"), self.SHA256)

    def test_refuses_a_missing_or_ambiguous_digest(self):
        cases = {
            "other file only": f"{self.SHA256}  b.zip\n",
            "wrong length": f"{self.SHA256[:-2]}  a.zip\n",
            "two digests": f"{self.SHA256}  a.zip\n{'e' * 64}  a.zip\n",
            "html page": "<html>Not Found</html>",
        }
        for name, text in cases.items():
            with self.subTest(name), self.assertRaises(tool.CatalogError):
                tool.find_published_digest(text, "a.zip", "SHA256")


class CheckTest(unittest.TestCase):
    def setUp(self):
        with open(BUILT_IN_CATALOG, encoding="utf-8") as catalog_file:
            self.catalog = json.load(catalog_file)
        for kind, (archs, algorithm) in tool.ROWS.items():
            for arch in archs:
                self.catalog[kind][arch]["hash"] = "a" * tool.DIGEST_LENGTHS[algorithm]
                self.catalog[kind][arch]["size"] = 123456

    def problems(self, require_digests=True):
        return tool.catalog_problems(json.dumps(self.catalog), require_digests)

    def test_the_built_in_catalog_is_sound_but_not_releasable_without_digests(self):
        with open(BUILT_IN_CATALOG, encoding="utf-8") as catalog_file:
            text = catalog_file.read()
        self.assertEqual(tool.catalog_problems(text, require_digests=False), [])
        if any(entry["hash"] == "" for row in json.loads(text).values() for key, entry in row.items() if key != "version"):
            self.assertNotEqual(tool.catalog_problems(text, require_digests=True), [])

    def test_accepts_a_filled_catalog(self):
        self.assertEqual(self.problems(), [])

    def test_refuses_each_defect(self):
        defects = {
            "empty digest": lambda c: c["vector"]["amd64"].update(hash=""),
            "upper-case digest": lambda c: c["vector"]["amd64"].update(hash="A" * 64),
            "short digest": lambda c: c["elastic-agent"]["arm64"].update(hash="a" * 64),
            "wrong algorithm": lambda c: c["telegraf"]["amd64"].update(algorithm="SHA1"),
            "plain http": lambda c: c["alloy"]["amd64"].update(url=c["alloy"]["amd64"]["url"].replace("https", "http")),
            "stale version in the url": lambda c: c["telegraf"].update(version="1.99.0"),
            "missing architecture": lambda c: c["telegraf"].pop("arm64"),
            "extra kind": lambda c: c.update(nginx={"version": "1"}),
            "single quote": lambda c: c["vector"].update(version="0.60.0\u2019"),
            "no size": lambda c: c["vector"]["amd64"].pop("size"),
            "size of zero": lambda c: c["vector"]["amd64"].update(size=0),
            "negative size": lambda c: c["vector"]["amd64"].update(size=-5),
            "size as text": lambda c: c["vector"]["amd64"].update(size="123"),
            "size as a fraction": lambda c: c["vector"]["amd64"].update(size=12.5),
            "size as a boolean": lambda c: c["vector"]["amd64"].update(size=True),
        }
        for name, change in defects.items():
            with self.subTest(name):
                self.setUp()
                change(self.catalog)
                self.assertNotEqual(self.problems(), [])

    def test_allows_only_empty_digests_and_sizes_of_zero_when_asked(self):
        self.catalog["vector"]["amd64"].update(hash="", size=0)
        self.assertEqual(self.problems(require_digests=False), [])
        self.assertNotEqual(self.problems(require_digests=True), [])
        self.catalog["vector"]["amd64"]["hash"] = "xyz"
        self.assertNotEqual(self.problems(require_digests=False), [])
        self.catalog["vector"]["amd64"].update(hash="", size=-1)
        self.assertNotEqual(self.problems(require_digests=False), [])


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp()
        self.path = os.path.join(self.directory, "payloads.json")
        shutil.copyfile(BUILT_IN_CATALOG, self.path)
        with open(self.path, encoding="utf-8") as catalog_file:
            self.original = catalog_file.read()
        self.site = VendorSite(json.loads(self.original))

    def tearDown(self):
        shutil.rmtree(self.directory)

    def run_tool(self, *arguments):
        with contextlib.redirect_stderr(io.StringIO()) as errors:
            code = tool.main(["--catalog", self.path, *arguments], opener=served(self.site.table))
        return code, errors.getvalue()

    def test_writes_digests_that_the_download_and_the_vendor_agree_on(self):
        code, errors = self.run_tool()
        self.assertEqual(code, 0, errors)
        with open(self.path, encoding="utf-8") as catalog_file:
            catalog = json.load(catalog_file)
        for (kind, arch), digest in self.site.digests.items():
            self.assertEqual(catalog[kind][arch]["hash"], digest)
            self.assertEqual(catalog[kind][arch]["size"], len(self.site.table[catalog[kind][arch]["url"]]))
        self.assertEqual(self.run_tool("--check")[0], 0)
        self.assertEqual(sorted(os.listdir(self.directory)), ["payloads.json"])

    def test_writes_nothing_when_an_archive_differs_from_its_published_digest(self):
        url = json.loads(self.original)["alloy"]["amd64"]["url"]
        self.site.table[url] = b"tampered"
        code, errors = self.run_tool()
        self.assertEqual(code, 1)
        self.assertIn("differs from the published", errors)
        with open(self.path, encoding="utf-8") as catalog_file:
            self.assertEqual(catalog_file.read(), self.original)

    def test_writes_nothing_when_a_digest_file_is_missing(self):
        catalog = json.loads(self.original)
        del self.site.table[tool.published_digest_url("vector", "0.60.0", catalog["vector"]["amd64"]["url"])]
        self.assertEqual(self.run_tool()[0], 1)
        with open(self.path, encoding="utf-8") as catalog_file:
            self.assertEqual(catalog_file.read(), self.original)

    def test_refuses_plain_http_itself(self):
        with self.assertRaises(tool.CatalogError):
            tool.open_https("http://dl.example/a.zip")


if __name__ == "__main__":
    unittest.main()
