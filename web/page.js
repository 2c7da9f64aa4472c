// The page: archives chosen or dropped go to the worker, which runs the
// repair core on them; each gets its line as the CLI gives it, with what it
// means or why it was not repaired. The core's writes come back here: in
// place through the file's handle where the browser can write to a chosen
// file (the File System Access API), else as a repaired copy to save, built
// from slices of the original and never read into memory.
'use strict';

const $ = (id) => document.getElementById(id);
const archives = new Map();  // number -> {name, file, handle, copy}
let nextId = 1;
let nextBatch = 1;
const canWriteInPlace = 'showOpenFilePicker' in window &&
    'FileSystemFileHandle' in window && 'createWritable' in FileSystemFileHandle.prototype;

const worker = new Worker(URL.createObjectURL(
    new Blob([$('worker-source').textContent], {type: 'text/javascript'})));
worker.onmessage = ({data}) => handlers[data.type](data);
worker.onerror = (event) => Say(`The page could not start its repair: ${event.message}`);

function Say(text) { $('status').textContent = text; }

// "5.0 GiB"; whole bytes below 1 KiB.
function Size(bytes) {
  const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
  let unit = 0;
  for (; bytes >= 1024 && unit < units.length - 1; ++unit) bytes /= 1024;
  return unit === 0 ? `${bytes} bytes` : `${bytes.toFixed(1)} ${units[unit]}`;
}

// Each of `chosen` is {file, handle, name}; where the file could no longer
// be had, its file is null and the core says it could not open it. A
// dropped folder's files are `walked` (the worker takes those a walk
// takes), a folder that could not be listed `unlisted`.
function Send(chosen) {
  if (chosen.length === 0) return;
  const list = chosen.map(({file, handle, name = file.name, walked = false, unlisted = false}) => {
    const id = nextId++;
    archives.set(id, {name, file, handle});
    return {id, name, file, walked, unlisted};
  });
  $('summary').textContent = '';
  worker.postMessage({type: 'batch', batch: nextBatch++, archives: list,
                      dryRun: $('check-only').checked});
}

const handlers = {
  ready() { Say('Ready.'); },
  failed({text}) { Say(`The page could not start its repair: ${text}`); },
  started({id}) { Say(`Reading ${archives.get(id).name}…`); },
  async commit({id, writes}) {
    let status;
    try {
      status = await Commit(archives.get(id), writes);
    } catch (error) {  // the core waits for an answer whatever happened
      status = WriteErrorCode(error);
    }
    worker.postMessage({type: 'committed', id, status});
  },
  line(result) { ShowLine(archives.get(result.id), result); },
  summary({text}) { $('summary').textContent = text; },
  finished() { Say('Done.'); },
};

function ShowLine(archive, {line, meaning, reason, repairs, kind, bytesRead}) {
  const item = document.createElement('li');
  item.className = ['repaired', 'unchanged', 'failed'][kind];
  const lineText = document.createElement('div');
  lineText.className = 'line';
  lineText.textContent = line;
  item.append(lineText);
  const why = document.createElement('p');
  why.className = 'why';
  why.textContent = archive.copy ? CopyMeaning(archive, reason) : (meaning || `Why: ${reason}`);
  item.append(why);
  if (archive.copy) item.append(CopyLink(archive));
  const detail = document.createElement('p');
  detail.className = 'detail';
  detail.textContent = `Bytes read: ${bytesRead.toLocaleString('en')}` +
      (archive.file ? `, of an archive of ${Size(archive.file.size)}` : '') +
      (repairs ? `; ${repairs.trim().split('\n').join('; ')}` : '') + '.';
  item.append(detail);
  $('results').append(item);
  archive.file = null;  // the line is all that is kept, and the copy
}

// Where the core's bytes go: in place when the archive came with a handle
// this browser can write through, else into a copy.
async function Commit(archive, writes) {
  if (archive.handle && canWriteInPlace) return WriteInPlace(archive, writes);
  return OfferCopy(archive, writes);
}

// A write's failure as the file layer numbers it (patch/file_browser.cc).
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

async function WriteInPlace(archive, writes) {
  const {handle, file} = archive;
  if (await handle.queryPermission({mode: 'readwrite'}) !== 'granted') {
    const choice = await AskToWrite(archive);
    if (choice === 'copy') return OfferCopy(archive, writes);
    if (await handle.requestPermission({mode: 'readwrite'}) !== 'granted') return 13;
  }
  // The bytes were verified in this file: write nothing if it has changed.
  const now = await handle.getFile();
  if (now.size !== file.size || now.lastModified !== file.lastModified) return 116;
  const stop = ShowWriting(archive);
  let writable = null;
  try {
    writable = await handle.createWritable({keepExistingData: true});
    for (const {offset, byte} of writes)
      await writable.write({type: 'write', position: offset, data: Uint8Array.of(byte)});
    await writable.close();
    return 0;
  } catch (error) {
    if (writable) await writable.abort().catch(() => {});
    return WriteErrorCode(error);
  } finally {
    stop();
  }
}

// Asks for the click that lets the browser ask for write permission;
// resolves 'allow' or 'copy'.
function AskToWrite(archive) {
  $('ask-text').textContent = `${archive.name} needs one byte changed. Your browser ` +
      'asks for permission to save changes to it first.';
  $('allow-button').textContent = `Allow writing to ${archive.name}`;
  $('ask').hidden = false;
  $('allow-button').focus();
  return new Promise((resolve) => {
    const answer = (choice) => () => {
      $('ask').hidden = true;
      $('allow-button').onclick = $('copy-button').onclick = null;
      resolve(choice);
    };
    $('allow-button').onclick = answer('allow');
    $('copy-button').onclick = answer('copy');
  });
}

// The browser copies the whole archive before it replaces it: say so, and
// show time passing meanwhile. Returns what ends the display.
function ShowWriting(archive) {
  const started = Date.now();
  const show = () => {
    const seconds = Math.round((Date.now() - started) / 1000);
    $('writing-text').textContent = `Writing one byte to ${archive.name}. Your browser ` +
        `first copies the whole archive (${Size(archive.file.size)}) into a file beside ` +
        'it, then puts the copy in its place; this needs as much free space and ' +
        `takes a while. ${seconds} s so far.`;
  };
  show();
  $('writing').hidden = false;
  const timer = setInterval(show, 1000);
  return () => { clearInterval(timer); $('writing').hidden = true; };
}

// The repaired copy: the original's slices around the changed bytes.
function OfferCopy(archive, writes) {
  const parts = [];
  let from = 0;
  for (const {offset, byte} of [...writes].sort((a, b) => a.offset - b.offset)) {
    parts.push(archive.file.slice(from, offset), Uint8Array.of(byte));
    from = offset + 1;
  }
  parts.push(archive.file.slice(from));
  archive.copy = URL.createObjectURL(new Blob(parts, {type: 'application/zip'}));
  return 0;
}

// `reason`: why readers may still not open the copy, if they may not.
function CopyMeaning(archive, reason) {
  return 'Repaired as a new copy: the faulty byte holds the right value in the copy' +
      (reason ? '' : ', which opens in strict readers') +
      `. Save it (${Size(archive.file.size)}, as big as the archive); the file you chose ` +
      'is unchanged.' + (reason ? ` But ${reason}` : '');
}

function CopyLink(archive) {
  const link = document.createElement('a');
  link.href = archive.copy;
  link.download = archive.name;
  link.className = 'save';
  link.textContent = `Save the repaired copy of ${archive.name} (${Size(archive.file.size)})`;
  return link;
}

// A folder's files as a walk orders them: by the bytes of their names,
// each subfolder's where its name falls.
const encoder = new TextEncoder();
function ByteOrder(a, b) {
  const [x, y] = [encoder.encode(a.name), encoder.encode(b.name)];
  for (let k = 0; k < Math.min(x.length, y.length); ++k)
    if (x[k] !== y[k]) return x[k] - y[k];
  return x.length - y.length;
}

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

// The files of a chosen or dropped item: a file itself, a folder's as a
// walk takes them, shown below the folder's name.
async function Gather(source, item, shown = item.name, walked = false) {
  if (!source.isFolder(item)) {
    try {
      return [{file: await source.file(item), handle: source.handle(item), name: shown, walked}];
    } catch (error) {  // moved or deleted since it was chosen
      return [{name: shown, file: null, walked}];
    }
  }
  let children;
  try {
    children = await source.list(item);
  } catch (error) {
    return [{name: shown, file: null, unlisted: true}];
  }
  const chosen = [];
  for (const child of children.sort(ByteOrder))
    chosen.push(...await Gather(source, child, `${shown}/${child.name}`, true));
  return chosen;
}

async function Dropped(items) {
  // Every item is taken before the first await: the list empties after.
  const taken = [...items].filter((item) => item.kind === 'file').map((item) => {
    if (canWriteInPlace && item.getAsFileSystemHandle)
      return item.getAsFileSystemHandle().then((handle) => Gather(kHandles, handle));
    const entry = item.webkitGetAsEntry && item.webkitGetAsEntry();
    if (entry) return Gather(kEntries, entry);
    const file = item.getAsFile();
    return Promise.resolve(file ? [{file}] : []);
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

$('file-input').onchange = () => {
  Send([...$('file-input').files].map((file) => ({file})));
  $('file-input').value = '';
};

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
    'This browser can repair archives where they are: it asks for permission first.' :
    'This browser cannot write to a file you choose: for each archive that needs the ' +
    'repair it offers a repaired copy to save, and leaves the original as it was.';
Say('Starting…');
