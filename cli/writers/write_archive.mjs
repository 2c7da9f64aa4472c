// Writes an archive with a real npm writer: a small text, SIZE zeros
// stored, then another small text, which lies past 4 GiB where SIZE is.
// Into a sparse file: runs of zeros in the writer's output are seeked over,
// so that an entry past 4 GiB costs no disk.
//   node write_archive.mjs client-zip|archiver|archiver-zip64 SIZE OUT
import fs from 'node:fs';
import { Readable } from 'node:stream';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const [writer, sizeText, out] = process.argv.slice(2);
const size = Number(sizeText);
const CHUNK = 1 << 20;
const zeros = new Uint8Array(CHUNK);
const BEFORE = 'the entry after this one is all zeros\n';
const AFTER = 'the entry before this one is all zeros\n';

// The entry's data, as chunks of zeros up to `size` bytes.
function* zeroChunks() {
  for (let left = size; left > 0; left -= CHUNK) {
    yield left >= CHUNK ? zeros : zeros.subarray(0, left);
  }
}

function isZeros(chunk) {
  for (let at = 0; at < chunk.length; at += CHUNK) {
    const part = chunk.subarray(at, Math.min(at + CHUNK, chunk.length));
    if (!Buffer.from(part.buffer, part.byteOffset, part.length)
      .equals(Buffer.from(zeros.buffer, 0, part.length))) return false;
  }
  return true;
}

// The writer's output, each chunk written at its place unless all zeros.
async function writeSparse(chunks) {
  const fd = fs.openSync(out, 'w');
  let at = 0;
  for await (const chunk of chunks) {
    if (!isZeros(chunk)) fs.writeSync(fd, chunk, 0, chunk.length, at);
    at += chunk.length;
  }
  fs.ftruncateSync(fd, at);
  fs.closeSync(fd);
}

function clientZip() {
  return import('client-zip').then(({ makeZip }) => {
    // Built by hand: ReadableStream.from is newer than Debian's node.
    const chunks = zeroChunks();
    const input = new ReadableStream({
      pull(controller) {
        const { value, done } = chunks.next();
        if (done) controller.close(); else controller.enqueue(value);
      },
    });
    const date = new Date(0);
    return makeZip([
      { name: 'readme.txt', input: BEFORE, lastModified: date },
      { name: 'zeros.bin', input, size, lastModified: date },
      { name: 'after.txt', input: AFTER, lastModified: date },
    ]);
  });
}

function archiver(forceZip64 = false) {
  const archive = require('archiver')('zip', { store: true, forceZip64 });
  const date = new Date(0);
  archive.append(BEFORE, { name: 'readme.txt', date });
  archive.append(Readable.from(zeroChunks(), { objectMode: false }),
    { name: 'zeros.bin', date });
  archive.append(AFTER, { name: 'after.txt', date });
  archive.finalize();
  return archive;
}

// forceZip64 gives a small archive ZIP64 end records, and its headers none.
const writers = { 'client-zip': clientZip, archiver, 'archiver-zip64': () => archiver(true) };
if (!writers[writer]) {
  console.error(`unknown writer: ${writer}`);
  process.exit(2);
}
await writeSparse(await writers[writer]());
