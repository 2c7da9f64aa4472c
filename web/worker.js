// The page's worker: runs the repair core (WebAssembly, the same as the
// CLI's) on the archives the page hands over, one after another, in the
// order given. It reads only the slices the core asks for, through the
// page, which holds the files: a File handed to a worker costs Chromium a
// millisecond's work on the page's thread, and WebKit's worker may not
// read one from a page opened from disk at all. Every write goes back to
// the page, which alone may write in place or offer a repaired copy, and
// the core waits for its answer; but a copy of an archive the page read
// whole cannot fail, and its writes go with the line.
'use strict';

// The core's status for a read that moved fewer bytes than asked.
const kShortTransfer = 101;
// Reads up to the tail's size are kept while their archive is in hand: a
// write is made only into bytes that are still these.
const kKeptRead = 131072;
// Bytes either side of a written byte that the page checks again.
const kVerifiedReach = 24;

// number -> {size (null: gone), batch, copy, shown, bytesRead, reads, ahead, kept, writes}
const held = new Map();
const answers = new Map();  // request number -> the waiting core's resolve
let nextRequest = 1;
function Ask(message) {
  SendNow();  // the lines before a question come before it
  return new Promise((resolve) => {
    const request = nextRequest++;
    answers.set(request, resolve);
    postMessage({...message, request});
  });
}

// Lines go to the page a few at a time, every so often: a message each
// would keep the page's thread busy with messages alone.
const kLinesEvery = 40;  // milliseconds
let outbox = [];
let inHand = null;       // {id, shown} of the archive being repaired, for the page's status
let sendQueued = false;

function Send(line) {
  outbox.push(line);
  if (!sendQueued) {
    sendQueued = true;
    setTimeout(SendNow, kLinesEvery);
  }
}

function SendNow() {
  if (outbox.length > 0 || inHand !== null) postMessage({type: 'lines', lines: outbox, inHand});
  outbox = [];
  sendQueued = false;
}

// `kept`: the page read the archive whole and keeps its bytes.
function Took(archive, position, {bytes, kept}, length) {
  archive.bytesRead += bytes.length;
  archive.kept ||= kept;
  if (length <= kKeptRead) archive.reads.push({position, bytes});
  return {status: bytes.length === length ? 0 : kShortTransfer, bytes};
}

// The bytes around each write, as the core read and verified them; for
// bytes appended after the file's end, its last bytes.
function Verified(reads, writes, size) {
  const ranges = [];
  for (const {offset: start} of writes) {
    const offset = Math.min(start, size - 1);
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

// What platform/file_browser.cc and web/page_core.cc call.
self.zip64mendFiles = {
  size(id) {
    const archive = held.get(id);
    return archive && archive.size !== null ? archive.size : -1;
  },
  async read(id, position, length) {
    const archive = held.get(id);
    // Bytes the core read before (the tail holds the records it reads
    // next) come from memory: each read of a File costs a round trip to
    // the browser.
    const kept = archive.reads.find((read) =>
        read.position <= position && position + length <= read.position + read.bytes.length);
    if (kept) {
      const from = position - kept.position;
      return {status: 0, bytes: kept.bytes.subarray(from, from + length)};
    }
    // The tail read ahead, while the archives before were repaired.
    const ahead = archive.ahead && await archive.ahead;
    if (ahead && ahead.position === position && ahead.bytes.length === length)
      return Took(archive, position, ahead, length);
    const answer = await Ask({type: 'read', id, position, length});
    if (answer.status !== 0) return {status: answer.status};
    return Took(archive, position, answer, length);
  },
  async commit(id, writes) {
    const archive = held.get(id);
    // A copy of bytes the page keeps cannot fail: the writes go with the
    // line, and the core need not wait for the page.
    if (archive.copy && archive.kept) {
      archive.writes = writes;
      return 0;
    }
    const verified = Verified(archive.reads, writes, archive.size);
    return (await Ask({type: 'commit', id, writes, verified, shown: archive.shown})).status;
  },
  // The archive in hand's deflated data at [position, position + length),
  // inflated by the page (which holds the file) to count its bytes and
  // their CRC-32, to at most one byte past `most`.
  async inflate(position, length, most) {
    const {id} = inHand;
    const answer = await Ask({type: 'inflate', id, position, length, most, shown: inHand.shown});
    held.get(id).bytesRead += answer.read;
    return answer;
  },
  report(id, result) {
    const {batch, shown, bytesRead, writes} = held.get(id);
    Send({id, batch, shown, bytesRead, writes, ...result});
  },
  summary(text) {
    postMessage({type: 'summary', ...JSON.parse(text)});
  },
};

// Archives whose tails are read ahead: each read waits for the page and
// the browser, and several under way at once hide most of that wait (the
// page reads small archives asked for together in one).
const kReadAhead = 64;

// Starts reading the tails that the core reads first, [size - 128 KiB,
// size), of `archives`, in one request to the page.
function ReadAhead(archives) {
  const wanted = archives.filter((archive) => archive && archive.size !== null &&
                                             !archive.ahead && !archive.unlisted);
  if (wanted.length === 0) return;
  const reads = wanted.map(({id, size}) => {
    const position = Math.max(0, size - kKeptRead);
    return {id, position, length: size - position};
  });
  const answer = Ask({type: 'reads', reads});
  wanted.forEach((archive, k) => {
    archive.ahead = answer.then(({results}) => (results[k].status === 0 ?
        {position: reads[k].position, ...results[k]} : null));
  });
}

// The parts of each batch as they come: the page hands a long list over a
// slice at a time, so that neither side stalls.
const incoming = new Map();  // batch -> {archives, last, wake}

function Part(batch) {
  if (!incoming.has(batch)) incoming.set(batch, {archives: [], last: false, wake: null});
  return incoming.get(batch);
}

// Whether the core takes an archive: a dropped folder's other files are
// not archives, and get no line.
const Taken = (core, archive) => !archive.walked ||
    core.ccall('IsWalkedArchive', 'number', ['string'], [archive.name]) !== 0;

async function* Archives(batch, core) {
  const part = Part(batch);
  let asked = 0;  // archives before this one have their tails asked for
  for (let k = 0; ; ++k) {
    while (k === part.archives.length && !part.last)
      await new Promise((wake) => { part.wake = wake; });
    if (k === part.archives.length) break;
    const archive = part.archives[k];
    part.archives[k] = null;  // handed over: kept no longer
    if (!Taken(core, archive)) continue;
    // Half the reads ahead still under way, the next half is asked for.
    if (k >= asked - kReadAhead / 2) {
      const ahead = [];
      for (asked = Math.max(asked, k); asked < part.archives.length &&
           ahead.length < kReadAhead; ++asked)
        if (part.archives[asked] && Taken(core, part.archives[asked]))
          ahead.push(part.archives[asked]);
      ReadAhead([archive, ...ahead]);
    }
    yield archive;
  }
  incoming.delete(batch);
}

const kModes = {write: 0, check: 1, look: 2};

// Whether a repair is under way in the core. While one waits for a read or
// a write, nothing else may call into the core: the call would run on the
// stack the waiting repair left, its tail among it.
let inCore = false;
// Parts whose lines are still to be counted, once the core is free.
const toCount = [];

// How many lines each part will give: a walked file gets one only if a
// walk takes it.
function CountParts(core) {
  while (!inCore && toCount.length > 0) {
    const {batch, archives, last} = toCount.shift();
    postMessage({type: 'counted', batch, last,
                 lines: archives.filter((archive) => Taken(core, archive)).length});
  }
}

async function RunBatch(core, {batch, mode, fresh}) {
  if (fresh) core._StartBatch();
  for await (const archive of Archives(batch, core)) {
    // Names are shown as the core escapes them, asked while it is free.
    const shown = core.ccall('ShownName', 'string', ['string'], [archive.name]);
    held.set(archive.id, {size: archive.size, batch, copy: archive.copy, shown, bytesRead: 0,
                          reads: [], ahead: archive.ahead});
    inHand = {id: archive.id, shown};
    if (archive.unlisted) {
      core.ccall('ReportUnlistedFolder', null, ['number', 'string'], [archive.id, archive.name]);
    } else {
      inCore = true;
      await core.ccall('RepairArchive', null, ['number', 'string', 'number'],
                       [archive.id, archive.name, kModes[mode]], {async: true});
      inCore = false;
    }
    held.delete(archive.id);
    CountParts(core);
  }
  inHand = null;
  SendNow();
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

// Names the page shows outside an archive's result (the folder copies are
// saved into, the names they have there) are escaped by a core of their
// own: the repairing one may be waiting on the page, and nothing else may
// call into it meanwhile.
let namer = null;
function Name({request, names}) {
  namer ||= Zip64mendCore();
  namer.then((core) => postMessage({
    type: 'named', request,
    shown: names.map((name) => core.ccall('ShownName', 'string', ['string'], [name])),
  }));
}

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
    toCount.push(data);
    if (!inCore) started.then(CountParts);
  } else if (data.type === 'name') {
    Name(data);
  } else if (data.type === 'batch') {
    Part(data.batch);
    queue = queue.then(async (core) => { await RunBatch(core, data); return core; });
  }
};
