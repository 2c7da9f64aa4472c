// What the page tests share: the page, its fixtures and the CLI's lines
// for them, the browsers, a static server on 127.0.0.1, and the network
// watch.
import assert from 'node:assert/strict';
import {execFileSync, spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

import JSZip from 'jszip';
import puppeteer from 'puppeteer-core';
import {Builder} from 'selenium-webdriver';

export {By} from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const PAGE = process.env.ZIP64MEND_PAGE;
export const CLI = process.env.ZIP64MEND_CLI;
export const pageUrl = () => pathToFileURL(PAGE).href;
// Generous: waits end at the event, this only bounds a hang.
export const WAIT = {timeout: 120000};

// A browser that cannot start is skipped, saying why, unless every browser
// must run (scripts/test-web): then the run fails.
function CannotStart(text) {
  if (process.env.ZIP64MEND_REQUIRE_BROWSERS) throw new Error(text);
  return {skip: text};
}

export function TempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'zip64mend-page-'));
}

// The fixtures in `folder`: their names in order and the writer's archive.
export function MakeFixtures(folder) {
  const printed = execFileSync('python3', [path.join(here, 'make_fixtures.py'), folder],
                               {encoding: 'utf8'}).trim().split('\n');
  return {names: printed.slice(0, -1), sound: fs.readFileSync(printed.at(-1))};
}

// A ZIP64 archive of some 200 KB (a real writer's, Python's zipfile) with
// OneDrive's fault, at `file`: large enough that the page makes its copy
// from slices of the file, not from the bytes it read.
export function LargeFaulty(file) {
  execFileSync('python3', ['-c', `
import struct, sys, zipfile
zipfile.ZIP_FILECOUNT_LIMIT = 1
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    archive.writestr("big.bin", bytes(range(256)) * 800)
    archive.writestr("small.txt", "small\\n")
with open(sys.argv[1], "r+b") as f:
    f.seek(-22 - 20 + 16, 2)
    f.write(struct.pack("<I", 0))
`, file]);
  return file;
}

// An archive of `count` small entries as JSZip writes one (no ZIP64
// records: past 65,535 entries its count wraps), at `file`; and the bytes
// zip64mend-cli makes of it, repaired.
export async function JSZipArchive(file, count) {
  const zip = new JSZip();
  for (let k = 0; k < count; ++k) zip.file(`f${String(k).padStart(5, '0')}.txt`, `${k}\n`);
  fs.writeFileSync(file, await zip.generateAsync({type: 'nodebuffer', compression: 'STORE'}));
  const copy = path.join(TempDir(), path.basename(file));
  fs.copyFileSync(file, copy);
  const result = spawnSync(CLI, [copy], {encoding: 'utf8'});
  if (!result.stdout.startsWith('Patch OK: ')) throw new Error(result.stdout + result.stderr);
  return fs.readFileSync(copy);
}

// Another archive (`from`) renamed over `chosen`, as a second download of
// the same name replaces the first.
export function RenameOver(chosen, from) {
  const other = path.join(path.dirname(chosen), 'other.zip');
  fs.copyFileSync(from, other);
  fs.renameSync(other, chosen);
}

// Whether the first result says its copy was withdrawn (in the page).
export function Withdrawn() {
  return /changed after it was read/.test(document.querySelector('#results .why').textContent);
}

// A folder to drop, "Downloads", from the fixtures in `folder`: a sound
// archive named in capitals, two faulty ones (one in a subfolder), a file
// that is no archive by its name, and a web page by its bytes. Gives the
// files' bytes by their paths below it, the lines of `zip64mend-cli -r`
// on a copy of it, and its path on disk (`local`).
export function DroppedFolder(folder) {
  const tree = {'a.ZIP': 'sound.zip', 'b.zip': 'onedrive.zip', 'notes.txt': 'notes.zip',
                'sub/c.zip': 'size56.zip', 'sub/d.zip': 'signin.zip'};
  const local = path.join(TempDir(), 'Downloads');
  for (const [name, from] of Object.entries(tree)) {
    fs.mkdirSync(path.dirname(path.join(local, name)), {recursive: true});
    fs.copyFileSync(path.join(folder, from), path.join(local, name));
  }
  const copy = TempDir();
  fs.cpSync(local, path.join(copy, 'Downloads'), {recursive: true});
  const walked = spawnSync(CLI, ['-r', 'Downloads'], {cwd: copy, encoding: 'utf8'});
  fs.rmSync(copy, {recursive: true});
  return {
    files: Object.fromEntries(Object.entries(tree).map(
        ([name, from]) => [name, [...fs.readFileSync(path.join(folder, from))]])),
    cliLines: walked.stdout.trimEnd().split('\n'),
    local,
  };
}

// The page's words for an archive the CLI gives a reason: the reason; for
// a copy of a repair the reason tells, the reason and then the copy's.
export function AssertWhy(shown, cli, name) {
  if (shown.copy !== null && shown.why.startsWith(`${cli.reason} As a new copy (`)) return;
  assert.equal(shown.why, `Why: ${cli.reason}`, name);
}

// The CLI's lines and reasons for the named files in `folder` (on a copy,
// so the fixtures stay as they are): {line, reason, bytes} for each, in
// order, `bytes` the file's once the CLI is done.
export function CliLines(folder, names, options = []) {
  const copy = TempDir();
  for (const name of names) fs.copyFileSync(path.join(folder, name), path.join(copy, name));
  const result = spawnSync(CLI, [...options, ...names], {cwd: copy, encoding: 'utf8'});
  const after = names.map((name) => fs.readFileSync(path.join(copy, name)));
  fs.rmSync(copy, {recursive: true});
  const lines = result.stdout.trimEnd().split('\n');
  const reasons = new Map(result.stderr.trimEnd().split('\n').filter(Boolean).map((text) => {
    const [, name, reason] = text.match(/^zip64mend-cli: (.*?): (.*)$/);
    return [name, reason];
  }));
  return names.map((name, k) => ({line: lines[k], reason: reasons.get(name) || '',
                                  bytes: after[k]}));
}

const CHROMIUM_FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                        '--disable-background-networking', '--disable-component-update',
                        '--disable-sync'];

// Debian's chromium, or why it cannot start here.
export async function Chromium() {
  try {
    return {browser: await puppeteer.launch({
      executablePath: process.env.ZIP64MEND_CHROMIUM || '/usr/bin/chromium',
      headless: true, args: CHROMIUM_FLAGS, userDataDir: TempDir()})};
  } catch (error) {
    return CannotStart(`chromium cannot start here: ${error.message.split('\n')[0]}`);
  }
}

// Debian's firefox-esr driven over WebDriver BiDi, saving downloads into
// `downloads` without asking; or why it cannot start here.
export async function Firefox(downloads) {
  try {
    return {browser: await puppeteer.launch({
      browser: 'firefox',
      executablePath: process.env.ZIP64MEND_FIREFOX || '/usr/bin/firefox-esr',
      headless: true,
      extraPrefsFirefox: {
        'browser.download.folderList': 2,
        'browser.download.dir': downloads,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        'browser.helperApps.neverAsk.saveToDisk': 'application/zip',
      },
    })};
  } catch (error) {
    return CannotStart(`firefox-esr cannot start here: ${error.message.split('\n')[0]}`);
  }
}

// Debian's WebKitGTK, Safari's engine: its MiniBrowser driven through
// WebKitWebDriver (webkit2gtk-driver), on the display scripts/test-web
// gives it; or why it cannot start here.
const MINIBROWSER = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
                     '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser'];
export async function WebKit() {
  const binary = process.env.ZIP64MEND_MINIBROWSER || MINIBROWSER.find((at) => fs.existsSync(at));
  if (!binary || !process.env.DISPLAY) return CannotStart('WebKitGTK cannot start here: no MiniBrowser or display');
  const port = 4444 + (process.pid % 1000);
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {stdio: 'ignore'});
  try {
    for (let tries = 0; ; ++tries) {  // until the driver listens
      try {
        await fetch(`http://127.0.0.1:${port}/status`);
        break;
      } catch (error) {
        if (tries > 600) throw error;
        await new Promise((resume) => setTimeout(resume, 50));
      }
    }
    const browser = await new Builder().usingServer(`http://127.0.0.1:${port}`)
        .withCapabilities({browserName: 'MiniBrowser',
                           'webkitgtk:browserOptions': {binary, args: ['--automation']}})
        .build();
    return {browser, pid: driver.pid, close: async () => { await browser.quit(); driver.kill(); }};
  } catch (error) {
    driver.kill();
    return CannotStart(`WebKitGTK cannot start here: ${String(error.message).split('\n')[0]}`);
  }
}

// Every request a page makes, with the page's own address allowed.
export function WatchNetwork(page) {
  const seen = [];
  page.on('request', (request) => seen.push(request.url()));
  return {
    outside(own) {
      return seen.filter((url) => url !== own && !/^(data|blob):/.test(url));
    },
  };
}

// Serves the page alone on 127.0.0.1 and counts what is asked of it.
export async function ServePage() {
  const asked = [];
  const server = http.createServer((request, response) => {
    asked.push(request.url);
    if (request.url !== '/page.html') {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
    response.end(fs.readFileSync(PAGE));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/page.html`,
    asked,
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();  // the browser would keep one alive
    }),
  };
}

// Opens the page and waits until its worker has started.
export async function OpenPage(browser, url) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const network = WatchNetwork(page);
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Ready.',
                             WAIT);
  return {page, errors, network};
}

// Chooses `files` through the file input, waits for `count` result lines in
// all, and gives them: line, why, whether a copy is offered.
export async function ChooseFiles(page, files, count) {
  const input = await page.$('#file-input');
  await input.uploadFile(...files);
  return Results(page, count);
}

export async function Results(page, count) {
  await page.waitForFunction(ResultsAreIn, WAIT, count);
  return page.evaluate(ShownResults);
}

// Whether `count` results are shown and the page is done (run in the page).
export function ResultsAreIn(count) {
  return document.querySelectorAll('#results li').length >= count &&
         document.getElementById('status').textContent === 'Done.';
}

// The results shown: their line, why, and the copy offered (in the page).
export function ShownResults() {
  return [...document.querySelectorAll('#results li')].map((item) => ({
    headline: item.querySelector('.headline').textContent,
    line: item.querySelector('.line').textContent,
    why: item.querySelector('.why').textContent,
    copy: item.querySelector('a.save')?.textContent || null,
  }));
}

// The inflating tests' archives (make_inflated.py) in a folder of their
// own: their names, the CLI's lines and reasons for them, and the bytes
// the CLI appends to the one it repairs (zeros.zip) after its old end.
export function InflatedFixtures() {
  const folder = TempDir();
  const names = execFileSync('python3', [path.join(here, 'make_inflated.py'), folder],
                             {encoding: 'utf8'}).trim().split('\n');
  const zeros = path.join(folder, 'zeros.zip');
  const copy = path.join(TempDir(), 'zeros.zip');
  fs.copyFileSync(zeros, copy);
  spawnSync(CLI, [copy]);
  const size = fs.statSync(zeros).size;
  return {folder, names, size, cli: CliLines(folder, names),
          appended: fs.readFileSync(copy).subarray(size).toString('base64')};
}

// The bytes of the first repaired copy the page offers from `from` on, in
// base64 (run in the page).
export async function CopyTail(from) {
  const archive = [...archives.values()].find((held) => held.copy);
  const bytes = new Uint8Array(await CopyBlob(archive).slice(from).arrayBuffer());
  let text = '';
  for (let at = 0; at < bytes.length; at += 32768)
    text += String.fromCharCode(...bytes.subarray(at, at + 32768));
  return btoa(text);
}

// Whether the page shows its inflating, with how far it got (in the page).
export function Inflating() {
  return !document.getElementById('inflating').hidden &&
         /^Inflating zeros\.zip .* so far/.test(document.getElementById('inflating-text').textContent);
}

// In a page puppeteer drives: the inflating archives get the CLI's lines
// and reasons, the repaired one a copy whose new tail is the CLI's.
export async function InflatesAsTheCli(browser, fixtures) {
  const {page, errors} = await OpenPage(browser, pageUrl());
  const {folder, names, cli, size, appended} = fixtures;
  const shown = await ChooseFiles(page, names.map((name) => path.join(folder, name)), names.length);
  assert.deepEqual(shown.map((result) => result.line), cli.map(({line}) => line));
  for (const [k, {reason}] of cli.entries()) assert.ok(shown[k].why.includes(reason), names[k]);
  assert.equal(await page.evaluate(CopyTail, size), appended);
  assert.deepEqual(errors, []);
  await page.close();
}

// In a page puppeteer drives: Stop, once the inflating shows how far it
// got, ends it; the archive's line says so, and no copy is offered.
export async function StopsInflating(browser, fixtures) {
  const {page, errors} = await OpenPage(browser, pageUrl());
  await (await page.$('#file-input')).uploadFile(path.join(fixtures.folder, 'zeros.zip'));
  await page.waitForFunction(Inflating, WAIT);
  await page.click('#stop-inflating');
  const [shown] = await Results(page, 1);
  assert.equal(shown.line, 'Signature not found: zeros.zip');
  assert.match(shown.why, /^Why: stopped before it was repaired: .* inflating entry 1 to count its size had reached [\d,]+ bytes, from [\d,]+ of its [\d,]+ compressed bytes\./);
  assert.equal(shown.copy, null);
  assert.ok(await page.$eval('#inflating', (e) => e.hidden));
  assert.deepEqual(errors, []);
  await page.close();
}
