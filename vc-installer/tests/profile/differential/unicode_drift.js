"use strict";
// whatwg-url's IDNA tables (from its tr46 dependency) follow a newer Unicode version than the
// 15.0 tables of our build. Code points whose IDNA status or mapping differs between the two
// would show a difference that is a matter of version, not of a fault, so the corpus does not
// use them. The comparison reads the Unicode 15.0 file itself, not our generated tables.

const fs = require("node:fs");
const path = require("node:path");

const STATUS_15 = {
  valid: "valid",
  ignored: "ignored",
  mapped: "mapped",
  deviation: "deviation",
  disallowed: "disallowed",
  disallowed_STD3_valid: "valid",
  disallowed_STD3_mapped: "mapped",
};
const STATUS_TR46 = { 1: "mapped", 2: "valid", 3: "disallowed", 6: "deviation", 7: "ignored" };

function readUnicode15(file) {
  const table = new Map();
  for (const raw of fs.readFileSync(file, "utf8").split("\n")) {
    const line = raw.split("#")[0].trim();
    if (!line) continue;
    const fields = line.split(";").map((f) => f.trim());
    const [first, last = first] = fields[0].split("..").map((h) => parseInt(h, 16));
    const status = STATUS_15[fields[1]];
    const mapping =
      status === "mapped" ? String.fromCodePoint(...fields[2].split(" ").map((h) => parseInt(h, 16))) : "";
    for (let cp = first; cp <= last; ++cp) table.set(cp, `${status}:${mapping}`);
  }
  return table;
}

function readTr46() {
  const file = path.join(path.dirname(require.resolve("tr46")), "lib", "mappingTable.json");
  const table = new Map();
  for (const [range, code, mapping = ""] of JSON.parse(fs.readFileSync(file, "utf8"))) {
    const [first, last] = Array.isArray(range) ? range : [range, range];
    const status = STATUS_TR46[code];
    for (let cp = first; cp <= last; ++cp) table.set(cp, `${status}:${status === "mapped" ? mapping : ""}`);
  }
  return table;
}

// The code points that both versions treat alike, and those of them that are valid.
function stableCodePoints(unicodeDir) {
  const ours = readUnicode15(path.join(unicodeDir, "idna", "IdnaMappingTable.txt"));
  const theirs = readTr46();
  const stable = new Set();
  const valid = new Set();
  let drifted = 0;
  for (const [cp, entry] of ours) {
    if (theirs.get(cp) !== entry) {
      ++drifted;
      continue;
    }
    stable.add(cp);
    if (entry.startsWith("valid:") || entry.startsWith("deviation:")) valid.add(cp);
  }
  return { stable, valid, drifted };
}

module.exports = { stableCodePoints };
