// The page on many small archives, in chromium, firefox-esr and WebKitGTK:
// 2,000 archives with OneDrive's fault chosen at once, repaired (copies
// offered where the browser cannot write in place; the file input gives
// no handles) and checked only. For each: the time from the choice to
// "Done." against zip64mend-cli's on the same files, the browser's memory
// (its processes' resident memory, summed), and the longest the page took
// to answer (the largest gap between the ticks of a 10 ms timer), and what
// the browser's own file access costs without the page (the files' sizes,
// and reading them all at once, each alone or 64 in one): the floor of
// any page's time. Times are medians of 3. Then 100,000 results shown: the
// memory they hold. Run by scripts/bench after scripts/web, with
// ZIP64MEND_PAGE and ZIP64MEND_CLI set, on a display.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {By, Chromium, Firefox, MakeFixtures, OpenPage, pageUrl, TempDir,
        WebKit} from '../web/test/harness.mjs';

const ARCHIVES = 2000;
const LINES = 100000;
const CLI = process.env.ZIP64MEND_CLI;

// The resident memory of a process and all below it, in MiB.
function TreeMiB(pid) {
  const children = (p) => {
    try {
      return fs.readFileSync(`/proc/${p}/task/${p}/children`, 'utf8').trim().split(/\s+/)
          .filter(Boolean).map(Number);
    } catch (error) {
      return [];
    }
  };
  let kib = 0;
  for (const stack = [pid]; stack.length;) {
    const p = stack.pop();
    try {
      kib += Number(fs.readFileSync(`/proc/${p}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
    } catch (error) { /* gone */ }
    stack.push(...children(p));
  }
  return kib / 1024;
}

const folder = TempDir();
MakeFixtures(folder);
const many = path.join(TempDir(), 'many');
fs.mkdirSync(many);
for (let k = 0; k < ARCHIVES; ++k)
  fs.copyFileSync(path.join(folder, 'onedrive.zip'), path.join(many, `a${String(k).padStart(4, '0')}.zip`));
const files = fs.readdirSync(many).sort().map((name) => path.join(many, name));

function CliOnce(options) {
  const copy = TempDir();
  for (const file of files) fs.copyFileSync(file, path.join(copy, path.basename(file)));
  const start = process.hrtime.bigint();
  spawnSync(CLI, [...options, ...files.map((file) => path.basename(file))], {cwd: copy});
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  fs.rmSync(copy, {recursive: true});
  return seconds;
}

// In the page: arms the measure of the next choice, and gives it.
const Arm = () => {
  clearInterval(window.ticker);  // the last run's, whose gap would count the choice's own
  window.measure = {chosen: 0, done: 0, gap: 0};
  document.getElementById('status').textContent = '';  // the last run's "Done."
  let last = performance.now();
  // From the choice on: the browser's own handing over of the files, before
  // it, is not the page's.
  document.getElementById('file-input').addEventListener(
      'change', () => { window.measure.chosen = last = performance.now(); }, {once: true});
  window.ticker = setInterval(() => {
    const now = performance.now();
    if (window.measure.chosen && !window.measure.done)
      window.measure.gap = Math.max(window.measure.gap, now - last);
    last = now;
    if (window.measure.chosen && document.getElementById('status').textContent === 'Done.' &&
        !window.measure.done)
      window.measure.done = now;
  }, 10);
};
const Measured = () => (window.measure.done ?
    {seconds: (window.measure.done - window.measure.chosen) / 1000, gap: window.measure.gap} :
    null);

// Shows LINES results made up in the page, as the worker's lines would be.
const ShowMany = (count) => {
  for (let k = 0; k < count; ++k) {
    const id = nextId++;
    archives.set(id, {name: `archive-${k}.zip`, file: null, size: 315});
    ShowLine(archives.get(id), {id, line: `Signature2 not found: archive-${k}.zip`,
                                headline: 'Nothing to repair', meaning: '',
                                reason: 'sound: its ZIP64 records hold neither fault.',
                                repairs: '', kind: 1, bytesRead: 315});
  }
};

// Puppeteer's page, or WebKit's driver, behind the same few calls.
function Puppeteer(page) {
  return {
    run: (f, ...args) => page.evaluate(f, ...args),
    choose: async (chosen, input = 'file-input') => (await page.$(`#${input}`)).uploadFile(...chosen),
  };
}
function Selenium(browser) {
  return {
    run: (f, ...args) => browser.executeScript(`return (${f})(...arguments)`, ...args),
    choose: async (chosen, input = 'file-input') =>
      browser.findElement(By.id(input)).sendKeys(chosen.join('\n')),
  };
}

// The browser's own cost of the files, without the page: each chosen
// File's size, then all read at once, each alone, then again 64 a read
// (one Blob of 64 Files, as the page reads small archives).
const ArmFloor = () => {
  const input = Object.assign(document.createElement('input'),
                              {type: 'file', multiple: true, id: 'floor-input', hidden: true});
  document.body.append(input);
  input.onchange = async () => {
    const files = [...input.files];
    let start = performance.now();
    for (const file of files) void file.size;
    const size = performance.now() - start;
    start = performance.now();
    await Promise.all(files.map((file) => file.arrayBuffer()));
    const read = performance.now() - start;
    start = performance.now();
    const joined = [];
    for (let k = 0; k < files.length; k += 64)
      joined.push(new Blob(files.slice(k, k + 64)).arrayBuffer());
    await Promise.all(joined);
    window.floor = {size: size / 1000, read: read / 1000,
                    joined: (performance.now() - start) / 1000};
  };
};

async function Floor(page) {
  await page.run(ArmFloor);
  await page.choose(files, 'floor-input');
  for (;;) {
    const floor = await page.run(() => window.floor);
    if (floor) return floor;
    await new Promise((resume) => setTimeout(resume, 100));
  }
}

async function MeasureOnce(page, checkOnly) {
  await page.run((on) => { document.getElementById('check-only').checked = on; }, checkOnly);
  await page.run(Arm);
  await page.choose(files);
  for (;;) {
    const measured = await page.run(Measured);
    if (measured) return measured;
    await new Promise((resume) => setTimeout(resume, 100));
  }
}

// The median time of 3, and the longest gap of any.
async function Measure(page, checkOnly) {
  const runs = [];
  for (let k = 0; k < 3; ++k) runs.push(await MeasureOnce(page, checkOnly));
  return {seconds: runs.map(({seconds}) => seconds).sort((a, b) => a - b)[1],
          gap: Math.max(...runs.map(({gap}) => gap))};
}

// The median of 3.
const CliSeconds = (options) =>
  [CliOnce(options), CliOnce(options), CliOnce(options)].sort((a, b) => a - b)[1];
const cli = {repair: CliSeconds([]), check: CliSeconds(['-n'])};
console.log(`The page on ${ARCHIVES.toLocaleString('en')} small archives with OneDrive's ` +
            `fault, chosen at once (zip64mend-cli: ${cli.repair.toFixed(2)} s to repair, ` +
            `${cli.check.toFixed(2)} s with -n):`);
const engines = [
  ['chromium', Chromium, (b) => b.process().pid],
  ['firefox-esr', () => Firefox(TempDir()), (b) => b.process().pid],
  ['WebKitGTK', WebKit, (b, launched) => launched.pid],
];
for (const [label, launch, pid] of engines) {
  const launched = await launch();
  if (launched.skip) {
    console.log(`  ${label}: skipped (${launched.skip})`);
    continue;
  }
  const {browser} = launched;
  let page;
  if (label === 'WebKitGTK') {
    await browser.get(pageUrl());
    page = Selenium(browser);
    for (;;) {
      if (await page.run(() => document.getElementById('status').textContent === 'Ready.')) break;
      await new Promise((resume) => setTimeout(resume, 50));
    }
  } else {
    page = Puppeteer((await OpenPage(browser, pageUrl())).page);
  }
  const before = TreeMiB(pid(browser, launched));
  const repair = await Measure(page, false);
  const check = await Measure(page, true);
  const after = TreeMiB(pid(browser, launched));
  const floor = await Floor(page);
  await page.run(ShowMany, LINES);
  await new Promise((resume) => setTimeout(resume, 1000));
  const lines = TreeMiB(pid(browser, launched));
  console.log(`  ${label}: repair ${repair.seconds.toFixed(2)} s ` +
              `(${(repair.seconds / cli.repair).toFixed(1)} times the CLI's), check only ` +
              `${check.seconds.toFixed(2)} s (${(check.seconds / cli.check).toFixed(1)} times); ` +
              `longest without an answer ${Math.max(repair.gap, check.gap).toFixed(0)} ms; ` +
              `the browser's own file access, without the page: ${floor.size.toFixed(2)} s ` +
              `for the files' sizes, ${floor.read.toFixed(2)} s to read them all at once ` +
              `(${((floor.size + floor.read) / cli.repair).toFixed(1)} times the CLI's repair), ` +
              `${floor.joined.toFixed(2)} s read 64 a read ` +
              `(${((floor.size + floor.joined) / cli.repair).toFixed(1)} times); ` +
              `memory ${before.toFixed(0)} MiB before, ${after.toFixed(0)} MiB after ` +
              `${(6 * ARCHIVES).toLocaleString('en')} results, ${lines.toFixed(0)} MiB after ` +
              `${LINES.toLocaleString('en')} more`);
  if (launched.close) await launched.close();
  else await browser.close();
}
fs.rmSync(many, {recursive: true});
fs.rmSync(folder, {recursive: true});
