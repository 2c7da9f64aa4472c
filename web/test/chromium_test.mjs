// The page in Debian's chromium: opened from file:// it gives every
// archive the CLI's line and reason and offers repaired copies identical to
// the writer's archive; served from 127.0.0.1 it repairs in place through
// a real FileSystemFileHandle (the origin-private file system's); and it
// never makes a request.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {ChooseFiles, Chromium, CliLines, MakeFixtures, OpenPage, pageUrl, Results, ServePage,
        TempDir, WAIT} from './harness.mjs';

const folder = TempDir();
const {names, sound} = MakeFixtures(folder);
const faulty = ['size56.zip', 'onedrive.zip', 'both.zip'];
const launched = await Chromium();

describe('chromium', {skip: launched.skip}, () => {
  const {browser} = launched;
  after(() => browser.close());

  test('from file://, each archive gets the CLI\'s line and reason, in order', async () => {
    const {page, errors, network} = await OpenPage(browser, pageUrl());
    const chosen = names.map((name) => fs.readFileSync(path.join(folder, name)));
    for (const [options, checkOnly] of [[[], false], [['--dry-run'], true]]) {
      await page.evaluate((on) => { document.getElementById('check-only').checked = on; },
                          checkOnly);
      await page.$eval('#results', (list) => list.replaceChildren());
      const shown = await ChooseFiles(page, names.map((name) => path.join(folder, name)),
                                      names.length);
      const expected = CliLines(folder, names, options);
      assert.deepEqual(shown.map((result) => result.line), expected.map((cli) => cli.line));
      for (const [k, cli] of expected.entries()) {
        if (cli.reason) assert.equal(shown[k].why, `Why: ${cli.reason}`, names[k]);
        // A copy is offered exactly where a repair was made.
        assert.equal(shown[k].copy !== null, cli.line.startsWith('Patch OK: '), names[k]);
      }
      assert.match(await page.$eval('#summary', (e) => e.textContent),
                   checkOnly ? /^3 would be patched, 10 without the fault, 1 failed$/ :
                               /^3 patched, 10 without the fault, 1 failed$/);
    }
    for (const [k, name] of names.entries())  // the chosen files stay as they were
      assert.deepEqual(fs.readFileSync(path.join(folder, name)), chosen[k], name);
    assert.deepEqual(network.outside(pageUrl()), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('the repaired copies download byte-identical to the writer\'s archive', async () => {
    const downloads = TempDir();
    const {page, network} = await OpenPage(browser, pageUrl());
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior',
                       {behavior: 'allow', downloadPath: downloads, eventsEnabled: true});
    const shown = await ChooseFiles(page, faulty.map((name) => path.join(folder, name)),
                                    faulty.length);
    assert.ok(shown.every((result) => result.line.startsWith('Patch OK: ')));
    for (const name of faulty) {
      const done = new Promise((resolve) => session.on('Browser.downloadProgress', (event) => {
        if (event.state === 'completed') resolve();
      }));
      const links = await page.$$('#results a.save');
      await links[faulty.indexOf(name)].click();
      await done;
      const saved = path.join(downloads, name);
      assert.deepEqual(fs.readFileSync(saved), sound, name);
      // A second run on the repaired copy finds nothing to do.
      const again = await ChooseFiles(page, [saved], faulty.indexOf(name) + faulty.length + 1);
      assert.match(again.at(-1).line, /^Signature2 not found: /);
      assert.match(again.at(-1).why, /^Why: sound:/);
      assert.equal(again.at(-1).copy, null);
      fs.renameSync(saved, `${saved}.checked`);
    }
    assert.deepEqual(network.outside(pageUrl()), []);
    await page.close();
  });

  test('served from 127.0.0.1, a file handle is repaired in place once', async () => {
    const server = await ServePage();
    const {page, errors, network} = await OpenPage(browser, server.url);
    const archives = Object.fromEntries(
        ['size56.zip', 'onedrive.zip', 'sound.zip'].map(
            (name) => [name, [...fs.readFileSync(path.join(folder, name))]]));
    // Real handles of the origin-private file system, chosen through the
    // page's own button: only the browser's chooser is stood in for.
    await page.evaluate(async (files) => {
      const root = await navigator.storage.getDirectory();
      const handles = [];
      for (const [name, bytes] of Object.entries(files)) {
        const handle = await root.getFileHandle(name, {create: true});
        const writable = await handle.createWritable();
        await writable.write(new Uint8Array(bytes));
        await writable.close();
        handles.push(handle);
      }
      window.showOpenFilePicker = async () => handles;
    }, archives);
    const contents = () => page.evaluate(async () => {
      const root = await navigator.storage.getDirectory();
      const out = {};
      for await (const [name, handle] of root.entries()) {
        const file = await handle.getFile();
        out[name] = {bytes: [...new Uint8Array(await file.arrayBuffer())],
                     modified: file.lastModified};
      }
      return out;
    });

    await page.evaluate(() => { document.getElementById('check-only').checked = true; });
    await page.click('#choose-button');
    const checked = await Results(page, 3);
    assert.deepEqual(checked.map((r) => r.line),
                     ['Would patch: size56.zip', 'Would patch: onedrive.zip',
                      'Signature2 not found: sound.zip']);
    const untouched = await contents();
    for (const [name, bytes] of Object.entries(archives))
      assert.deepEqual(untouched[name].bytes, bytes, `check only wrote to ${name}`);

    await page.evaluate(() => { document.getElementById('check-only').checked = false; });
    await page.click('#choose-button');
    const repaired = await Results(page, 6);
    assert.deepEqual(repaired.slice(3).map((r) => r.line),
                     ['Patch OK: size56.zip', 'Patch OK: onedrive.zip',
                      'Signature2 not found: sound.zip']);
    assert.ok(repaired.slice(3).every((r) => r.copy === null), 'no copy where it can write');
    const after1 = await contents();
    for (const name of ['size56.zip', 'onedrive.zip', 'sound.zip'])
      assert.deepEqual(Buffer.from(after1[name].bytes), sound, name);

    await page.click('#choose-button');
    const again = await Results(page, 9);
    assert.ok(again.slice(6).every((r) => r.line.startsWith('Signature2 not found: ')));
    const after2 = await contents();
    for (const name of Object.keys(archives))
      assert.equal(after2[name].modified, after1[name].modified, `${name} written again`);

    assert.deepEqual(network.outside(server.url), []);
    assert.deepEqual(server.asked, ['/page.html']);
    assert.deepEqual(errors, []);
    await page.close();
    await server.close();
  });
});
