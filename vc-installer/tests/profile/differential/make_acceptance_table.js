"use strict";
// Writes the acceptance table of agent listener URLs: hand-picked cases, every refused
// character at the start, inside and at the end of a URL, and a sample of the generated
// corpus, each with the verdict that the WHATWG URL Standard (whatwg-url) leads to.
// Usage: node make_acceptance_table.js OUTPUT.jsonl
// The table is kept in the repository; run_differential.js checks it against whatwg-url again.

const fs = require("node:fs");
const { fixedCases, Generator } = require("./corpus.js");
const { parse, verdictOf, REFUSED_IN_TEXT, INVALID_URL, NOT_HTTPS } = require("./reference.js");
const { stableCodePoints } = require("./unicode_drift.js");

const SHORT = { ok: "ok", [INVALID_URL]: "invalid-url", [NOT_HTTPS]: "not-https" };

function verdict(url) {
  return SHORT[verdictOf(url, parse(url))];
}

const urls = fixedCases({ withRefusedEverywhere: false });
for (const cp of REFUSED_IN_TEXT) {
  const ch = String.fromCodePoint(cp);
  urls.push(`${ch}https://vc.example.com/agents`, `https://vc.exa${ch}mple.com/agents`, `http://localhost:8080/${ch}`);
}

// From the generated corpus, the same number of each verdict.
const generator = new Generator(424242, stableCodePoints(process.env.VC_UNICODE_DIR || "/usr/share/unicode"));
const wanted = { ok: 700, "invalid-url": 500, "not-https": 500 };
const taken = { ok: 0, "invalid-url": 0, "not-https": 0 };
while (Object.keys(wanted).some((key) => taken[key] < wanted[key])) {
  const url = generator.url();
  const short = verdict(url);
  if (taken[short] < wanted[short]) {
    ++taken[short];
    urls.push(url);
  }
}

const lines = [...new Set(urls)].map((url) => JSON.stringify({ url, verdict: verdict(url) }));
fs.writeFileSync(process.argv[2], `${lines.join("\n")}\n`);
console.log(`${lines.length} URLs written to ${process.argv[2]}`);
