"use strict";
// What the WHATWG URL Standard (as whatwg-url implements it) says about an agent listener URL,
// and the verdict of the profile rules that follows from it. The rules are written here a
// second time, independently of the C++ code, from the rule text.

const whatwgURL = require("whatwg-url");

const INVALID_URL = "invalid agent listener URL";
const NOT_HTTPS =
  "agent listener must be an HTTPS URL without credentials, query or fragment (HTTP is allowed on loopback)";

// Characters that an agent listener URL may not hold as written.
function isRefusedInText(cp) {
  return (
    cp <= 0x20 ||
    (cp >= 0x7f && cp <= 0xa0) ||
    cp === 0x1680 ||
    (cp >= 0x2000 && cp <= 0x200a) ||
    cp === 0x2028 ||
    cp === 0x2029 ||
    cp === 0x202f ||
    cp === 0x205f ||
    cp === 0x3000 ||
    cp === 0x22 ||
    cp === 0x25 ||
    cp === 0x5c
  );
}

const REFUSED_IN_TEXT = [];
for (let cp = 0; cp <= 0x3000; ++cp) {
  if (isRefusedInText(cp)) REFUSED_IN_TEXT.push(cp);
}

// The parsed parts that the comparison looks at, or null when the text is no URL.
function parse(input) {
  const record = whatwgURL.basicURLParse(input);
  if (record === null) return null;
  return {
    scheme: record.scheme,
    username: record.username,
    password: record.password,
    host: record.host === null ? null : whatwgURL.serializeHost(record.host),
    port: record.port,
    query: record.query !== null,
    fragment: record.fragment !== null,
  };
}

function verdictOf(input, parsed) {
  if (parsed === null) return INVALID_URL;
  const loopback = ["localhost", "127.0.0.1", "[::1]"].includes(parsed.host);
  const acceptable =
    (parsed.scheme === "https" || (parsed.scheme === "http" && loopback)) &&
    parsed.username === "" &&
    parsed.password === "" &&
    parsed.host !== null &&
    !parsed.query &&
    !parsed.fragment;
  const clean = ![...input].some((c) => isRefusedInText(c.codePointAt(0)));
  return acceptable && clean ? "ok" : NOT_HTTPS;
}

module.exports = { parse, verdictOf, REFUSED_IN_TEXT, INVALID_URL, NOT_HTTPS };
