#!/usr/bin/env python3
"""Writes the Unicode tables of the URL host parser as C++ arrays.

Reads the Unicode Character Database and the IDNA mapping table (UTS #46) from a directory laid
out like Debian's /usr/share/unicode and writes one .inc file of constexpr arrays that
src/url/unicode_tables.cpp includes. Run by the build; takes no network and no other input.

The IDNA statuses are resolved for UseSTD3ASCIIRules=false, the only way the URL parser uses
them: disallowed_STD3_valid becomes valid and disallowed_STD3_mapped becomes mapped.
"""

import argparse
import os
import re
import sys

IDNA_STATUS = {
    "valid": "Valid",
    "ignored": "Ignored",
    "mapped": "Mapped",
    "deviation": "Deviation",
    "disallowed": "Disallowed",
    "disallowed_STD3_valid": "Valid",
    "disallowed_STD3_mapped": "Mapped",
}

BIDI_CLASSES = ["L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS", "ON",
                "LRE", "LRO", "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"]
JOINING_TYPES = {"U": "U", "L": "L", "R": "R", "D": "D", "T": "T", "C": "C"}
MARK_CATEGORIES = {"Mn", "Mc", "Me"}
HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3


def data_lines(path):
    """Yields the fields of each data line, comments and blank lines removed."""
    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    first, _, last = text.partition("..")
    return int(first, 16), int(last or first, 16)


def file_version(path):
    with open(path, encoding="utf-8") as file:
        head = file.read(2000)
    match = re.search(r"Version: (\d+\.\d+\.\d+)", head) or re.search(r"-(\d+\.\d+\.\d+)\.txt", head)
    if not match:
        sys.exit(f"{path}: no Unicode version in its header")
    return match.group(1)


def merge_ranges(rows):
    """Joins neighbouring (first, last, value) rows that carry the same value."""
    merged = []
    for first, last, value in sorted(rows):
        if merged and merged[-1][1] + 1 == first and merged[-1][2] == value:
            merged[-1] = (merged[-1][0], last, value)
        else:
            merged.append((first, last, value))
    return merged


def read_idna(path):
    rows = []
    mapping_data = []
    mapping_index = {}
    for fields in data_lines(path):
        first, last = code_range(fields[0])
        status = IDNA_STATUS[fields[1]]
        # Only mapped code points are replaced; a deviation keeps its code point in
        # nontransitional processing, so its transitional mapping is left out.
        mapping = ()
        if status == "Mapped":
            mapping = tuple(int(cp, 16) for cp in fields[2].split())
        if mapping not in mapping_index:
            mapping_index[mapping] = len(mapping_data)
            mapping_data.extend(mapping)
        rows.append((first, last, (status, mapping_index[mapping], len(mapping))))
    return merge_ranges(rows), mapping_data


def read_property(path, values=None, keep=None):
    rows = []
    for fields in data_lines(path):
        first, last = code_range(fields[0])
        value = fields[1]
        if keep is not None and value not in keep:
            continue
        if values is not None:
            value = values[value]
        rows.append((first, last, value))
    return merge_ranges(rows)


def read_unicode_data(path):
    """Canonical decompositions (one level) and combining classes from UnicodeData.txt."""
    decompositions = {}
    combining = {}
    for fields in data_lines(path):
        code_point = int(fields[0], 16)
        if fields[3] != "0":
            combining[code_point] = int(fields[3])
        if fields[5] and not fields[5].startswith("<"):
            decompositions[code_point] = [int(cp, 16) for cp in fields[5].split()]
    return decompositions, combining


def full_decomposition(code_point, decompositions):
    if code_point not in decompositions:
        return [code_point]
    out = []
    for part in decompositions[code_point]:
        out.extend(full_decomposition(part, decompositions))
    return out


def composition_pairs(decompositions, combining, exclusions):
    """The primary composites: pairs that canonical composition joins again."""
    pairs = []
    for code_point, parts in decompositions.items():
        if len(parts) != 2 or code_point in exclusions:
            continue
        if combining.get(code_point, 0) != 0 or combining.get(parts[0], 0) != 0:
            continue  # non-starter decompositions never recompose
        pairs.append((parts[0], parts[1], code_point))
    return sorted(pairs)


def hex_list(values, per_line=10):
    lines = []
    for start in range(0, len(values), per_line):
        lines.append("    " + ", ".join(values[start:start + per_line]) + ",")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--unicode-dir", required=True)
    parser.add_argument("--version", required=True, help="the Unicode version the files must have")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    root = args.unicode_dir
    paths = {
        "idna": os.path.join(root, "idna", "IdnaMappingTable.txt"),
        "data": os.path.join(root, "UnicodeData.txt"),
        "exclusions": os.path.join(root, "CompositionExclusions.txt"),
        "bidi": os.path.join(root, "extracted", "DerivedBidiClass.txt"),
        "joining": os.path.join(root, "extracted", "DerivedJoiningType.txt"),
        "combining": os.path.join(root, "extracted", "DerivedCombiningClass.txt"),
        "category": os.path.join(root, "extracted", "DerivedGeneralCategory.txt"),
    }
    for name, path in paths.items():
        if name != "data" and file_version(path) != args.version:
            sys.exit(f"{path}: Unicode {file_version(path)}, expected {args.version}")

    idna_rows, idna_mapping = read_idna(paths["idna"])
    bidi_rows = [row for row in read_property(paths["bidi"]) if row[2] != "L"]
    joining_rows = [row for row in read_property(paths["joining"], JOINING_TYPES) if row[2] != "U"]
    combining_rows = [row for row in read_property(paths["combining"], keep=None) if row[2] != "0"]
    mark_rows = merge_ranges((first, last, True)
                             for first, last, _ in read_property(paths["category"], keep=MARK_CATEGORIES))
    decompositions, combining = read_unicode_data(paths["data"])
    exclusions = {first for fields in data_lines(paths["exclusions"])
                  for first in range(code_range(fields[0])[0], code_range(fields[0])[1] + 1)}

    decomposition_rows = []
    decomposition_data = []
    for code_point in sorted(decompositions):
        if HANGUL_FIRST <= code_point <= HANGUL_LAST:
            continue  # Hangul syllables decompose by formula
        parts = full_decomposition(code_point, decompositions)
        decomposition_rows.append((code_point, len(decomposition_data), len(parts)))
        decomposition_data.extend(parts)
    pairs = composition_pairs(decompositions, combining, exclusions)

    # The field widths of the C++ row types.
    if len(decomposition_data) > 0xFFFF or max(length for _, _, length in decomposition_rows) > 0xFF:
        sys.exit("decompositions do not fit the Decomposition row")
    if max(length for _, _, (_, _, length) in idna_rows) > 0xFF or len(idna_mapping) > 0xFFFF:
        sys.exit("an IDNA mapping does not fit the IdnaRange row")
    # An IDNA row holds no last code point: the rows cover every code point, so a row ends
    # where the next begins.
    if (idna_rows[0][0] != 0 or idna_rows[-1][1] != 0x10FFFF
            or any(row[0] != before[1] + 1 for before, row in zip(idna_rows, idna_rows[1:]))):
        sys.exit("the IDNA mapping table does not cover every code point exactly once")

    out = []
    out.append("// Generated by generate_unicode_tables.py from the Unicode Character Database and")
    out.append(f"// the IDNA mapping table, Unicode {args.version}. Do not edit.")
    out.append("")
    out.append(f'inline constexpr std::string_view kUnicodeVersion = "{args.version}";')
    out.append("")
    def array(declaration, rows):
        out.append(f"inline constexpr {declaration}[] = {{")
        out.extend(f"    {{{row}}}," for row in rows)
        out.append("};")

    def code_points(declaration, values):
        out.append(f"inline constexpr {declaration}[] = {{")
        out.append(hex_list([f"0x{cp:X}" for cp in values]))
        out.append("};")

    array("IdnaRange kIdnaRanges", (f"0x{first:X}, {offset}, {length}, IdnaStatus::{status}"
                                    for first, _, (status, offset, length) in idna_rows))
    code_points("char32_t kIdnaMappingData", idna_mapping)
    array("PropertyRange<BidiClass> kBidiClassRanges",
          (f"0x{first:X}, 0x{last:X}, BidiClass::{value}" for first, last, value in bidi_rows))
    array("PropertyRange<JoiningType> kJoiningTypeRanges",
          (f"0x{first:X}, 0x{last:X}, JoiningType::{value}" for first, last, value in joining_rows))
    array("PropertyRange<std::uint8_t> kCombiningClassRanges",
          (f"0x{first:X}, 0x{last:X}, {value}" for first, last, value in combining_rows))
    array("PropertyRange<bool> kMarkRanges", (f"0x{first:X}, 0x{last:X}, true" for first, last, _ in mark_rows))
    array("Decomposition kDecompositions",
          (f"0x{cp:X}, {offset}, {length}" for cp, offset, length in decomposition_rows))
    code_points("char32_t kDecompositionData", decomposition_data)
    array("CompositionPair kCompositionPairs", (f"0x{a:X}, 0x{b:X}, 0x{c:X}" for a, b, c in pairs))

    text = "\n".join(out) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    # Rewrite only on change, so that a rerun does not force a rebuild.
    if os.path.exists(args.output):
        with open(args.output, encoding="utf-8") as file:
            if file.read() == text:
                return
    with open(args.output, "w", encoding="utf-8") as file:
        file.write(text)


if __name__ == "__main__":
    main()
