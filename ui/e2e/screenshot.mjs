// Screenshots of the program's window as the display shows it, read from the
// virtual display's frame buffer (TARNWICK_E2E_FRAMEBUFFER, Xvfb's -fbdir).
// Not WebDriver's screenshot: WebKit answers that after its next drawn frame,
// and on the CPU drawing path a request that meets a frame in flight is never
// answered, nor is any after it.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { readFrame } from "../bench/screen.mjs";
import { inPage } from "./driver.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
  return Buffer.concat([head, data, tail]);
}

/** A region of a frame (32-bit BGRX rows) as an 8-bit RGB PNG. */
function png(frame, { x, y, width, height }) {
  const { buf, offset, bytesPerLine } = frame;
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let row = 0; row < height; row++) {
    const out = row * (1 + width * 3);
    for (let col = 0; col < width; col++) {
      const i = offset + (y + row) * bytesPerLine + (x + col) * 4;
      rows[out + 1 + col * 3] = buf[i + 2];
      rows[out + 2 + col * 3] = buf[i + 1];
      rows[out + 3 + col * 3] = buf[i];
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/**
 * Saves the window as NAME.png in TARNWICK_E2E_SCREENSHOTS once the page's fonts are in and the
 * screen has stopped changing; does nothing without that folder or the frame buffer.
 */
export async function saveScreenshot(driver, name) {
  const folder = process.env.TARNWICK_E2E_SCREENSHOTS;
  const buffer = process.env.TARNWICK_E2E_FRAMEBUFFER;
  if (!folder || !buffer) return;
  mkdirSync(folder, { recursive: true });
  await inPage(driver, `await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  const rect = await driver.manage().window().getRect();
  const file = path.join(buffer, "Xvfb_screen0");
  // Two reads 100 ms apart that agree: the frame the page drew last is on the screen.
  let frame = readFrame(file);
  for (let i = 0; i < 20; i++) {
    await sleep(100);
    const next = readFrame(file);
    const same = next.buf.equals(frame.buf);
    frame = next;
    if (same) break;
  }
  const x = Math.max(0, rect.x), y = Math.max(0, rect.y);
  const region = { x, y, width: Math.min(rect.width, frame.width - x), height: Math.min(rect.height, frame.height - y) };
  writeFileSync(path.join(folder, `${name}.png`), png(frame, region));
}
