// The page's worker: runs the repair core (WebAssembly, the same as the
// CLI's) on the archives the page hands over, one after another, in the
// order given. It reads only the slices the core asks for, with
// FileReaderSync; every write goes back to the page, which alone may write
// in place or offer a repaired copy, and the core waits for its answer.
'use strict';

// The core's status for a read that moved fewer bytes than asked.
const kShortTransfer = 101;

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

const held = new Map();     // number -> {file (null: gone), bytesRead}
const commits = new Map();  // number -> the waiting core's resolve

// What patch/file_browser.cc and web/page_core.cc call.
self.zip64mendFiles = {
  size(id) {
    const archive = held.get(id);
    return archive && archive.file ? archive.file.size : -1;
  },
  read(id, position, target) {
    const archive = held.get(id);
    try {
      const slice = archive.file.slice(position, position + target.length);
      const bytes = new Uint8Array(new FileReaderSync().readAsArrayBuffer(slice));
      archive.bytesRead += bytes.length;
      target.set(bytes);
      return bytes.length === target.length ? 0 : kShortTransfer;
    } catch (error) {
      return ReadErrorCode(error);
    }
  },
  commit(id, writes) {
    return new Promise((resolve) => {
      commits.set(id, resolve);
      postMessage({type: 'commit', id, writes});
    });
  },
  report(id, result) {
    postMessage({type: 'line', id, bytesRead: held.get(id).bytesRead, ...result});
  },
  summary(text) {
    postMessage({type: 'summary', text});
  },
};

async function RunBatch(core, {batch, archives, dryRun}) {
  core._StartBatch();
  for (const archive of archives) {
    // A dropped folder's other files are not archives, and get no line.
    if (archive.walked && !core.ccall('IsWalkedArchive', 'number', ['string'], [archive.name]))
      continue;
    held.set(archive.id, {file: archive.file, bytesRead: 0});
    postMessage({type: 'started', id: archive.id});
    if (archive.unlisted) {
      core.ccall('ReportUnlistedFolder', null, ['number', 'string'], [archive.id, archive.name]);
    } else {
      await core.ccall('RepairArchive', null, ['number', 'string', 'number'],
                       [archive.id, archive.name, dryRun ? 1 : 0], {async: true});
    }
    held.delete(archive.id);
  }
  core._FinishBatch(dryRun ? 1 : 0);
  postMessage({type: 'finished', batch});
}

// The worker has no use for the network. Without fetch, the core's loader
// decodes its WebAssembly from its own text at once, rather than first
// asking for its data: address (which the page's policy refuses).
self.fetch = undefined;
self.XMLHttpRequest = undefined;

// Batches run one after another, each after the core has started.
let queue = Zip64mendCore().then(
    (core) => { postMessage({type: 'ready'}); return core; },
    (error) => { postMessage({type: 'failed', text: String(error)}); throw error; });

onmessage = ({data}) => {
  if (data.type === 'committed') {
    const resolve = commits.get(data.id);
    commits.delete(data.id);
    resolve(data.status);
  } else if (data.type === 'batch') {
    queue = queue.then(async (core) => { await RunBatch(core, data); return core; });
  }
};
