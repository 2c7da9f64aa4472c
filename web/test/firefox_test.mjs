// The page in Debian's firefox-esr, driven by puppeteer-core over WebDriver
// BiDi: a browser that cannot write to a chosen file. From file:// each
// archive gets the CLI's line and reason, and the repaired copies it offers
// save byte-identical to the writer's archive.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {setTimeout as sleep} from 'node:timers/promises';
import {after, describe, test} from 'node:test';

import {AssertWhy, ChooseFiles, CliLines, DroppedFolder, Firefox, InflatedFixtures,
        InflatesAsTheCli, JSZipArchive, LargeFaulty, MakeFixtures, OpenPage, pageUrl, RenameOver,
        Results, StopsInflating, TempDir, WAIT, Withdrawn} from './harness.mjs';

const folder = TempDir();
const {names, sound} = MakeFixtures(folder);
const faulty = ['size56.zip', 'onedrive.zip', 'both.zip'];
const downloads = TempDir();
const inflated = InflatedFixtures();
const launched = await Firefox(downloads);

// A download is whole once it has its size and Firefox's .part file is
// gone (Firefox makes the file empty before it writes the .part).
async function Saved(name, size) {
  const file = path.join(downloads, name);
  for (const end = Date.now() + WAIT.timeout; Date.now() < end; await sleep(50)) {
    if (fs.existsSync(file) && fs.statSync(file).size === size && !fs.existsSync(`${file}.part`))
      return fs.readFileSync(file);
  }
  throw new Error(`${name} was not saved whole`);
}

describe('firefox-esr', {skip: launched.skip}, () => {
  const {browser} = launched;
  after(() => browser.close());

  test('offers repaired copies, byte-identical, and gives the CLI\'s lines', async () => {
    const {page, errors, network} = await OpenPage(browser, pageUrl());
    assert.match(await page.$eval('#ability', (e) => e.textContent), /repaired copy/);
    const shown = await ChooseFiles(page, names.map((name) => path.join(folder, name)),
                                    names.length);
    const expected = CliLines(folder, names);
    assert.deepEqual(shown.map((result) => result.line), expected.map((cli) => cli.line));
    for (const [k, cli] of expected.entries())
      if (cli.reason) AssertWhy(shown[k], cli, names[k]);

    const links = await page.$$('#results a.save');
    assert.equal(links.length,
                 expected.filter((cli) => cli.line.startsWith('Patch OK: ')).length);
    for (const [k, name] of faulty.entries()) {
      await links[k].click();
      assert.deepEqual(await Saved(name, sound.length), sound, name);
      fs.renameSync(path.join(downloads, name), path.join(downloads, `${name}.checked`));
    }
    assert.deepEqual(network.outside(pageUrl()), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a deflated entry past 4 GiB is inflated by the browser: repaired as the CLI repairs it',
       () => InflatesAsTheCli(browser, inflated));

  test('Stop ends the inflating: its line says so, nothing is written', () =>
    StopsInflating(browser, inflated));

  test('a copy of a file that changed after it was read is never handed out', async () => {
    const {page, errors} = await OpenPage(browser, pageUrl());
    const chosen = LargeFaulty(path.join(TempDir(), 'changing.zip'));
    const [shown] = await ChooseFiles(page, [chosen], 1);
    assert.equal(shown.line, 'Patch OK: changing.zip');
    // Another archive is renamed over the chosen one before the save.
    RenameOver(chosen, path.join(folder, 'size56.zip'));
    await page.click('#results a.save');
    await page.waitForFunction(Withdrawn, WAIT);
    assert.equal(await page.$('#results a.save'), null, 'the link is withdrawn');
    assert.equal(fs.existsSync(path.join(downloads, 'changing.zip')), false, 'a copy was saved');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a dropped folder is walked as -r walks it, through the entries API', async () => {
    const {page, errors} = await OpenPage(browser, pageUrl());
    const {files, cliLines: cli} = DroppedFolder(folder);
    // Entries as a drop gives them, listed out of order and a few at a
    // time, with a folder that cannot be listed: real entries come only
    // from a real drop.
    await page.evaluate((files) => {
      const folder = (name, children, fails = false) => ({
        isFile: false, isDirectory: true, name,
        createReader() {
          const batches = [children.slice(0, 2), children.slice(2), []];
          return {readEntries(ok, fail) {
            if (fails) fail(new DOMException('refused', 'NotReadableError'));
            else setTimeout(() => ok(batches.shift()));
          }};
        },
      });
      const file = (name, bytes) => ({isFile: true, isDirectory: false, name,
                                      file(ok) { ok(new File([new Uint8Array(bytes)], name)); }});
      const top = folder('Downloads', [
        folder('sub', [file('d.zip', files['sub/d.zip']), file('c.zip', files['sub/c.zip'])]),
        file('notes.txt', files['notes.txt']), file('b.zip', files['b.zip']),
        folder('locked', [], true), file('a.ZIP', files['a.ZIP'])]);
      const drop = new Event('drop', {cancelable: true});
      drop.dataTransfer = {items: [{kind: 'file', getAsFile: () => null,
                                    webkitGetAsEntry: () => top}]};
      document.documentElement.dispatchEvent(drop);
    }, files);
    const shown = await Results(page, 5);
    assert.deepEqual(shown.map((r) => r.line), [...cli.slice(0, 2), 'Could not open: Downloads/locked',
                                                 ...cli.slice(2)]);
    assert.match(shown[2].why, /^Why: a folder that could not be opened or listed/);
    assert.deepEqual(shown.map((r) => r.copy !== null), [false, true, false, true, false]);
    assert.deepEqual(errors, []);
    await page.close();
  });


  test('JSZip\'s archive of 70,000 entries: a copy with a new tail, as the CLI repairs it', async () => {
    const {page, errors} = await OpenPage(browser, pageUrl());
    const file = path.join(TempDir(), 'jszip.zip');
    const repaired = await JSZipArchive(file, 70000);
    const shown = await ChooseFiles(page, [file], 1);
    assert.equal(shown[0].line, 'Patch OK: jszip.zip');
    assert.match(shown[0].why, /^written with 70,000 entries by a writer without ZIP64 records/);
    await page.click('#results a.save');
    assert.deepEqual(await Saved('jszip.zip', repaired.length), repaired);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
