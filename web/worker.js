// The page's worker: runs the repair core (WebAssembly, the same as the
// CLI's) on the archives the page hands over, one after another, in the
// order given. It reads only the slices the core asks for: with
// FileReaderSync where it may, else through the page (a read tried, not a
// browser's name, decides). Every write goes back to the page, which alone
// may write in place or offer a repaired copy, and the core waits for its
// answer.
'use strict';

// The core's status for a read that moved fewer bytes than asked.
const kShortTransfer = 101;
// Reads up to the tail's size are kept while their archive is in hand: a
// write is made only into bytes that are still these.
const kKeptRead = 131072;
// Bytes either side of a written byte that the page checks again.
const kVerifiedReach = 24;

// The file layer's codes for the browser's errors, numbered as Linux
// numbers its own (patch/file_browser.cc words them).
function ReadErrorCode(error) {
  switch (error && error.name) {
    case 'NotFoundError': return 2;
    case 'NotReadableError': return 116;  // changed since it was chosen
    case 'SecurityError': return 13;
    default: return 5;
  }
}

const held = new Map();     // number -> {file (null: gone), bytesRead, reads}
const answers = new Map();  // request number -> the waiting core's resolve
let nextRequest = 1;
// Whether this worker can read the chosen files itself: unknown until a
// read tells. WebKit refuses it for a page opened from disk.
let readsHere;

function Ask(message) {
  return new Promise((resolve) => {
    const request = nextRequest++;
    answers.set(request, resolve);
    postMessage({...message, request});
  });
}

function Took(archive, position, bytes, length) {
  archive.bytesRead += bytes.length;
  if (length <= kKeptRead) archive.reads.push({position, bytes});
  return {status: bytes.length === length ? 0 : kShortTransfer, bytes};
}

// The bytes around each write, as the core read and verified them.
function Verified(reads, writes) {
  const ranges = [];
  for (const {offset} of writes) {
    const read = reads.filter(({position, bytes}) =>
        position <= offset && offset < position + bytes.length)
        .sort((a, b) => a.bytes.length - b.bytes.length)[0];
    if (!read) continue;
    const from = Math.max(read.position, offset - kVerifiedReach);
    const to = Math.min(read.position + read.bytes.length, offset + kVerifiedReach + 1);
    ranges.push({offset: from, bytes: read.bytes.slice(from - read.position, to - read.position)});
  }
  return ranges;
}

// What patch/file_browser.cc and web/page_core.cc call.
self.zip64mendFiles = {
  size(id) {
    const archive = held.get(id);
    return archive && archive.file ? archive.file.size : -1;
  },
  async read(id, position, length) {
    const archive = held.get(id);
    if (readsHere !== false) {
      try {
        const slice = archive.file.slice(position, position + length);
        const bytes = new Uint8Array(new FileReaderSync().readAsArrayBuffer(slice));
        readsHere = true;
        return Took(archive, position, bytes, length);
      } catch (error) {
        // Refused at the first read: the page may read what this worker
        // may not. Any other failure is the file's.
        if (readsHere === true || error.name !== 'NotReadableError')
          return {status: ReadErrorCode(error)};
      }
    }
    const {status, bytes} = await Ask({type: 'read', id, position, length});
    if (status !== 0) return {status};
    readsHere = false;
    return Took(archive, position, bytes, length);
  },
  async commit(id, writes) {
    const verified = Verified(held.get(id).reads, writes);
    return (await Ask({type: 'commit', id, writes, verified})).status;
  },
  report(id, result) {
    const {batch, bytesRead} = held.get(id);
    postMessage({type: 'line', id, batch, bytesRead, ...result});
  },
  summary(text) {
    postMessage({type: 'summary', ...JSON.parse(text)});
  },
};

// The parts of each batch as they come: the page hands a long list over a
// slice at a time, so that neither side stalls.
const incoming = new Map();  // batch -> {archives, last, wake}

function Part(batch) {
  if (!incoming.has(batch)) incoming.set(batch, {archives: [], last: false, wake: null});
  return incoming.get(batch);
}

async function* Archives(batch) {
  const part = Part(batch);
  for (let k = 0; ; ++k) {
    while (k === part.archives.length && !part.last)
      await new Promise((wake) => { part.wake = wake; });
    if (k === part.archives.length) break;
    yield part.archives[k];
    part.archives[k] = null;  // handed over: kept no longer
  }
  incoming.delete(batch);
}

const kModes = {write: 0, check: 1, look: 2};

async function RunBatch(core, {batch, mode, fresh}) {
  if (fresh) core._StartBatch();
  for await (const archive of Archives(batch)) {
    // A dropped folder's other files are not archives, and get no line.
    if (archive.walked && !core.ccall('IsWalkedArchive', 'number', ['string'], [archive.name]))
      continue;
    held.set(archive.id, {file: archive.file, batch, bytesRead: 0, reads: []});
    postMessage({type: 'started', id: archive.id, batch});
    if (archive.unlisted) {
      core.ccall('ReportUnlistedFolder', null, ['number', 'string'], [archive.id, archive.name]);
    } else {
      await core.ccall('RepairArchive', null, ['number', 'string', 'number'],
                       [archive.id, archive.name, kModes[mode]], {async: true});
    }
    held.delete(archive.id);
  }
  if (mode !== 'look') core._FinishBatch(mode === 'check' ? 1 : 0);
  postMessage({type: 'finished', batch});
}

// The worker has no use for the network. Without fetch, the core's loader
// decodes its WebAssembly from its own text at once, rather than first
// asking for its data: address (which the page's policy refuses).
self.fetch = undefined;
self.XMLHttpRequest = undefined;

// Batches run one after another, each after the core has started.
const started = Zip64mendCore().then(
    (core) => { postMessage({type: 'ready'}); return core; },
    (error) => { postMessage({type: 'failed', text: String(error)}); throw error; });
let queue = started;

onmessage = ({data}) => {
  if (data.type === 'answer') {
    const resolve = answers.get(data.request);
    answers.delete(data.request);
    resolve(data);
  } else if (data.type === 'part') {
    const part = Part(data.batch);
    part.archives.push(...data.archives);
    part.last = data.last;
    if (part.wake) part.wake();
    part.wake = null;
    // How many lines the part will give: a walked file gets one only if a
    // walk takes it.
    started.then((core) => postMessage({type: 'counted', batch: data.batch, last: data.last,
                                      lines: data.archives.filter((archive) => !archive.walked ||
        core.ccall('IsWalkedArchive', 'number', ['string'], [archive.name])).length}));
  } else if (data.type === 'batch') {
    Part(data.batch);
    queue = queue.then(async (core) => { await RunBatch(core, data); return core; });
  }
};
