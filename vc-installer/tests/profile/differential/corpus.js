"use strict";
// A seeded corpus of agent listener URLs: real-looking URLs, internationalised hosts from many
// scripts, IPv4 and IPv6 forms, random edits of all of them, and every character that the
// profile rules refuse at every position of a few URLs.

const { parse, REFUSED_IN_TEXT } = require("./reference.js");

function mulberry32(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Scripts and blocks that host names are drawn from: [first, last] code point ranges.
const SCRIPTS = {
  latin: [[0x61, 0x7a], [0xc0, 0x24f], [0x1e00, 0x1eff]],
  greek: [[0x370, 0x3ff], [0x1f00, 0x1fff]],
  cyrillic: [[0x400, 0x52f]],
  armenian: [[0x531, 0x58f]],
  hebrew: [[0x591, 0x5f4], [0xfb1d, 0xfb4f]],
  arabic: [[0x600, 0x6ff], [0x750, 0x77f], [0x8a0, 0x8ff], [0xfb50, 0xfdff], [0xfe70, 0xfeff]],
  syriac: [[0x700, 0x74f]],
  thaana: [[0x780, 0x7b1]],
  nko: [[0x7c0, 0x7ff]],
  devanagari: [[0x900, 0x97f]],
  bengali: [[0x980, 0x9ff]],
  gurmukhi: [[0xa00, 0xa7f]],
  tamil: [[0xb80, 0xbff]],
  telugu: [[0xc00, 0xc7f]],
  kannada: [[0xc80, 0xcff]],
  malayalam: [[0xd00, 0xd7f]],
  sinhala: [[0xd80, 0xdff]],
  thai: [[0xe00, 0xe7f]],
  lao: [[0xe80, 0xeff]],
  tibetan: [[0xf00, 0xfff]],
  myanmar: [[0x1000, 0x109f]],
  georgian: [[0x10a0, 0x10ff], [0x1c90, 0x1cbf]],
  hangul: [[0x1100, 0x11ff], [0xac00, 0xd7a3], [0x3130, 0x318f], [0xffa0, 0xffdc]],
  ethiopic: [[0x1200, 0x139f]],
  cherokee: [[0x13a0, 0x13ff], [0xab70, 0xabbf]],
  khmer: [[0x1780, 0x17ff]],
  mongolian: [[0x1800, 0x18af]],
  cjk: [[0x4e00, 0x9fff], [0x3400, 0x4dbf], [0x20000, 0x2a6df], [0xf900, 0xfaff], [0x2f800, 0x2fa1f]],
  kana: [[0x3040, 0x30ff], [0xff61, 0xff9f], [0x31f0, 0x31ff]],
  fullwidth: [[0xff01, 0xff5e]],
  marks: [[0x300, 0x36f], [0x1ab0, 0x1aff], [0x20d0, 0x20ff], [0xfe20, 0xfe2f]],
  symbols: [[0x2000, 0x2bff], [0x3000, 0x33ff], [0x1d400, 0x1d7ff], [0x1f100, 0x1f6ff]],
  historic: [[0x10000, 0x1bfff]],
  anything: [[0x80, 0x10ffff]],
};

// Characters with their own IDNA rules: ignored, deviations, joiners, dots, mapped to
// several characters or to ASCII punctuation.
const SPECIALS = [
  0xad, 0xdf, 0x3c2, 0x200b, 0x200c, 0x200d, 0x2060, 0xfeff, 0xfe00, 0xfe0f, 0x3002, 0xff0e,
  0xff61, 0x2488, 0x2474, 0x1f101, 0x2100, 0x2101, 0x2a74, 0xfdfa, 0x3300, 0x33ff, 0x2154, 0xfffd,
  0xe000, 0x130, 0x131, 0x1e9b, 0x34f, 0x180b, 0x94d, 0x9cd, 0x6f0, 0x660, 0x669, 0x5be, 0x200e,
  0x200f, 0xff03, 0xff0f, 0xff1a, 0xff20, 0xff3b, 0xff3c, 0xff05, 0x2024, 0xfe52, 0xff0d,
];

const URL_PUNCTUATION = [..."/:?#@[]\\.%^|<> \"'`{}_-~+!$&()*,;=\t\n\r"];

class Generator {
  constructor(seed, { stable, valid }) {
    this.random = mulberry32(seed);
    this.stable = stable;
    this.pools = {};
    this.validPools = {};
    for (const [name, ranges] of Object.entries(SCRIPTS)) {
      this.pools[name] = this.pool(ranges);
      this.validPools[name] = this.pools[name].filter((cp) => valid.has(cp) && cp > 0x7f);
    }
    this.specials = SPECIALS.filter((cp) => stable.has(cp));
  }

  pool(ranges) {
    const out = [];
    for (const [first, last] of ranges) {
      const step = last - first > 20000 ? Math.ceil((last - first) / 20000) : 1;
      for (let cp = first; cp <= last; cp += step) {
        if (this.stable.has(cp) && !(cp >= 0xd800 && cp <= 0xdfff)) out.push(cp);
      }
    }
    return out;
  }

  int(n) {
    return Math.floor(this.random() * n);
  }
  chance(p) {
    return this.random() < p;
  }
  pick(items) {
    return items[this.int(items.length)];
  }
  char(poolName) {
    return String.fromCodePoint(this.pick(this.pools[poolName]));
  }
  validChar(poolName) {
    const pool = this.validPools[poolName].length > 0 ? this.validPools[poolName] : this.pools[poolName];
    return String.fromCodePoint(this.pick(pool));
  }

  asciiLabel() {
    const alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    let out = "";
    const length = 1 + this.int(10);
    for (let i = 0; i < length; ++i) out += this.pick(alphabet);
    return out;
  }

  // Mostly characters that IDNA allows, in one script with some Latin.
  cleanLabel() {
    const script = this.pick(Object.keys(SCRIPTS).filter((name) => name !== "marks" && name !== "anything"));
    let out = "";
    const length = 1 + this.int(10);
    for (let i = 0; i < length; ++i) {
      if (this.chance(0.1)) out += this.pick([..."abcxyz019-"]);
      else out += this.validChar(script);
    }
    return out;
  }

  scriptLabel() {
    const script = this.pick(Object.keys(SCRIPTS));
    let out = "";
    const length = 1 + this.int(8);
    for (let i = 0; i < length; ++i) {
      if (this.chance(0.1)) out += String.fromCodePoint(this.pick(this.specials));
      else if (this.chance(0.15)) out += this.char("latin");
      else if (this.chance(0.1)) out += this.char("marks");
      else out += this.char(script);
    }
    return out;
  }

  // Right-to-left letters with digits of several kinds and marks: the bidi rule's domain.
  bidiLabel() {
    const parts = ["hebrew", "arabic", "arabic", "syriac", "thaana", "nko", "latin"];
    const digits = ["0123456789", "\u0660\u0661\u0662\u0669", "\u06f0\u06f1\u06f9"];
    let out = "";
    const length = 1 + this.int(7);
    for (let i = 0; i < length; ++i) {
      if (this.chance(0.2)) out += this.pick(this.pick(digits));
      else if (this.chance(0.1)) out += this.pick(["-", "\u064b", "\u0651", "\u05b0", "\u0300"]);
      else out += this.char(this.pick(parts));
    }
    return out;
  }

  // Joiners next to viramas, joining letters and transparent marks: the ContextJ rules.
  joinerLabel() {
    const viramaScripts = ["\u0915\u094d", "\u0995\u09cd", "\u0b95\u0bcd", "\u0d15\u0d4d", "\u1780\u17d2"];
    const joining = ["\u0628", "\u0644", "\u0627", "\u062f", "\u0630", "\u0640", "\u0710", "\u0712", "\u07ca", "\u1820"];
    const transparent = ["\u064b", "\u0651", "\u0670", "\u0300", "\u200b"];
    let out = "";
    const length = 2 + this.int(6);
    for (let i = 0; i < length; ++i) {
      const roll = this.int(6);
      if (roll === 0) out += this.pick(viramaScripts);
      else if (roll === 1) out += this.pick(["\u200c", "\u200d"]);
      else if (roll === 2) out += this.pick(transparent);
      else if (roll === 3) out += "a";
      else out += this.pick(joining);
    }
    return out;
  }

  // An "xn--" label: a real encoding, a damaged one or a made-up one.
  aceLabel() {
    const label = this.chance(0.5) ? this.cleanLabel() : this.bidiLabel();
    const parsed = parse(`https://${label}/`);
    let ace = parsed && parsed.host && parsed.host.startsWith("xn--") ? parsed.host.split(".")[0] : `xn--${this.asciiLabel()}`;
    const roll = this.int(8);
    if (roll === 0) ace = ace.toUpperCase();
    else if (roll === 1) ace = ace.slice(0, -1);
    else if (roll === 2) ace += this.pick("a-9z");
    else if (roll === 3) ace = `xn--${this.pick(["", "-", "a", "ab-", "-a", "9999999999", "zzzzzzzzzzzzzz", "abc-def", "XN--ls8h"])}`;
    else if (roll === 4) ace = `xn--${this.asciiLabel()}-${this.asciiLabel()}`;
    else if (roll === 5) ace = ace.replace(/^xn--/u, "xn--xn--");
    return ace;
  }

  label() {
    const roll = this.int(12);
    if (roll < 3) return this.asciiLabel();
    if (roll < 6) return this.cleanLabel();
    if (roll < 8) return this.scriptLabel();
    if (roll < 10) return this.bidiLabel();
    if (roll < 11) return this.joinerLabel();
    return this.aceLabel();
  }

  domain() {
    if (this.chance(0.35)) {
      const first = this.chance(0.7) ? this.cleanLabel() : this.bidiLabel();
      return `${first}.${this.pick(["com", "example", "xn--p1ai", "рф", "中国", "مصر", "ישראל", "भारत", "한국", "Ελλάδα"])}`;
    }
    const count = 1 + this.int(4);
    const labels = [];
    for (let i = 0; i < count; ++i) labels.push(this.label());
    let out = labels.join(this.chance(0.85) ? "." : this.pick(["\u3002", "\uff0e", "\uff61", "."]));
    if (this.chance(0.1)) out += this.pick([".", "\u3002", ".."]);
    if (this.chance(0.1)) out = this.pick(["localhost", "LOCALHOST", "LocalHost", "localhost.", "ｌｏｃａｌｈｏｓｔ", "xn--localhost"]);
    return out;
  }

  ipv4Part() {
    const value = this.pick([0, 1, 127, 255, 256, 4095, 65535, 16777215, 4294967295, 4294967296, this.int(300)]);
    const roll = this.int(8);
    if (roll === 0) return `0x${value.toString(16)}`;
    if (roll === 1) return `0X${value.toString(16).toUpperCase()}`;
    if (roll === 2) return `0${value.toString(8)}`;
    if (roll === 3) return this.pick(["", "0x", "0", "00", "08", "09", "0xg", "1e1", "-1", "١"]);
    return String(value);
  }

  ipv4() {
    const count = 1 + this.int(5);
    const parts = [];
    for (let i = 0; i < count; ++i) parts.push(this.ipv4Part());
    let out = parts.join(".");
    if (this.chance(0.15)) out += ".";
    if (this.chance(0.1)) out = out.replace(/\./gu, "\u3002");
    if (this.chance(0.05)) out = [...out].map((c) => (c >= "0" && c <= "9" ? String.fromCodePoint(c.codePointAt(0) + 0xfee0) : c)).join("");
    if (this.chance(0.1)) out = `${this.asciiLabel()}.${out}`;
    return out;
  }

  ipv6() {
    const pieces = [];
    const count = this.chance(0.8) ? 8 : this.int(10);
    for (let i = 0; i < count; ++i) {
      const value = this.pick([0, 0, 0, 1, 0xffff, 0xdb8, 0x2001, this.int(0x10000)]);
      let text = value.toString(16);
      if (this.chance(0.2)) text = text.toUpperCase();
      if (this.chance(0.1)) text = `0${text}`;
      pieces.push(text);
    }
    if (this.chance(0.3)) {
      const tail = `${this.int(300)}.${this.int(256)}.${this.int(256)}.${this.pick([1, "01", 256, ""])}`;
      pieces.splice(Math.max(0, pieces.length - 2), 2, tail);
    }
    let out = pieces.join(":");
    if (this.chance(0.5)) {
      const start = this.int(pieces.length + 1);
      const length = this.int(4);
      const head = pieces.slice(0, start).join(":");
      const rest = pieces.slice(Math.min(pieces.length, start + length)).join(":");
      out = `${head}::${rest}`;
    }
    if (this.chance(0.05)) out = this.pick(["::", ":::", "::1", "0:0:0:0:0:0:0:1", "::ffff:127.0.0.1", "::127.0.0.1", "1::2::3", ":1", "1:", "0000:0000::0001"]);
    return `[${out}]`;
  }

  percentEncoded(host) {
    let out = "";
    for (const ch of host) {
      if (this.chance(0.3)) {
        for (const byte of Buffer.from(ch, "utf8")) out += `%${byte.toString(16).padStart(2, "0")}`;
      } else {
        out += ch;
      }
    }
    if (this.chance(0.2)) out += this.pick(["%", "%2", "%zz", "%ff", "%c3", "%2e", "%00", "%20", "%2F", "%5B"]);
    return out;
  }

  host() {
    const roll = this.int(10);
    if (roll < 5) return this.domain();
    if (roll < 7) return this.ipv4();
    if (roll < 9) return this.ipv6();
    return this.percentEncoded(this.domain());
  }

  url() {
    const scheme = this.pick(["https", "https", "https", "http", "http", "HTTPS", "HtTp", "ws", "wss", "ftp", "file", "foo", "a+b-c.d", "1http", "", "h ttps", "https\t"]);
    const slashes = this.pick(["//", "//", "//", "//", "/", "", "\\\\", "///", "/\\", "\\/"]);
    const userinfo = this.chance(0.85) ? "" : this.pick(["user@", "user:pass@", ":@", "@", ":pw@", "u@v@", "a%40b@", "ü:ö@", "::@"]);
    const port = this.chance(0.7) ? "" : this.pick([":", ":0", ":443", ":80", ":8443", ":65535", ":65536", ":99999999999", ":8x", ":00080", ":-1", ": 1"]);
    const pathPart = this.pick(["", "/", "/agents", "/a/b/", "/ü", "/a?b", "\\x", "/%41"]);
    const query = this.chance(0.85) ? "" : this.pick(["?", "?q=1", "??"]);
    const fragment = this.chance(0.85) ? "" : this.pick(["#", "#frag", "#?x"]);
    let out = `${scheme}:${slashes}${userinfo}${this.host()}${port}${pathPart}${query}${fragment}`;
    const edits = this.chance(0.6) ? 0 : 1 + this.int(3);
    for (let i = 0; i < edits; ++i) out = this.edit(out);
    return out;
  }

  // One random insertion, deletion or replacement.
  edit(text) {
    const chars = [...text];
    const at = this.int(chars.length + 1);
    const roll = this.int(6);
    let ch;
    if (roll === 0) ch = this.pick(URL_PUNCTUATION);
    else if (roll === 1) ch = String.fromCodePoint(this.pick(this.specials));
    else if (roll === 2) ch = String.fromCodePoint(this.pick(REFUSED_IN_TEXT));
    else if (roll === 3) ch = this.char("anything");
    else ch = this.pick([..."aZ09.-"]);
    const kind = this.int(3);
    if (kind === 0) chars.splice(at, 0, ch);
    else if (kind === 1) chars.splice(at, 1);
    else chars.splice(at, 1, ch);
    return chars.join("");
  }
}

// Hand-picked cases and, unless left out, every refused character at every position of a
// few URLs.
function fixedCases({ withRefusedEverywhere = true } = {}) {
  const cases = [
    "https://vc.example.com", "https://vc.example.com/agents", "http://localhost", "http://LOCALHOST:8080/",
    "http://127.0.0.1", "http://127.1", "http://0x7f.1", "http://0x7F000001", "http://2130706433", "http://0177.0.0.1",
    "http://127.0.0.1.", "http://127.0.0.2", "http://localhost.", "http://[::1]", "http://[0:0:0:0:0:0:0:1]",
    "http://[::0:1]", "http://[0000::0001]", "http://[::ffff:127.0.0.1]", "https://ｌｏｃａｌｈｏｓｔ",
    "http://ｌｏｃａｌｈｏｓｔ", "http://127。0。0。1", "http://１２７.０.０.１", "https://user@vc.example.com",
    "https://:pw@vc.example.com", "https://@vc.example.com", "https://:@vc.example.com", "https://vc.example.com?",
    "https://vc.example.com#", "https://vc.example.com/%20", "https://vc.example.com/ ", " https://vc.example.com",
    "vc.example.com", "//vc.example.com", "", "https:", "https://", "https:///vc.example.com", "https:vc.example.com",
    "https:\\\\vc.example.com", "file:///C:/agents", "file://localhost/x", "file://host/x", "file://C|/x",
    "foo://host/", "foo:", "foo:/x", "mailto:agents@example.com", "https://[::1", "https://[]", "https://[:::1]",
    "https://256.256.256.256", "https://1.2.3.4.5", "https://1.2.3.4.", "https://0x100000000", "https://4294967296",
    "https://example.0x", "https://example.09", "https://xn--", "https://xn--a", "https://xn--ls8h", "https://XN--LS8H",
    "https://bücher.de", "https://BÜCHER.de", "https://faß.de", "https://ς.example", "https://a\u200db.example",
    "https://\u0915\u094d\u200d.example", "https://مثال.إختبار", "https://1.مثال", "https://a.מ", "https://exa\u00admple.com",
    "https://例え.テスト", "https://한국.kr", "https://\u0301a.example", "https://a..b", "https://.", "https://..",
    "https://%65xample.com", "https://%zz.com", "https://%ff.com", "https://ex%00ample.com", "https://a b.com",
    "https://a<b.com", "https://a^b.com", "https://a|b.com", "https://a%25b.com", "https://vc.example.com:65535",
    "https://vc.example.com:65536", "https://vc.example.com:443", "http://localhost:80", "https://vc.example.com:0443",
    "wss://vc.example.com", "HTTPS://VC.EXAMPLE.COM/AGENTS", "https://vc.example.com\\agents",
  ];
  if (!withRefusedEverywhere) return cases;
  const bases = ["https://vc.example.com/agents", "http://localhost:8080/", "https://[::1]/x"];
  for (const base of bases) {
    const chars = [...base];
    for (const cp of REFUSED_IN_TEXT) {
      for (let at = 0; at <= chars.length; ++at) {
        const copy = chars.slice();
        copy.splice(at, 0, String.fromCodePoint(cp));
        cases.push(copy.join(""));
      }
    }
  }
  return cases;
}

// unicode: { stable, valid } code point sets of unicode_drift.js.
function buildCorpus(seed, count, unicode) {
  const generator = new Generator(seed, unicode);
  const cases = fixedCases();
  for (let i = 0; i < count; ++i) cases.push(generator.url());
  return cases;
}

module.exports = { buildCorpus, fixedCases, Generator };
