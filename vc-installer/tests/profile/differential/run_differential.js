"use strict";
// Differential test of our URL parser and the profile's listener rules against whatwg-url.
// Usage: node run_differential.js URL_VERDICTS_PROGRAM [--seed N] [--count N] [--table FILE]
// The corpus is generated; FILE is the acceptance table, whose URLs are added to the corpus and
// whose recorded verdicts must still be the Standard's. Ends with exit code 1 on any
// disagreement, listing each.

const fs = require("node:fs");
const { spawnSync } = require("node:child_process");
// The Punycode decoder that whatwg-url itself uses (through tr46).
const punycode = require(require.resolve("punycode/", { paths: [require.resolve("tr46")] }));
const { buildCorpus } = require("./corpus.js");
const { parse, verdictOf, INVALID_URL, NOT_HTTPS } = require("./reference.js");
const { stableCodePoints } = require("./unicode_drift.js");

function option(name, fallback) {
  const index = process.argv.indexOf(name);
  return index > 0 ? process.argv[index + 1] : fallback;
}

const program = process.argv[2];
const seed = Number(option("--seed", 20240917));
const count = Number(option("--count", 30000));
const tablePath = option("--table", null);
const table = tablePath
  ? fs.readFileSync(tablePath, "utf8").trimEnd().split("\n").map((line) => JSON.parse(line))
  : [];
const unicode = stableCodePoints(process.env.VC_UNICODE_DIR || "/usr/share/unicode");
const { stable, drifted } = unicode;
const corpus = [...new Set([...table.map((row) => row.url), ...buildCorpus(seed, count, unicode)])];

const SHORT = { ok: "ok", [INVALID_URL]: "invalid-url", [NOT_HTTPS]: "not-https" };
const staleRows = table.filter((row) => SHORT[verdictOf(row.url, parse(row.url))] !== row.verdict);
if (staleRows.length > 0) {
  console.log(`${staleRows.length} rows of ${tablePath} no longer match the Standard:`);
  for (const row of staleRows) console.log(`  ${JSON.stringify(row)}`);
}

const run = spawnSync(program, [], {
  input: `${corpus.map((text) => JSON.stringify(text)).join("\n")}\n`,
  maxBuffer: 1 << 30,
  encoding: "utf8",
});
if (run.status !== 0) {
  console.error(`${program} failed: ${run.status} ${run.stderr}`);
  process.exit(2);
}
const ours = run.stdout.trimEnd().split("\n").map((line) => JSON.parse(line));
if (ours.length !== corpus.length) {
  console.error(`expected ${corpus.length} results, got ${ours.length}`);
  process.exit(2);
}

// A text can name code points that the corpus never draws: an "xn--" label decodes to
// whatever its digits say. When one of those has different IDNA data in the two Unicode
// versions, a difference is a matter of version; such differences are listed, not failed.
function versionDriftIn(text) {
  const drifted = [];
  // Hosts are percent-decoded and mapped before the labels are looked at.
  const percentDecoded = text.replace(/(?:%[0-9a-f]{2})+/giu, (run) =>
    Buffer.from(run.replace(/%/gu, ""), "hex").toString("utf8"),
  );
  for (const match of `${text} ${percentDecoded}`.normalize("NFKC").toLowerCase().matchAll(/xn--([a-z0-9-]*)/gu)) {
    let decoded = "";
    try {
      decoded = punycode.decode(match[1]);
    } catch {
      continue;
    }
    for (const ch of decoded) {
      const cp = ch.codePointAt(0);
      if (!stable.has(cp)) drifted.push(`U+${cp.toString(16).toUpperCase().padStart(4, "0")}`);
    }
  }
  return drifted;
}

const FIELDS = ["scheme", "username", "password", "host", "port", "query", "fragment"];
const disagreements = [];
const explained = [];
let valid = 0;
let accepted = 0;
for (let i = 0; i < corpus.length; ++i) {
  const expected = parse(corpus[i]);
  const verdict = verdictOf(corpus[i], expected);
  const got = ours[i];
  const problems = [];
  if (got.valid !== (expected !== null)) problems.push(`valid: ours ${got.valid}`);
  if (expected !== null && got.valid) {
    for (const field of FIELDS) {
      if (got[field] !== expected[field]) problems.push(`${field}: ours ${JSON.stringify(got[field])}, standard ${JSON.stringify(expected[field])}`);
    }
  }
  if (got.verdict !== verdict) problems.push(`verdict: ours "${got.verdict}", standard "${verdict}"`);
  if (problems.length > 0) {
    const drift = versionDriftIn(corpus[i]);
    const line = `${JSON.stringify(corpus[i])}\n    ${problems.join("\n    ")}`;
    if (drift.length > 0) explained.push(`${line}\n    decodes to ${drift.join(" ")}, whose IDNA data changed after Unicode 15.0`);
    else disagreements.push(line);
  }
  if (expected !== null) ++valid;
  if (verdict === "ok") ++accepted;
}

console.log(
  `${corpus.length} URLs (seed ${seed}, ${table.length} from the acceptance table): ${valid} valid, ${accepted} accepted as agent listeners; ` +
    `${drifted} code points left out because their IDNA data differs between Unicode 15.0 and whatwg-url's tables`,
);
if (explained.length > 0) {
  console.log(`${explained.length} differences explained by the Unicode version:`);
  for (const line of explained.slice(0, 50)) console.log(`  ${line}`);
}
if (disagreements.length > 0) {
  console.log(`${disagreements.length} disagreements:`);
  for (const line of disagreements.slice(0, 200)) console.log(`  ${line}`);
}
if (disagreements.length > 0 || staleRows.length > 0) process.exit(1);
console.log("no disagreements");
