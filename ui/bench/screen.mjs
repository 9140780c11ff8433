// The screen of a virtual display, read from the frame buffer file Xvfb keeps:
// what the start and side-by-side benchmarks time, instead of the page's own
// report of a painted frame (which the screen shows later).
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

/** The frame buffer file Xvfb keeps in XWD form: its pixels as 32-bit BGRX rows. */
export function readFrame(file) {
  const buf = readFileSync(file);
  const be = buf.readUInt32BE(0) < 0x10000;
  const u32 = (i) => (be ? buf.readUInt32BE(i * 4) : buf.readUInt32LE(i * 4));
  const headerSize = u32(0);
  const width = u32(4);
  const height = u32(5);
  const bitsPerPixel = u32(11);
  const bytesPerLine = u32(12);
  const colours = u32(19);
  if (bitsPerPixel !== 32) throw new Error(`frame buffer with ${bitsPerPixel} bits per pixel`);
  return { buf, offset: headerSize + colours * 12, width, height, bytesPerLine };
}

const STRIP = 48;
const STEP = 3;

/**
 * What one frame shows: the box of what is not the black root window, and for each column strip of
 * STRIP pixels the number of text lines in it (runs of 3 to 40 pixel rows holding pixels far from
 * the strip's background), with the first line's top and the background's luminance.
 */
export function analyse(frame) {
  const { buf, offset, width, height, bytesPerLine } = frame;
  const lum = (x, y) => {
    const i = offset + y * bytesPerLine + x * 4;
    return (buf[i] * 114 + buf[i + 1] * 587 + buf[i + 2] * 299) / 1000;
  };
  let x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (let y = 0; y < height; y += 8) {
    for (let x = 0; x < width; x += 8) {
      const i = offset + y * bytesPerLine + x * 4;
      if (buf[i] | buf[i + 1] | buf[i + 2]) {
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
    }
  }
  if (x1 - x0 < 200 || y1 - y0 < 200) return { box: null, strips: [] };
  const box = { x0, y0, x1, y1 };
  const strips = [];
  for (let sx = x0 + 4; sx + STRIP < x1 - 4; sx += STRIP) {
    const histogram = new Uint32Array(32);
    for (let y = y0 + 4; y < y1 - 4; y += 3) for (let x = sx; x < sx + STRIP; x += 6) histogram[lum(x, y) >> 3]++;
    const background = (histogram.indexOf(Math.max(...histogram)) << 3) + 4;
    let lines = 0, run = 0, first = -1, runStart = 0;
    for (let y = y0 + 4; y < y1 - 4; y++) {
      let ink = 0;
      for (let x = sx; x < sx + STRIP; x += STEP) if (Math.abs(lum(x, y) - background) > 70) ink++;
      if (ink >= 2) {
        if (run === 0) runStart = y;
        run++;
      } else {
        if (run >= 3 && run <= 40) {
          lines++;
          if (first < 0) first = runStart;
        }
        run = 0;
      }
    }
    strips.push({ x: sx, lines, first, background });
  }
  return { box, strips };
}

/** The luminance of every `step`th pixel of a region in both directions, row by row. */
export function regionPixels(frame, { x0, y0, x1, y1 }, step = 4) {
  const { buf, offset, bytesPerLine } = frame;
  const out = [];
  for (let y = y0; y < y1; y += step) {
    for (let x = x0; x < x1; x += step) {
      const i = offset + y * bytesPerLine + x * 4;
      out.push((buf[i] * 114 + buf[i + 1] * 587 + buf[i + 2] * 299) / 1000);
    }
  }
  return out;
}

// A change of a few scattered pixels (a caret, a cursor's shade) is not a change of the view.
export const changed = (a, b) => a.reduce((n, v, i) => n + (Math.abs(v - b[i]) > 24 ? 1 : 0), 0) >= 20;

export const maxLines = (strips, from = -Infinity) =>
  Math.max(0, ...strips.filter((s) => s.x >= from).map((s) => s.lines));

/**
 * A modal dialog over the window, in the light theme: the dialog's scrim darkens both of the
 * window's side edges, which the dialog leaves uncovered, well below its opaque card in the middle.
 * While the card fades in, the middle is too dark yet.
 */
export function dialogShown(strips) {
  if (strips.length < 3) return false;
  const middle = strips[Math.floor(strips.length / 2)].background;
  return [strips[0], strips.at(-1)].every((edge) => middle - edge.background >= 48);
}

/** A display of its own, 1600 x 1000, whose frame buffer is the file `frame` in `dir`. */
export function startDisplay(dir) {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-br", "-nolisten", "tcp",
      "-fbdir", dir], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
    let out = "";
    xvfb.stdio[3].on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve({ xvfb, display: `:${out.trim()}`, frame: path.join(dir, "Xvfb_screen0") });
    });
    xvfb.on("exit", () => reject(new Error("Xvfb ended")));
  });
}

/**
 * Runs `fn({ display, frame, scratch })` on a display of its own; `scratch`, the folder of its frame
 * buffer, may take the run's own files. Display and folder are gone afterwards.
 */
export async function onDisplay(prefix, fn) {
  const scratch = mkdtempSync(path.join(tmpdir(), prefix));
  const { xvfb, display, frame } = await startDisplay(scratch);
  try {
    return await fn({ display, frame, scratch });
  } finally {
    xvfb.kill("SIGTERM");
    for (let i = 0; i < 100 && xvfb.exitCode === null; i++) await new Promise((r) => setTimeout(r, 20));
    rmSync(scratch, { recursive: true, force: true });
  }
}

/** A cheap fingerprint of a whole frame, to skip analysing a frame like the last one. */
export function signatureOf(frame) {
  return regionPixels(frame, { x0: 0, y0: 0, x1: frame.width, y1: frame.height }, 8).reduce(
    (h, v) => (Math.imul(h, 31) + Math.round(v)) | 0,
    7,
  );
}

const seconds = () => Number(process.hrtime.bigint()) / 1e9;

/**
 * Reads the screen every `everyMs` until stop(), from `t0` (seconds of process.hrtime): `marks`
 * holds when a frame first showed a window (`mapped`), any line of text (`content`), a column
 * of at least `rowLines` lines of text (`rows`) and a modal dialog (`dialog`), each the moment the
 * frame was read. The reading costs the measured program some CPU on a busy machine, so a frame
 * like the last is not analysed.
 */
export function watchScreen(file, t0, { everyMs = 25, rowLines = 16, onMark = () => {} } = {}) {
  const marks = {};
  let lastSignature = null;
  const mark = (name, t) => {
    if (marks[name] !== undefined) return;
    marks[name] = t;
    onMark(name, t);
  };
  const timer = setInterval(() => {
    let frame;
    try {
      frame = readFrame(file);
    } catch {
      return; // not written yet
    }
    const t = seconds() - t0;
    const signature = signatureOf(frame);
    if (signature === lastSignature) return;
    lastSignature = signature;
    const { box, strips } = analyse(frame);
    if (!box) return;
    mark("mapped", t);
    const lines = maxLines(strips);
    if (lines > 0) mark("content", t);
    if (lines >= rowLines) mark("rows", t);
    if (dialogShown(strips)) mark("dialog", t);
  }, everyMs);
  return { marks, stop: () => clearInterval(timer) };
}
