// Writes whatwg_decodings.txt: every WHATWG encoding label with the encoding
// it names, and for each encoding what the Encoding Standard's decoder makes
// of its whole byte range (every byte alone, every lead/trail pair of its
// index tables, the index's four-byte and three-byte forms, and the broken
// sequences whose marks are easy to miscount).
//
// The reference is @exodus/bytes, a pure JavaScript decoder built from the
// standard's index files. Node's own TextDecoder is no reference: it decodes
// with ICU's tables, which differ (KOI8-U's 0xAE, GBK's four-byte forms,
// Big5's paired code points). Run from any folder where the package is
// installed:
//   cd "$(mktemp -d)" && npm install @exodus/bytes@1.16.0 &&
//   node /path/to/generate_whatwg_decodings.mjs > /path/to/whatwg_decodings.txt
//
// Format, one record a line, "#" lines are comments:
//   label LABEL ENCODING
//   same ENCODING OTHER (ENCODING is read as OTHER: the sets of OTHER hold)
//   set ENCODING PREFIX SUFFIX SEPARATOR RANGE...
//   TOKEN... (lines after a set, until "end")
// A set's items are the byte strings PREFIX + one byte from each RANGE +
// SUFFIX, the first RANGE varying slowest; a RANGE is "a-b" or "a-b,c-d" in
// hex, PREFIX and SUFFIX are hex or "-". Decoding the items one after
// another, each followed by SEPARATOR, gives the tokens' texts each followed
// by SEPARATOR's own text. A set whose SEPARATOR is "-" holds sequences
// cut off at the end of a text: each item is decoded alone. A token is one item's code points in hex joined
// by "_" ("~" for none); a lone code point may be written as the difference
// from the last code point before it ("+1f", "-3"). "X:N" stands for N items
// that give X, X+1, ..., "X:N/S" for steps of S (hex) instead of 1, "T*N"
// for N items that each give the token T; "X_Y:N" for N items whose last
// code point steps by one (X_Y, X_Y+1, ...).

import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'

const root = join(process.cwd(), 'node_modules', '@exodus', 'bytes')
const packageJson = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'))
const { TextDecoder } = await import(pathToFileURL(join(root, 'encoding.js')))
const labels = (await import(pathToFileURL(join(root, 'fallback', 'encoding.labels.js')))).default

const hex = (bytes) => (bytes.length === 0 ? '-' : Buffer.from(bytes).toString('hex'))

function parseRange(text) {
  const bytes = []
  for (const part of text.split(',')) {
    const [a, b = a] = part.split('-').map((x) => parseInt(x, 16))
    for (let i = a; i <= b; i++) bytes.push(i)
  }
  return bytes
}

function* items(ranges, prefix = []) {
  if (ranges.length === 0) {
    yield prefix
    return
  }
  for (const byte of parseRange(ranges[0])) yield* items(ranges.slice(1), [...prefix, byte])
}

const ALL_BUT_NEWLINE = '00-09,0b-ff'
const SINGLE_BYTE = [
  'ibm866', 'iso-8859-2', 'iso-8859-3', 'iso-8859-4', 'iso-8859-5', 'iso-8859-6', 'iso-8859-7', 'iso-8859-8',
  'iso-8859-8-i', 'iso-8859-10', 'iso-8859-13', 'iso-8859-14', 'iso-8859-15', 'iso-8859-16', 'koi8-r', 'koi8-u',
  'macintosh', 'windows-874', 'windows-1250', 'windows-1251', 'windows-1252', 'windows-1253', 'windows-1254',
  'windows-1255', 'windows-1256', 'windows-1257', 'windows-1258', 'x-mac-cyrillic',
]

// [encoding, prefix, suffix, separator, ranges]
const SETS = []
for (const encoding of SINGLE_BYTE) SETS.push([encoding, [], [], [0x0a], [ALL_BUT_NEWLINE]])
SETS.push(
  ['gb18030', [], [], [0x0a], [ALL_BUT_NEWLINE]],
  ['gb18030', [], [], [0x0a], ['81-fe', '40-7e,80-fe']],
  // The four-byte forms of the BMP and the invalid rest of their rows, all
  // of them; of the planes beyond, the ends of some rows, and the invalid
  // lead bytes around them.
  ['gb18030', [], [], [0x0a], ['81-84', '30-39', '81-fe', '30-39']],
  ['gb18030', [], [], [0x0a], ['85-90,c0,e3-fe', '30-39', '81,fe', '30-39']],
  ['big5', [], [], [0x0a], [ALL_BUT_NEWLINE]],
  ['big5', [], [], [0x0a], ['81-fe', '40-7e,a1-fe']],
  ['euc-kr', [], [], [0x0a], [ALL_BUT_NEWLINE]],
  ['euc-kr', [], [], [0x0a], ['81-fe', '41-fe']],
  ['shift_jis', [], [], [0x0a], [ALL_BUT_NEWLINE]],
  ['shift_jis', [], [], [0x0a], ['81-9f,e0-fc', '40-7e,80-fc']],
  ['euc-jp', [], [], [0x0a], [ALL_BUT_NEWLINE]],
  ['euc-jp', [], [], [0x0a], ['8e', 'a1-df']],
  ['euc-jp', [], [], [0x0a], ['a1-fe', 'a1-fe']],
  ['euc-jp', [], [], [0x0a], ['8f', 'a1-fe', 'a1-fe']],
  // A byte that cannot follow: an ASCII one is read again, any other is
  // taken with the lead; after 0x8F and a second byte, that byte was the
  // lead and is not read again.
  ['euc-jp', [], [], [0x0a], ['a1-fe', '00-09,0b-a0,ff']],
  ['euc-jp', [], [], [0x0a], ['8f', '00-09,0b-a0,ff']],
  ['euc-jp', [], [], [0x0a], ['8f', 'a1-fe', '00-09,0b-a0,ff']],
  ['euc-jp', [], [], [], ['8e,8f,a1-fe']],
  ['euc-jp', [], [], [], ['8f', 'a1-fe']],
  ['iso-2022-jp', [], [], [0x0a], ['00-09,0b-1a,1c-ff']],
  ['iso-2022-jp', [0x1b, 0x24, 0x42], [0x1b, 0x28, 0x42], [0x0a], ['21-7e', '21-7e']],
  ['iso-2022-jp', [0x1b, 0x28, 0x49], [0x1b, 0x28, 0x42], [0x0a], ['21-7e']],
  ['iso-2022-jp', [0x1b, 0x28, 0x4a], [0x1b, 0x28, 0x42], [0x0a], ['00-09,0b-1a,1c-ff']],
  ['utf-16le', [], [], [0x0a, 0x00], ['00-ff', '00-ff']],
  ['utf-16be', [], [], [0x00, 0x0a], ['00-ff', '00-ff']],
  // An odd last byte, a lead surrogate at the end, or both: one mark.
  ['utf-16le', [], [], [], ['00-ff']],
  ['utf-16le', [], [], [], ['00,41,ff', 'd8-db']],
  ['utf-16le', [], [], [], ['00,41,ff', 'd8-db', '00-ff']],
  ['utf-16be', [], [], [], ['00-ff']],
  ['utf-16be', [], [], [], ['d8-db', '00,41,ff']],
  ['utf-16be', [], [], [], ['d8-db', '00,41,ff', '00-ff']],
  // Valid UTF-8 only: mail labelled UTF-8 that is not is read otherwise.
  ['utf-8', [], [], [0x0a], ['00-09,0b-7f']],
  ['utf-8', [], [], [0x0a], ['c2-df', '80-bf']],
  ['utf-8', [], [], [0x0a], ['e1-ec,ee-ef', '80-bf', '80-bf']],
  ['utf-8', [], [], [0x0a], ['f0', '90-bf', '80,bf', '80,bf']],
  ['utf-8', [], [], [0x0a], ['f4', '80-8f', '80,bf', '80,bf']],
)

function codePoints(text) {
  return [...text].map((c) => c.codePointAt(0))
}

function tokens(values) {
  // values: arrays of code points, one per item
  const out = []
  let previous = 0 // the last code point written
  const same = (a, b) => a.length === b.length && a.every((x, k) => x === b[k])
  const number = (v) => {
    const absolute = v.toString(16)
    const delta = v - previous
    const relative = (delta < 0 ? '-' : '+') + Math.abs(delta).toString(16)
    return relative.length < absolute.length ? relative : absolute
  }
  let i = 0
  while (i < values.length) {
    const v = values[i]
    if (v.length === 1 && i + 2 < values.length && values[i + 1].length === 1) {
      const step = values[i + 1][0] - v[0]
      let n = 1
      while (i + n < values.length && values[i + n].length === 1 && values[i + n][0] === v[0] + n * step) n++
      if (step !== 0 && n > 2) {
        out.push(`${number(v[0])}:${n}` + (step === 1 ? '' : `/${step.toString(16)}`))
        previous = v[0] + (n - 1) * step
        i += n
        continue
      }
    }
    if (v.length > 1) {
      // An error and the ASCII byte after it, for a run of such bytes.
      const head = v.slice(0, -1)
      const last = v[v.length - 1]
      let n = 1
      while (
        i + n < values.length &&
        same(values[i + n].slice(0, -1), head) &&
        values[i + n].length === v.length &&
        values[i + n][v.length - 1] === last + n
      ) {
        n++
      }
      if (n > 2) {
        out.push(`${v.map((x) => x.toString(16)).join('_')}:${n}`)
        previous = last + n - 1
        i += n
        continue
      }
    }
    let n = 1
    while (i + n < values.length && same(values[i + n], v)) n++
    const text = v.length === 0 ? '~' : v.length === 1 ? number(v[0]) : v.map((x) => x.toString(16)).join('_')
    out.push(n > 1 ? `${text}*${n}` : text)
    if (v.length > 0) previous = v[v.length - 1]
    i += n
  }
  return out
}

const lines = [
  '# Generated by generate_whatwg_decodings.mjs from @exodus/bytes ' + packageJson.version + '; do not edit.',
]
for (const [encoding, names] of Object.entries(labels)) {
  for (const label of [encoding, ...names].sort()) {
    if (label === 'replacement') continue
    lines.push(`label ${label} ${encoding}`)
  }
}
// GBK's decoder is GB18030's: its sets are GB18030's, checked here.
const ALIASES = { gbk: 'gb18030' }
for (const [alias, encoding] of Object.entries(ALIASES)) lines.push(`same ${alias} ${encoding}`)
for (const [encoding, prefix, suffix, separator, ranges] of SETS) {
  const decoder = new TextDecoder(encoding, { ignoreBOM: true })
  const aliases = Object.keys(ALIASES)
    .filter((alias) => ALIASES[alias] === encoding)
    .map((alias) => new TextDecoder(alias, { ignoreBOM: true }))
  const separatorText = decoder.decode(Uint8Array.from(separator))
  const values = []
  const all = []
  for (const item of items(ranges)) {
    const bytes = [...prefix, ...item, ...suffix]
    const text = decoder.decode(Uint8Array.from(bytes))
    for (const alias of aliases) {
      if (alias.decode(Uint8Array.from(bytes)) !== text) throw new Error(`${alias.encoding} differs at ${hex(bytes)}`)
    }
    values.push(codePoints(text))
    all.push(...bytes, ...separator)
  }
  // The items decoded in one piece give the same: each item's reading ends
  // with it, so a test may decode them all at once.
  const joined = values.map((v) => String.fromCodePoint(...v) + separatorText).join('')
  if (separator.length > 0 && decoder.decode(Uint8Array.from(all)) !== joined) {
    throw new Error(`items of ${encoding} ${ranges} interact`)
  }
  lines.push(`set ${encoding} ${hex(prefix)} ${hex(suffix)} ${hex(separator)} ${ranges.join(' ')}`)
  let line = ''
  for (const token of tokens(values)) {
    if (line.length + token.length + 1 > 100) {
      lines.push(line)
      line = ''
    }
    line = line ? `${line} ${token}` : token
  }
  if (line) lines.push(line)
  lines.push('end')
}
process.stdout.write(lines.join('\n') + '\n')
