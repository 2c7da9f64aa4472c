// The page: archives chosen or dropped go to the worker, which runs the
// repair core on them; each gets its result in plain words, then its line
// as the CLI gives it, with what it means or why it was not repaired. The
// core's writes come back here: in place through the file's handle where
// the browser can write to a chosen file (the File System Access API),
// asked about once a batch, else as a repaired copy to save, built from
// slices of the original and never read into memory. Nothing is written,
// in place or into a copy, unless the file is still what the core read.
'use strict';

const $ = (id) => document.getElementById(id);
// number -> {name, shown (as the core escapes it, once the worker has it), file, handle,
// root, copy, verified}
const archives = new Map();
let nextId = 1;
let nextBatch = 1;
const canWriteInPlace = 'showOpenFilePicker' in window &&
    'FileSystemFileHandle' in window && 'createWritable' in FileSystemFileHandle.prototype;
// Archives handed to the worker a slice at a time: ten thousand in one
// message stall both sides for seconds.
const kPart = 250;
// Results shown a page at a time: a hundred thousand lines hold no hundred
// thousand list items.
const kShown = 100;
// An archive up to this size, read whole, has its copy made from the bytes
// read rather than from slices of its file.
const kKeptWhole = 64 * 1024;

const worker = new Worker(URL.createObjectURL(
    new Blob([$('worker-source').textContent], {type: 'text/javascript'})));
worker.onmessage = ({data}) => handlers[data.type](data);
worker.onerror = (event) => Say(`The page could not start its repair: ${event.message}`);

// Names as the core escapes them, for texts beside an archive's result (the
// worker hands each archive's own with it).
const naming = new Map();  // request -> its resolve
let nextNaming = 1;
function Shown(names) {
  return new Promise((resolve) => {
    const request = nextNaming++;
    naming.set(request, resolve);
    worker.postMessage({type: 'name', request, names});
  });
}

function Say(text) {
  later.delete('status');  // a later word does not overwrite this one
  $('status').textContent = text;
}

// "5.0 GiB"; whole bytes below 1 KiB.
function Size(bytes) {
  const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
  let unit = 0;
  for (; bytes >= 1024 && unit < units.length - 1; ++unit) bytes /= 1024;
  return unit === 0 ? `${bytes} bytes` : `${bytes.toFixed(1)} ${units[unit]}`;
}

const numbers = new Intl.NumberFormat('en');
const Count = (n) => numbers.format(n);

// --- Batches -------------------------------------------------------------

// batch -> {mode, total (lines, as far as counted), counted (all parts
// were), done, counts, held, finish}
const batches = new Map();

// Runs `parts` (arrays, or an async iterable of them, of {id, name, size,
// walked, unlisted}) in the worker; resolves once its last line has come,
// with the numbers of the archives a look found to repair (`held`) and the
// number of its lines. `before` counts the lines of what was chosen
// together that came before.
function RunBatch(parts, mode, fresh, before = 0) {
  const batch = nextBatch++;
  return new Promise((finish) => {
    batches.set(batch, {mode, total: before, counted: false, done: before, counts: '', held: [],
                        finish});
    worker.postMessage({type: 'batch', batch, mode, fresh});
    HandOver(batch, parts);
  });
}

// Long loops on the page's thread give it back every kSlice ms, so that
// the page answers between. They come back through a message, not a
// timer, which browsers hold back 4 ms and more once timers nest.
const kSlice = 12;
const yielded = new MessageChannel();
const waiting = [];
yielded.port1.onmessage = () => waiting.shift()();
const Yield = () => new Promise((resume) => {
  waiting.push(resume);
  yielded.port2.postMessage(null);
});
function Slices() {
  let since = performance.now();
  return async () => {
    if (performance.now() - since < kSlice) return;
    await Yield();
    since = performance.now();
  };
}

// Parts go to the worker as they come, each archive with whether a write
// to it would go into a copy; the last says it is.
async function HandOver(batch, parts) {
  const Post = (part, last) => worker.postMessage({
    type: 'part', batch, last,
    archives: part.map((archive) => ({...archive, copy: !InPlace(archives.get(archive.id))})),
  });
  let before = null;
  for await (const part of parts) {
    if (before) Post(before, false);
    before = part;
  }
  Post(before || [], true);
}

// The page's list of `chosen` turned into the worker's, in parts of at
// most kPart, each as soon as it is made: the worker starts on the first
// archives while the browser still tells the sizes of the last.
async function* Registered(chosen) {
  const pause = Slices();
  let part = [];
  for (const {file, handle, root, name = file.name, walked = false, unlisted = false} of chosen) {
    await pause();
    const id = nextId++;
    const size = file ? file.size : null;
    archives.set(id, {name, file, size, handle, root: root || handle});
    part.push({id, name, size, walked, unlisted});
    if (part.length === kPart) {
      yield part;
      part = [];
    }
  }
  yield part;
}

// Each of `chosen` is {file, handle, root, name}; where the file could no
// longer be had, its file is null and the core says it could not open it.
// A dropped folder's files are `walked` (the worker takes those a walk
// takes), a folder that could not be listed `unlisted`.
async function Send(chosen) {
  if (chosen.length === 0) return;
  const checkOnly = $('check-only').checked;
  Say('Working…');
  $('summary').textContent = $('count').textContent = '';
  if (checkOnly || !canWriteInPlace || !chosen.some(({handle}) => handle))
    return RunBatch(Registered(chosen), checkOnly ? 'check' : 'write', true);
  // Where the browser can write in place, the batch is looked at first and
  // the archives to repair are asked about once, all together.
  const {held: toRepair, lines} = await RunBatch(Registered(chosen), 'look', true);
  const answer = toRepair.length === 0 ? 'none' : await AskOnce(toRepair);
  const repairs = [];
  for (let at = 0; at < toRepair.length || at === 0; at += kPart) {
    repairs.push(toRepair.slice(at, at + kPart).map((id) => {
      if (answer === 'copy') archives.get(id).handle = null;
      const {name, size} = archives.get(id);
      return {id, name, size};
    }));
  }
  return RunBatch(repairs, 'write', false, lines - toRepair.length);
}

const handlers = {
  ready() { Say('Ready.'); },
  failed({text}) { Say(`The page could not start its repair: ${text}`); },
  counted({batch: number, lines, last}) {
    const batch = batches.get(number);
    batch.total += lines;
    batch.counted = last;
  },
  // The worker's reads: the files stay here (see web/worker.js).
  async read({request, id, position, length}) {
    const {status, bytes} = await Read({id, position, length});
    worker.postMessage({type: 'answer', request, status, bytes}, bytes ? [bytes.buffer] : []);
  },
  async reads({request, reads}) {
    const results = await ReadAll(reads);
    worker.postMessage({type: 'answer', request, results},
                       results.filter(({bytes}) => bytes).map(({bytes}) => bytes.buffer));
  },
  async inflate({request, id, position, length, most, shown}) {
    const answer = await Inflate(archives.get(id), shown, position, length, most);
    worker.postMessage({type: 'answer', request, ...answer});
  },
  async commit({request, id, writes, verified, shown}) {
    let status;
    try {
      const archive = archives.get(id);
      archive.shown = shown;
      status = await Commit(archive, writes, verified);
    } catch (error) {  // the core waits for an answer whatever happened
      status = WriteErrorCode(error);
    }
    worker.postMessage({type: 'answer', request, status});
  },
  lines({lines, inHand}) {
    for (const line of lines) Line(line);
    const batch = lines.length ? batches.get(lines.at(-1).batch) : null;
    if (inHand !== null && batch)
      SayLater('status', `Reading ${inHand.shown} (${Of(batch, 1)})…`);
  },
  named({request, shown}) {
    naming.get(request)(shown);
    naming.delete(request);
  },
  summary({count, plain}) {
    later.delete('summary');
    $('summary').textContent = `${plain}.`;
    $('count').textContent = count;
  },
  finished({batch: number}) {
    const batch = batches.get(number);
    batches.delete(number);
    // "Done." once the last results are drawn: the frame that draws them
    // says it.
    if (batch.mode !== 'look' || batch.held.length === 0) {
      SayLater('status', 'Done.');
      Render(true);
    }
    batch.finish({held: batch.held, lines: batch.total});
  },
};

// One archive's line from the worker. A look's archive to repair waits for
// the batch's question.
function Line(result) {
  const batch = batches.get(result.batch);
  const archive = archives.get(result.id);
  archive.shown = result.shown;
  if (batch.mode === 'look' && result.kind === 0) {
    batch.held.push(result.id);
    result = {...result, headline: 'Needs repair', pending: true,
              meaning: 'It has a fault this page can repair: waiting for your answer above.'};
  }
  if (result.writes) CopyOfKept(archive, result.writes);
  if (batch.mode !== 'look' || !result.pending) ++batch.done;
  batch.counts = result.counts;
  ShowLine(archive, result);
  SayLater('summary', `${Of(batch)}: ${batch.counts}.`);
}

// --- Inflating -----------------------------------------------------------

// CRC-32 (the ZIP's, reflected 0xEDB88320), eight bytes a step: a
// deflated entry counted here may inflate to many GiB.
const kCrcTables = (() => {
  const tables = new Int32Array(8 * 256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    tables[n] = c;
  }
  for (let n = 0; n < 256; ++n)
    for (let t = 1; t < 8; ++t)
      tables[t * 256 + n] = (tables[(t - 1) * 256 + n] >>> 8) ^
                            tables[tables[(t - 1) * 256 + n] & 0xFF];
  return tables;
})();

function Crc32(crc, bytes) {
  const t = kCrcTables;
  let c = ~crc;
  let k = 0;
  for (const end = bytes.length - 7; k < end; k += 8) {
    c ^= bytes[k] | (bytes[k + 1] << 8) | (bytes[k + 2] << 16) | (bytes[k + 3] << 24);
    c = t[1792 + (c & 0xFF)] ^ t[1536 + ((c >>> 8) & 0xFF)] ^ t[1280 + ((c >>> 16) & 0xFF)] ^
        t[1024 + (c >>> 24)] ^ t[768 + bytes[k + 4]] ^ t[512 + bytes[k + 5]] ^
        t[256 + bytes[k + 6]] ^ t[bytes[k + 7]];
  }
  for (; k < bytes.length; ++k) c = t[(c ^ bytes[k]) & 0xFF] ^ (c >>> 8);
  return ~c >>> 0;
}

// The inflating under way, which the page's Stop ends.
let inflating = null;

// The worker's results (repair/inflate_browser.cc reads them by number).
const kInflated = {counted: 0, broken: 1, pastBound: 2, stopped: 3, readFailed: 4,
                   noInflater: 5};

// Inflates the raw deflate data at [position, position + length) of the
// archive's file with the browser's own DecompressionStream, counting its
// bytes and their CRC-32, to at most one byte past `most` (which tells a
// stream that goes on from one that ends there). The stream ends exactly
// at the slice's end or it is broken: the browser refuses data after the
// stream's end, and a stream the slice cuts short.
async function Inflate(archive, shown, position, length, most) {
  let read = 0, out = 0, crc = 0;
  let inflater;
  try {  // a browser before raw deflate's streams (Safari before 16.4)
    inflater = new DecompressionStream('deflate-raw');
  } catch (error) {
    return {result: kInflated.noInflater, out, read, crc, status: 0};
  }
  // Counted as the inflater takes them: nothing held between, so the
  // progress is how far inflating got, not how far reading ran ahead.
  const counted = new TransformStream({
    transform(chunk, into) {
      read += chunk.byteLength;
      into.enqueue(chunk);
    },
  }, {highWaterMark: 1}, {highWaterMark: 0});
  const stop = ShowInflating(shown, length, () => ({read, out}));
  let result = kInflated.counted, status = 0, reader = null;
  // The chunks come as fast as they are taken: without a pause the page
  // would answer nothing, its Stop included, until the end.
  const pause = Slices();
  try {
    reader = archive.file.slice(position, position + length).stream().pipeThrough(counted)
        .pipeThrough(inflater).getReader();
    for (;;) {
      const {done, value} = await reader.read();
      if (done) break;
      await pause();
      if (inflating.stopped) {
        result = kInflated.stopped;
        break;
      }
      const room = most - out;
      const taken = value.length > room ? value.subarray(0, room) : value;
      crc = Crc32(crc, taken);
      out += taken.length;
      if (taken !== value) {
        result = kInflated.pastBound;
        break;
      }
    }
  } catch (error) {
    // The browser's words for data that is no deflate stream ending there;
    // a read's own error otherwise (a file changed or gone).
    if (error instanceof TypeError) {
      result = kInflated.broken;
    } else {
      result = kInflated.readFailed;
      status = ReadErrorCode(error);
    }
  } finally {
    stop();
  }
  if (result !== kInflated.counted && reader) reader.cancel().catch(() => {});
  if (result === kInflated.counted && read !== length) result = kInflated.broken;
  return {result, out, read, crc, status};
}

// The inflating's progress and its Stop, while it lasts.
function ShowInflating(shown, length, progress) {
  inflating = {stopped: false};
  const show = () => {
    const {read, out} = progress();
    $('inflating-text').textContent = `Inflating ${shown} to count the size of its large ` +
        `file: ${Size(out)} so far, from ${Size(read)} of ${Size(length)} compressed. ` +
        'Nothing is written until it is counted.';
    $('inflating-progress').max = length;
    $('inflating-progress').value = read;
  };
  show();
  $('inflating').hidden = false;
  const timer = setInterval(show, kDrawEvery);
  return () => {
    clearInterval(timer);
    $('inflating').hidden = true;
    inflating = null;
  };
}

$('stop-inflating').addEventListener('click', () => {
  if (inflating) inflating.stopped = true;
});

// Reads the slice the worker asks for: {status, bytes, kept}; `kept`: the
// archive was read whole and its bytes are kept for its copy.
async function Read({id, position, length}) {
  try {
    const archive = archives.get(id);
    const {file, size} = archive;
    // A small archive is read whole: a slice of a File costs Chromium more
    // than reading it.
    const whole = position === 0 && length >= size;
    const bytes = new Uint8Array(await (whole ? file : file.slice(position, position + length))
                                     .arrayBuffer());
    return whole ? Whole(archive, bytes) : {status: 0, bytes};
  } catch (error) {
    return {status: ReadErrorCode(error)};
  }
}

// A small archive's bytes are kept for its copy, which is then made of
// exactly the bytes the core verified.
function Whole(archive, bytes) {
  const kept = archive.size <= kKeptWhole;
  if (kept) archive.whole = bytes.slice();
  return {status: 0, bytes, kept};
}

// The reads the worker asks for together. Small archives read whole are
// read in one, a Blob of their Files: Chromium's cost is per read, not
// per byte. Where that read fails (a file gone or changed), each is read
// alone, and says why.
async function ReadAll(reads) {
  const IsSmallWhole = ({id, position, length}) => {
    const {file, size} = archives.get(id);
    return file && position === 0 && length >= size && size <= kKeptWhole;
  };
  const together = reads.filter(IsSmallWhole);
  let joined = null;
  if (together.length > 1) {
    try {
      joined = new Uint8Array(
          await new Blob(together.map(({id}) => archives.get(id).file)).arrayBuffer());
    } catch (error) {
      joined = null;  // read alone below
    }
  }
  const sizes = together.map(({id}) => archives.get(id).size);
  if (joined && joined.length !== sizes.reduce((sum, size) => sum + size, 0)) joined = null;
  const from = new Map();
  if (joined)
    together.reduce((at, read, k) => (from.set(read, at), at + sizes[k]), 0);
  return Promise.all(reads.map((read) => {
    if (!from.has(read)) return Read(read);
    const archive = archives.get(read.id);
    return Whole(archive, joined.slice(from.get(read), from.get(read) + archive.size));
  }));
}

// The page is drawn once a frame at most, and while results come at most
// every kDrawEvery ms: each drawing lays the page out anew, 10 ms and more
// in Chromium and WebKit, which a batch's thousand results a second would
// pay each frame; four times a second still shows it moving.
const kDrawEvery = 250;
const later = new Map();  // texts to show, the last one for each place
let listStale = false;    // the page of results shown is to be drawn anew
let drawQueued = false;
let drawTimer = 0;
let lastDrawn = -Infinity;

// `now`: in the next frame, whenever the last drawing was (the end of a
// batch, a click).
function Draw(now = false) {
  if (drawQueued && !(now && drawTimer)) return;
  clearTimeout(drawTimer);
  drawTimer = 0;
  drawQueued = true;
  const wait = now ? 0 : lastDrawn + kDrawEvery - performance.now();
  if (wait <= 0) requestAnimationFrame(DrawFrame);
  else drawTimer = setTimeout(() => { drawTimer = 0; requestAnimationFrame(DrawFrame); }, wait);
}

function DrawFrame() {
  drawQueued = false;
  lastDrawn = performance.now();
  if (listStale) DrawList();
  for (const [place, said] of later) $(place).textContent = said;
  later.clear();
}

function SayLater(id, text) {
  later.set(id, text);
  Draw();
}

// "12 of 50", while the lines to come are still being counted "12 of 50
// so far".
function Of(batch, next = 0) {
  return `${Count(batch.done + next)} of ${Count(batch.total)}` + (batch.counted ? '' : ' so far');
}

function ReadErrorCode(error) {
  switch (error && error.name) {
    case 'NotFoundError': return 2;
    case 'NotReadableError': return 116;
    case 'SecurityError': case 'NotAllowedError': return 13;
    default: return 5;
  }
}

// --- Results, a page of them at a time ------------------------------------

const results = [];      // {archive, result} in order, as each is shown
const resultOf = new Map();
let firstShown = 0;      // the index of the first result on the page shown
let following = true;    // the newest page follows as results come
let rendered = {first: -1, count: 0};  // what the list holds
let changed = false;     // a result on the page shown was replaced

function ShowLine(archive, result) {
  if (resultOf.has(result.id)) {  // a look's result, now repaired
    const at = resultOf.get(result.id);
    results[at].result = result;
    changed ||= at >= firstShown && at < firstShown + kShown;
  } else {
    resultOf.set(result.id, results.length);
    results.push({archive, result});
    if (following && results.length > firstShown + kShown)
      firstShown = Math.floor((results.length - 1) / kShown) * kShown;
  }
  Render();
  // The line is all that is kept, and a copy's original until it is saved.
  if (!result.pending && !archive.copy) archive.file = null;
}

// The page of results shown: items are made only for it, and only those
// that are new where results were added.
function Render(now = false) {
  listStale = true;
  Draw(now);
}

function DrawList() {
  listStale = false;
  const end = Math.min(results.length, firstShown + kShown);
  const list = $('results');
  if (changed || rendered.first !== firstShown) {
    list.replaceChildren();
    rendered = {first: firstShown, count: 0};
    changed = false;
  }
  const items = [];
  for (let at = firstShown + rendered.count; at < end; ++at)
    items.push(Item(results[at].archive, results[at].result));
  list.append(...items);
  rendered.count = end - firstShown;
  list.start = firstShown + 1;
  $('pages').hidden = results.length <= kShown;
  $('page-text').textContent = `Results ${Count(firstShown + 1)} to ${Count(end)} of ` +
                               Count(results.length);
  $('earlier').disabled = firstShown === 0;
  $('later').disabled = end >= results.length;
}

$('earlier').onclick = () => {
  firstShown = Math.max(0, firstShown - kShown);
  following = false;
  Render(true);
};
$('later').onclick = () => {
  firstShown += kShown;
  following = firstShown + kShown >= results.length;
  Render(true);
};

const kKinds = ['repaired', 'unchanged', 'cannot', 'failed'];

function Item(archive, {line, headline, meaning, reason, repairs, kind, told, bytesRead,
                        pending}) {
  const item = document.createElement('li');
  item.className = archive.withdrawn ? 'failed' : pending ? 'pending' : kKinds[kind];
  const lead = document.createElement('div');
  lead.className = 'headline';
  lead.textContent = archive.copy && kind === 0 ? 'Repaired copy ready' : headline;
  const lineText = document.createElement('div');
  lineText.className = 'line';
  lineText.textContent = line;
  const why = document.createElement('p');
  why.className = 'why';
  why.textContent = archive.withdrawn ||
      (archive.copy && !pending ? CopyMeaning(archive, reason, told) :
                                  (meaning || `Why: ${reason}`));
  item.append(lead, lineText, why);
  if (archive.copy && !pending) item.append(CopyLink(archive));
  const detail = document.createElement('p');
  detail.className = 'detail';
  detail.textContent = ReadText(archive, bytesRead) +
      (repairs ? `; ${repairs.trim().split('\n').join('; ')}` : '') + '.';
  item.append(detail);
  return item;
}

// The bytes read, as a person would count them: a small file is read whole,
// whatever the core read twice.
function ReadText(archive, bytesRead) {
  const {size} = archive;
  if (size === null) return `Read ${Count(bytesRead)} bytes`;
  if (bytesRead >= size) return `Read the whole file (${Size(size)})`;
  return `Read ${Count(bytesRead)} bytes of ${Size(size)}`;
}

// --- Writes: in place, or a copy, never into changed bytes -----------------

// Where the core's bytes go: in place when the archive came with a handle
// this browser can write through, else into a copy.
const InPlace = (archive) => Boolean(archive.handle && canWriteInPlace);
async function Commit(archive, writes, verified) {
  if (InPlace(archive)) return WriteInPlace(archive, writes, verified);
  return OfferCopy(archive, writes, verified);
}

// A write's failure as the file layer numbers it (platform/file_browser.cc).
function WriteErrorCode(error) {
  switch (error && error.name) {
    case 'NotAllowedError': case 'SecurityError': return 13;
    case 'NoModificationAllowedError': return 16;
    case 'QuotaExceededError': return 28;
    case 'NotFoundError': return 2;
    case 'InvalidStateError': case 'NotReadableError': return 116;
    default: return 5;
  }
}

// Whether the archive is still what the core read: its size, its time of
// change (where a handle gives them anew) and the bytes it verified around
// each byte to write.
async function Unchanged(archive, verified) {
  try {
    const now = archive.handle ? await archive.handle.getFile() : archive.file;
    if (now.size !== archive.file.size || now.lastModified !== archive.file.lastModified)
      return false;
    for (const {offset, bytes} of verified) {
      const read = new Uint8Array(await now.slice(offset, offset + bytes.length).arrayBuffer());
      if (read.length !== bytes.length || read.some((byte, k) => byte !== bytes[k])) return false;
    }
    return true;
  } catch (error) {  // gone, or changed under the browser's own check
    return false;
  }
}

async function WriteInPlace(archive, writes, verified) {
  const {handle} = archive;
  if (await handle.queryPermission({mode: 'readwrite'}) !== 'granted') return 13;
  // The bytes were verified in this file: write nothing if it has changed.
  if (!await Unchanged(archive, verified)) return 116;
  const stop = ShowWriting(archive, writes);
  let writable = null;
  try {
    writable = await handle.createWritable({keepExistingData: true});
    for (const {offset, bytes} of writes)
      await writable.write({type: 'write', position: offset, data: bytes});
    await writable.close();
    return 0;
  } catch (error) {
    if (writable) await writable.abort().catch(() => {});
    return WriteErrorCode(error);
  } finally {
    stop();
  }
}

// One question for a batch: write the archives to repair in place, or make
// copies of them all. Resolves 'allow' or 'copy'; with 'allow', the browser
// has been asked for write access to each folder or file they came from.
async function AskOnce(ids) {
  const roots = [...new Set(ids.map((id) => archives.get(id).root).filter(Boolean))];
  const granted = await Promise.all(
      roots.map((root) => root.queryPermission({mode: 'readwrite'})));
  if (granted.every((state) => state === 'granted')) return 'allow';
  const n = ids.length;
  const them = n === 1 ? archives.get(ids[0]).shown : `these ${Count(n)} archives`;
  $('ask-text').textContent = `${n === 1 ? '1 archive needs' : `${Count(n)} archives need`} ` +
      'repairing: only an archive\'s own records are written, never its files\' data. Your ' +
      `browser asks for permission to save changes to ${them} first` +
      (roots.length > 1 ? ` (${Count(roots.length)} times: once for each file or folder you ` +
      'chose)' : '') + '. Or save a repaired copy of each and leave them as they are.';
  $('allow-button').textContent = n === 1 ? `Allow writing to ${them}` :
      `Allow writing to the ${Count(n)} archives`;
  $('copy-button').textContent = n === 1 ? 'Save a repaired copy instead' :
      `Save ${Count(n)} repaired copies instead`;
  $('ask').hidden = false;
  $('allow-button').focus();
  Say('Waiting for your answer.');
  const choice = await new Promise((resolve) => {
    const answer = (chosen) => () => {
      $('ask').hidden = true;
      $('allow-button').onclick = $('copy-button').onclick = null;
      resolve(chosen);
    };
    $('allow-button').onclick = answer('allow');
    $('copy-button').onclick = answer('copy');
  });
  if (choice === 'allow')
    for (const root of roots) {
      try {
        await root.requestPermission({mode: 'readwrite'});
      } catch (error) {  // refused: its archives get their write error
      }
    }
  return choice;
}

// What a repair writes, in words: a byte or two in place, or a new tail
// after the archive's end.
function Written(archive, writes) {
  const bytes = writes.reduce((sum, write) => sum + write.bytes.length, 0);
  if (CopyEnd(archive, writes) > archive.size)
    return `a new directory and end records (${Size(bytes)}) after the end of`;
  return `${bytes === 1 ? 'one byte' : `${Count(bytes)} bytes`} to`;
}

// The browser copies the whole archive before it replaces it: say so, and
// show time passing meanwhile. Returns what ends the display.
function ShowWriting(archive, writes) {
  const started = Date.now();
  const show = () => {
    const seconds = Math.round((Date.now() - started) / 1000);
    $('writing-text').textContent = `Writing ${Written(archive, writes)} ${archive.shown}. ` +
        `Your browser first copies the whole archive (${Size(archive.size)}) into a file ` +
        'beside it, then puts the copy in its place; this needs as much free space and ' +
        `takes a while. ${seconds} s so far.`;
  };
  show();
  Say(`Writing to ${archive.shown}…`);
  $('writing').hidden = false;
  const timer = setInterval(show, 1000);
  return () => { clearInterval(timer); $('writing').hidden = true; };
}

// The repaired copy: the bytes the core read with the written runs (a
// changed byte, or a new tail after the end), or for a larger archive its
// file's slices around them, offered only while the file is what the core
// read. The copy itself is made when it is saved: a Blob costs the browser
// a millisecond or more to register.
async function OfferCopy(archive, writes, verified) {
  if (archive.whole) return CopyOfKept(archive, writes);
  archive.grown = CopyEnd(archive, writes) - archive.size;
  if (!await Unchanged(archive, verified)) return 116;
  archive.copy = {writes: [...writes].sort((a, b) => a.offset - b.offset), verified};
  $('save-all').hidden = false;
  return 0;
}

// The copy's length: a new tail makes it longer than the archive.
const CopyEnd = (archive, writes) =>
  Math.max(archive.size, ...writes.map(({offset, bytes}) => offset + bytes.length));

// The copy of an archive read whole, from the bytes the core read: nothing
// to check again. The worker hands these writes over with the line, not
// asking first (the copy cannot fail), so a batch of small archives waits
// on no answer from this thread.
function CopyOfKept(archive, writes) {
  const end = CopyEnd(archive, writes);
  archive.grown = end - archive.size;
  const whole = new Uint8Array(end);
  whole.set(archive.whole);
  for (const {offset, bytes} of writes) whole.set(bytes, offset);
  archive.copy = {whole};
  archive.whole = null;
  $('save-all').hidden = false;
  return 0;
}

// The copy's bytes, as a Blob.
function CopyBlob(archive) {
  if (archive.copy.whole) return new Blob([archive.copy.whole], {type: 'application/zip'});
  const parts = [];
  let from = 0;
  for (const {offset, bytes} of archive.copy.writes) {
    parts.push(archive.file.slice(from, offset), bytes);
    from = offset + bytes.length;
  }
  parts.push(archive.file.slice(from));
  return new Blob(parts, {type: 'application/zip'});
}

// `reason`: why readers may still not open the copy, if they may not; or
// where `told` (a new tail, say), what the repair was.
function CopyMeaning(archive, reason, told) {
  if (archive.grown || told)
    return `${reason} As a new copy (${Size(archive.size + (archive.grown || 0))}): save it; ` +
        'the file you chose is unchanged.';
  return 'Repaired as a new copy: the faulty byte holds the right value in the copy' +
      (reason ? '' : ', which opens in strict readers') +
      `. Save it (${Size(archive.size)}, as big as the archive); the file you chose ` +
      'is unchanged.' + (reason ? ` But ${reason}` : '');
}

// The link saves the copy only once the original is checked again: a copy
// of bytes that changed since they were read is never handed out.
function CopyLink(archive) {
  const link = document.createElement('a');
  link.href = '#';
  link.className = 'save';
  link.textContent =
      `Save the repaired copy of ${archive.shown} (${Size(archive.size + (archive.grown || 0))})`;
  link.onclick = (event) => {
    event.preventDefault();
    SaveCopy(archive);
  };
  return link;
}

// Whether the copy may still be handed out: one made of slices of the file
// only while the file is what the core read (one made of the bytes read
// needs no look). A copy that may not is withdrawn, and its line says why.
async function CopyHolds(archive) {
  if (!archive.copy) return false;
  if (!archive.copy.verified || await Unchanged(archive, archive.copy.verified)) return true;
  archive.copy = null;
  archive.withdrawn = `${archive.shown} changed after it was read, so no copy is offered: ` +
      'the repair was made for bytes that are no longer there. Choose it again.';
  changed = true;
  Render(true);
  return false;
}

async function SaveCopy(archive) {
  if (!await CopyHolds(archive)) return;
  archive.url ||= URL.createObjectURL(CopyBlob(archive));
  const save = document.createElement('a');
  save.href = archive.url;
  save.download = archive.name.split('/').pop();
  document.body.append(save);
  save.click();
  save.remove();
}

// `name` in `folder`, or "name (2).zip" and so on where a file has it: a
// copy is never written over a file.
async function FreeName(folder, name) {
  const dot = name.lastIndexOf('.');
  const [stem, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  for (let k = 1; ; ++k) {
    const tried = k === 1 ? name : `${stem} (${k})${extension}`;
    try {
      await folder.getFileHandle(tried);
    } catch (error) {
      if (error.name === 'NotFoundError') return tried;
      if (error.name !== 'TypeMismatchError') throw error;  // a folder has the name
    }
  }
}

// Saves the copy in `folder`, a dropped folder's archives in folders of
// their own below it as they were. Gives the name it has there, or null.
// The browser writes into a file beside it and renames that only once
// all is written; a read that fails (the file changed under its check)
// leaves nothing.
async function SaveCopyInto(folder, archive) {
  if (!await CopyHolds(archive)) return null;
  const parts = archive.name.split('/');
  let where = folder;
  let name = null;
  try {
    for (const part of parts.slice(0, -1))
      where = await where.getDirectoryHandle(part, {create: true});
    name = await FreeName(where, parts.at(-1));
    const writable = await (await where.getFileHandle(name, {create: true})).createWritable();
    await CopyBlob(archive).stream().pipeTo(writable);
    return [...parts.slice(0, -1), name].join('/');
  } catch (error) {
    if (name) await where.removeEntry(name).catch(() => {});
    return null;
  }
}

// Every copy of the batches so far, saved in one step: into a folder where
// the browser can write one, else one after the other as downloads.
$('save-all').onclick = async () => {
  const copies = [...archives.values()].filter((archive) => archive.copy && archive.file);
  if (!('showDirectoryPicker' in window)) {
    for (const archive of copies) await SaveCopy(archive);
    return;
  }
  let folder;
  try {
    folder = await window.showDirectoryPicker({mode: 'readwrite'});
  } catch (error) {
    return;  // the chooser was closed
  }
  const saved = [];
  for (const archive of copies) {
    $('saved').textContent = `Saving ${Count(saved.length + 1)} of ${Count(copies.length)}…`;
    const name = await SaveCopyInto(folder, archive);
    if (name) saved.push(name);
  }
  const [where, ...names] = await Shown([folder.name, ...saved]);
  $('saved').textContent = `${Count(saved.length)} of ${Count(copies.length)} repaired ` +
      `copies saved in the folder ${where}` + (names.length ? `: ${names.join(', ')}.` : '.');
};

// --- Choosing, dropping, walking ------------------------------------------

// A folder's files as a walk orders them: by the bytes of their names,
// each subfolder's where its name falls.
// Paths compare so too, a folder's name ending before any other byte.
const encoder = new TextEncoder();
function PathOrder(a, b) {
  const [x, y] = [encoder.encode(a), encoder.encode(b)];
  const byte = (bytes, k) => (bytes[k] === 0x2f ? 0 : bytes[k]);
  for (let k = 0; k < Math.min(x.length, y.length); ++k)
    if (x[k] !== y[k]) return byte(x, k) - byte(y, k);
  return x.length - y.length;
}
const ByteOrder = (a, b) => PathOrder(a.name, b.name);

// The two ways a browser hands over what was chosen or dropped: handles
// (the File System Access API, Chromium; writable in place) and entries
// (Firefox, Safari).
const kHandles = {
  isFolder: (handle) => handle.kind === 'directory',
  async list(directory) {
    const all = [];
    for await (const entry of directory.values()) all.push(entry);
    return all;
  },
  file: (handle) => handle.getFile(),
  handle: (handle) => handle,
};
const kEntries = {
  isFolder: (entry) => !entry.isFile,
  async list(directory) {
    const reader = directory.createReader();
    const all = [];
    for (;;) {  // a few at a time, until an empty batch
      const batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
      if (batch.length === 0) return all;
      all.push(...batch);
    }
  },
  file: (entry) => new Promise((ok, fail) => entry.file(ok, fail)),
  handle: () => undefined,
};

// How far a walk is, said at most every 100 ms.
const walking = {files: 0, folders: 0, said: 0};
function Walked(kind) {
  ++walking[kind];
  const now = performance.now();
  if (now - walking.said < 100) return;
  walking.said = now;
  Say(`Looking through what was chosen: ${Count(walking.files)} files and ` +
      `${Count(walking.folders)} folders so far…`);
}

// The files of a chosen or dropped item: a file itself, a folder's as a
// walk takes them, shown below the folder's name. `root`: the handle of
// the folder dropped, whose write access covers all below it.
async function Gather(source, item, path = item.name, walked = false, root = undefined) {
  if (!source.isFolder(item)) {
    Walked('files');
    try {
      return [{file: await source.file(item), handle: source.handle(item), root, name: path,
               walked}];
    } catch (error) {  // moved or deleted since it was chosen
      return [{name: path, file: null, walked}];
    }
  }
  Walked('folders');
  let children;
  try {
    children = await source.list(item);
  } catch (error) {
    return [{name: path, file: null, unlisted: true}];
  }
  const chosen = [];
  for (const child of children.sort(ByteOrder))
    chosen.push(...await Gather(source, child, `${path}/${child.name}`, true,
                                root || source.handle(item)));
  return chosen;
}

function StartWalk() {
  walking.files = walking.folders = walking.said = 0;
  Say('Looking through what was chosen…');
}

async function Dropped(items) {
  StartWalk();
  // Every item is taken before the first await: the list empties after.
  const taken = [...items].filter((item) => item.kind === 'file').map((item) => {
    // A link dropped at the top is followed, as the CLI follows a link
    // named to it: its File stands in where its handle or entry fails.
    const file = item.getAsFile();
    const direct = file ? [{file}] : [];
    const gathered = (canWriteInPlace && item.getAsFileSystemHandle) ?
        item.getAsFileSystemHandle().then((handle) => Gather(kHandles, handle)) :
        (item.webkitGetAsEntry && item.webkitGetAsEntry()) ?
        Gather(kEntries, item.webkitGetAsEntry()) : Promise.resolve(direct);
    return gathered.then((found) => (found.length === 1 && !found[0].file && direct.length ?
                                     direct : found),
                         () => direct);
  });
  return (await Promise.all(taken)).flat();
}

$('choose-button').onclick = async () => {
  if (!canWriteInPlace) return $('file-input').click();
  let handles;
  try {
    handles = await window.showOpenFilePicker({multiple: true});
  } catch (error) {
    return;  // the chooser was closed
  }
  Send((await Promise.all(handles.map((handle) => Gather(kHandles, handle)))).flat());
};

// A folder, in one step. Where the browser can write in place it asks for
// write access as the folder is chosen, and the batch asks nothing more.
$('folder-button').onclick = async () => {
  if (!canWriteInPlace || !('showDirectoryPicker' in window)) return $('folder-input').click();
  let folder;
  try {
    folder = await window.showDirectoryPicker(
        {mode: $('check-only').checked ? 'read' : 'readwrite'});
  } catch (error) {
    return;  // the chooser was closed, or write access refused
  }
  StartWalk();
  Send(await Gather(kHandles, folder));
};

// The chosen files, taken a few at a time: thousands at once would stall
// the page. A chosen folder's come with their paths below it, in the order
// a walk takes them; chosen files in the order given.
async function Taken(input, walked) {
  const {files} = input;
  const chosen = [];
  const pause = Slices();
  for (const file of files) {
    await pause();
    chosen.push({file, name: (walked && file.webkitRelativePath) || file.name, walked});
  }
  input.value = '';
  return walked ? chosen.sort((a, b) => PathOrder(a.name, b.name)) : chosen;
}
$('file-input').onchange = async () => Send(await Taken($('file-input'), false));
$('folder-input').onchange = async () => Send(await Taken($('folder-input'), true));

const zone = document.documentElement;
zone.addEventListener('dragover', (event) => {
  event.preventDefault();
  $('drop-zone').classList.add('over');
});
zone.addEventListener('dragleave', () => $('drop-zone').classList.remove('over'));
zone.addEventListener('drop', async (event) => {
  event.preventDefault();
  $('drop-zone').classList.remove('over');
  try {
    Send(await Dropped(event.dataTransfer.items));
  } catch (error) {
    Say(`Could not read what was dropped: ${error.message}`);
  }
});

$('ability').textContent = canWriteInPlace ?
    'This browser can repair archives where they are: it asks for permission first, ' +
    'once for all the archives you chose or dropped together, or as you choose a folder.' :
    'This browser cannot write to a file you choose: for each archive that needs the ' +
    'repair it offers a repaired copy to save, and leaves the original as it was.';
Say('Starting…');
