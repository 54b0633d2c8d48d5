// The far end of the paced test device: reads what ALSA's file plugin writes into a named pipe, no faster
// than a sound card would play it, so that the app's output runs in real time. Prints one JSON line per
// tenth of a second of audio: {"bytes": total read, "master": peak of channels 1-2, "cue": peak of 3-4}.
//
//   node paced_sink.mjs FIFO RATE CHANNELS     (16-bit little-endian samples)
import { openSync, readSync } from "node:fs";

const [fifo, rateText, channelsText] = process.argv.slice(2);
const rate = Number(rateText);
const channels = Number(channelsText);
const frameBytes = channels * 2;
const windowBytes = (rate / 10) * frameBytes;
const bytesPerMs = (rate * frameBytes) / 1000;

// Read and write: the pipe then never reports an end when the app closes its side, and the app's open
// for writing never waits for a reader.
const fd = openSync(fifo, "r+");
const pause = new Int32Array(new SharedArrayBuffer(4));
// Small reads: the writer gets room a period at a time, as a card's interrupts would give it, instead of
// a burst that asks the app for a tenth of a second at once.
const chunkBytes = 256 * frameBytes;
const buffer = Buffer.alloc(chunkBytes);
let total = 0;
let clockStart = 0;
let clockBytes = 0;
let windowFill = 0;
let master = 0;
let cue = 0;

for (;;) {
  let filled = 0;
  while (filled < chunkBytes) filled += readSync(fd, buffer, filled, chunkBytes - filled, null);
  const now = Date.now();
  // After a pause of the writer (output stopped) the clock starts again instead of letting it catch up.
  if (clockStart === 0 || now > clockStart + clockBytes / bytesPerMs + 200) {
    clockStart = now;
    clockBytes = 0;
  }
  for (let at = 0; at < chunkBytes; at += 2) {
    const level = Math.abs(buffer.readInt16LE(at)) / 32768;
    if ((at / 2) % channels < 2) master = Math.max(master, level);
    else cue = Math.max(cue, level);
  }
  total += chunkBytes;
  clockBytes += chunkBytes;
  windowFill += chunkBytes;
  if (windowFill >= windowBytes) {
    process.stdout.write(`${JSON.stringify({ bytes: total, master, cue })}\n`);
    windowFill = 0;
    master = 0;
    cue = 0;
  }
  const wait = clockStart + clockBytes / bytesPerMs - Date.now();
  if (wait > 0) Atomics.wait(pause, 0, 0, wait);
}
