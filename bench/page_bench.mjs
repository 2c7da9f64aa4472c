// The page in Debian's chromium on a 5 GiB sparse archive with OneDrive's
// fault, against the tests' small one: the bytes read through File.slice, the time
// from the choice to the result line, and when the repaired copy is
// offered. Run by scripts/bench after scripts/web, with ZIP64MEND_PAGE set.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {Chromium, MakeFixtures, OpenPage, pageUrl, TempDir, WAIT} from '../web/test/harness.mjs';

const RUNS = 5;

// A zipfile archive after `hole` bytes of nothing (past 4 GiB, so with
// ZIP64 records), its locator counting no disks.
function Archive(folder, name, hole) {
  const file = path.join(folder, name);
  execFileSync('python3', ['-c', `
import struct, sys, zipfile
path, hole = sys.argv[1], int(sys.argv[2])
with open(path, "wb") as f:
    f.truncate(hole)
    f.seek(hole)
    with zipfile.ZipFile(f, "w", allowZip64=True) as archive:
        archive.writestr("notes.txt", "far out\\n")
        archive.comment = b""
with open(path, "r+b") as f:
    f.seek(0, 2)
    end = f.tell()
    f.seek(end - 22 - 20)
    assert f.read(4) == b"PK\\x06\\x07"
    f.seek(end - 22 - 20 + 16)
    f.write(struct.pack("<I", 0))
`, file, String(hole)]);
  return file;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One choice: milliseconds from the input's change to the line, and to the
// copy's link; the bytes the page read.
async function Measure(page, file) {
  await page.evaluate(() => {
    const before = results.length;
    window.measured = new Promise((resolve) => {
      let chosen = 0;
      document.getElementById('file-input').addEventListener(
          'change', () => { chosen = performance.now(); }, {once: true});
      new MutationObserver((changes, observer) => {
        if (results.length === before) return;
        const item = document.querySelector('#results li:last-child');
        observer.disconnect();
        const line = performance.now() - chosen;
        const detail = item.querySelector('.detail').textContent;
        const read = detail.match(/Read ([\d,]+) bytes/) || detail.match(/\(([\d,]+) bytes\)/);
        resolve({line, offered: item.querySelector('a.save') !== null,
                 text: item.querySelector('.line').textContent,
                 read: Number(read[1].replaceAll(',', ''))});
      }).observe(document.getElementById('results'), {childList: true});
    });
  });
  await (await page.$('#file-input')).uploadFile(file);
  return page.evaluate(() => window.measured);
}

// Milliseconds from the click on the copy's link to the download's end.
async function SaveCopy(page) {
  const downloads = TempDir();
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior',
                     {behavior: 'allow', downloadPath: downloads, eventsEnabled: true});
  await Measure(page, archives[0][1]);
  const done = new Promise((resolve, reject) => session.on('Browser.downloadProgress',
      (event) => {
        if (event.state === 'completed') resolve(performance.now());
        if (event.state === 'canceled') reject(new Error('the download was cancelled'));
      }));
  const start = performance.now();
  await page.click('#results li:last-child a.save');
  const elapsed = await done - start;
  fs.rmSync(downloads, {recursive: true});
  return elapsed;
}

const launched = await Chromium();
if (launched.skip) {
  console.log(`The page: skipped (${launched.skip})`);
  process.exit(0);
}
const folder = TempDir();
MakeFixtures(folder);
const archives = [['5 GiB', Archive(folder, 'big.zip', 5 * 2 ** 30)],
                  ['small', path.join(folder, 'onedrive.zip')]];
const {page} = await OpenPage(launched.browser, pageUrl());
page.setDefaultTimeout(WAIT.timeout);
console.log(`The page in chromium, one archive with OneDrive's fault chosen through the ` +
            `file input, median of ${RUNS}:`);
for (const [label, file] of archives) {
  const runs = [];
  for (let k = 0; k < RUNS; ++k) runs.push(await Measure(page, file));
  if (!runs.every((run) => run.text.startsWith('Patch OK: ') && run.offered))
    throw new Error(`unexpected line: ${runs.map((run) => run.text)}`);
  const size = fs.statSync(file).size;
  console.log(`  ${label} (${size.toLocaleString('en')} bytes): read ` +
              `${median(runs.map((run) => run.read)).toLocaleString('en')} bytes; ` +
              `choice to line, the repaired copy offered with it, ` +
              `${median(runs.map((run) => run.line)).toFixed(1)} ms`);
}
console.log(`  Saving the 5 GiB copy (the browser reads and writes every byte): ` +
            `${(await SaveCopy(page) / 1000).toFixed(1)} s`);
await launched.browser.close();
fs.rmSync(folder, {recursive: true});
