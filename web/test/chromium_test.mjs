// The page in Debian's chromium: opened from file:// it gives every
// archive the CLI's line and reason and offers repaired copies identical to
// the writer's archive; served from 127.0.0.1 it repairs in place through
// a real FileSystemFileHandle (the origin-private file system's); and it
// never makes a request.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {AssertWhy, ChooseFiles, Chromium, CliLines, DroppedFolder, InflatedFixtures,
        InflatesAsTheCli, JSZipArchive, LargeFaulty, MakeFixtures, OpenPage, pageUrl, RenameOver,
        Results, ServePage, StopsInflating, TempDir, WAIT, Withdrawn} from './harness.mjs';

const folder = TempDir();
const {names, sound} = MakeFixtures(folder);
const faulty = ['size56.zip', 'onedrive.zip', 'both.zip'];
const inflated = InflatedFixtures();
const launched = await Chromium();

// Puts `files` ({name: bytes}) into the origin-private file system and has
// the page's chooser give their handles. With `answer`, the handles say the
// browser would ask before writing, and answer so when asked.
function OfferHandles(page, files, answer = null) {
  return page.evaluate(async (files, answer) => {
    const root = await navigator.storage.getDirectory();
    const handles = [];
    for (const [name, bytes] of Object.entries(files)) {
      const handle = await root.getFileHandle(name, {create: true});
      const writable = await handle.createWritable();
      await writable.write(new Uint8Array(bytes));
      await writable.close();
      if (answer) {
        let state = 'prompt';
        handle.queryPermission = async () => state;
        handle.requestPermission = async () => (state = answer);
      }
      handles.push(handle);
    }
    window.showOpenFilePicker = async () => handles;
  }, files, answer);
}

// A folder of the origin-private file system, `name`, holding `files`
// ({path: bytes}); the page has its handle as window.folder.
function PutFolder(page, name, files) {
  return page.evaluate(async (name, files) => {
    const root = await navigator.storage.getDirectory();
    const top = await root.getDirectoryHandle(name, {create: true});
    for (const [file, bytes] of Object.entries(files)) {
      const parts = file.split('/');
      let where = top;
      for (const part of parts.slice(0, -1))
        where = await where.getDirectoryHandle(part, {create: true});
      const writable = await (await where.getFileHandle(parts.at(-1), {create: true}))
          .createWritable();
      await writable.write(new Uint8Array(bytes));
      await writable.close();
    }
    window.folder = top;
  }, name, files);
}

// The files below the origin-private folder `name`: {path: Buffer}.
async function StoredIn(page, name) {
  const stored = await page.evaluate(async (name) => {
    const out = {};
    const walk = async (folder, prefix) => {
      for await (const [entry, handle] of folder.entries()) {
        if (handle.kind === 'directory') await walk(handle, `${prefix}${entry}/`);
        else out[prefix + entry] = [...new Uint8Array(await (await handle.getFile()).arrayBuffer())];
      }
    };
    await walk(await (await navigator.storage.getDirectory()).getDirectoryHandle(name), '');
    return out;
  }, name);
  return Object.fromEntries(Object.entries(stored).map(([file, bytes]) => [file, Buffer.from(bytes)]));
}

// The origin-private file system's files: {name: {bytes, modified}}.
function Stored(page) {
  return page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    const out = {};
    for await (const [name, handle] of root.entries()) {
      if (handle.kind !== 'file') continue;
      const file = await handle.getFile();
      out[name] = {bytes: [...new Uint8Array(await file.arrayBuffer())],
                   modified: file.lastModified};
    }
    return out;
  });
}

describe('chromium', {skip: launched.skip}, () => {
  const {browser} = launched;
  let server;
  before(async () => { server = await ServePage(); });
  after(async () => { await browser.close(); await server.close(); });

  test('from file://, each archive gets the CLI\'s line and reason, in order', async () => {
    const {page, errors, network} = await OpenPage(browser, pageUrl());
    const chosen = names.map((name) => fs.readFileSync(path.join(folder, name)));
    for (const [options, checkOnly] of [[[], false], [['--dry-run'], true]]) {
      await page.evaluate((on) => { document.getElementById('check-only').checked = on; },
                          checkOnly);
      const before = await page.$$eval('#results li', (items) => items.length);
      const shown = (await ChooseFiles(page, names.map((name) => path.join(folder, name)),
                                       before + names.length)).slice(before);
      const expected = CliLines(folder, names, options);
      assert.deepEqual(shown.map((result) => result.line), expected.map((cli) => cli.line));
      for (const [k, cli] of expected.entries()) {
        if (cli.reason) AssertWhy(shown[k], cli, names[k]);
        // A copy is offered exactly where a repair was made.
        assert.equal(shown[k].copy !== null, cli.line.startsWith('Patch OK: '), names[k]);
      }
      assert.match(await page.$eval('#count', (e) => e.textContent),
                   checkOnly ? /^9 would be patched, 13 without the fault, 1 failed$/ :
                               /^9 patched, 13 without the fault, 1 failed$/);
      // The streamed entries' local sizes are found only by a check: here
      // they are sound, as for the CLI without --check.
      assert.match(await page.$eval('#summary', (e) => e.textContent), checkOnly ?
          /^9 that need repair, 5 with nothing to repair, 9 that cannot be repaired\.$/ :
          /^9 repaired, 5 with nothing to repair, 9 that cannot be repaired\.$/);
    }
    for (const [k, name] of names.entries())  // the chosen files stay as they were
      assert.deepEqual(fs.readFileSync(path.join(folder, name)), chosen[k], name);
    assert.deepEqual(network.outside(pageUrl()), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a deflated entry past 4 GiB is inflated by the browser: repaired as the CLI repairs it',
       () => InflatesAsTheCli(browser, inflated));

  test('Stop ends the inflating: its line says so, nothing is written', () =>
    StopsInflating(browser, inflated));

  test('a browser without raw deflate\'s streams says it cannot inflate, and what can', async () => {
    const {page, errors} = await OpenPage(browser, pageUrl());
    await page.evaluate(() => { delete window.DecompressionStream; });
    const [shown] = await ChooseFiles(page, [path.join(inflated.folder, 'zeros.zip')], 1);
    assert.equal(shown.line, 'Signature not found: zeros.zip');
    assert.match(shown.why, /this build cannot inflate it to count its size: .* the page, in any current browser, can\. Nothing was written\.$/);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('small archives read together: one gone, the others still read, and it says so', async () => {
    const {page, errors} = await OpenPage(browser, pageUrl());
    const dir = TempDir();
    const files = faulty.map((name) => path.join(dir, name));
    faulty.forEach((name, k) => fs.copyFileSync(path.join(folder, name), files[k]));
    await page.evaluate(() => {
      const input = Object.assign(document.createElement('input'),
                                  {type: 'file', multiple: true, id: 'read-input', hidden: true});
      document.body.append(input);
    });
    await (await page.$('#read-input')).uploadFile(...files);
    // The page's own list of them, as choosing them makes it.
    const reads = await page.evaluate(() => [...document.getElementById('read-input').files]
        .map((file) => {
          const id = nextId++;
          archives.set(id, {name: file.name, file, size: file.size});
          return {id, position: 0, length: file.size};
        }));
    // All there: one read of the three together, none alone.
    const together = await page.evaluate(async (reads) => {
      let alone = 0;
      const read = File.prototype.arrayBuffer;
      File.prototype.arrayBuffer = function() { ++alone; return read.call(this); };
      const results = await ReadAll(reads);
      File.prototype.arrayBuffer = read;
      return {alone, statuses: results.map(({status}) => status)};
    }, reads);
    assert.deepEqual(together, {alone: 0, statuses: [0, 0, 0]});
    fs.rmSync(files[1]);
    const results = await page.evaluate(async (reads) => (await ReadAll(reads))
        .map(({status, bytes, kept}) => ({status, bytes: bytes ? [...bytes] : null, kept})), reads);
    assert.deepEqual(results.map(({status}) => status), [0, 2, 0], 'the gone one: not found');
    for (const k of [0, 2]) {
      assert.deepEqual(Buffer.from(results[k].bytes), fs.readFileSync(files[k]), faulty[k]);
      assert.equal(results[k].kept, true);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('the repaired copies download byte-identical to the writer\'s archive', async () => {
    const downloads = TempDir();
    const {page, network} = await OpenPage(browser, pageUrl());
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior',
                       {behavior: 'allow', downloadPath: downloads, eventsEnabled: true});
    // A copy of a small archive, read whole, is made without the worker
    // asking the page first.
    await page.evaluate(() => {
      window.asked = 0;
      const commit = handlers.commit;
      handlers.commit = (message) => { ++window.asked; return commit(message); };
    });
    const shown = await ChooseFiles(page, faulty.map((name) => path.join(folder, name)),
                                    faulty.length);
    assert.ok(shown.every((result) => result.line.startsWith('Patch OK: ')));
    assert.equal(await page.evaluate(() => window.asked), 0);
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
    server.asked.length = 0;
    const {page, errors, network} = await OpenPage(browser, server.url);
    const archives = Object.fromEntries(
        ['size56.zip', 'onedrive.zip', 'sound.zip'].map(
            (name) => [name, [...fs.readFileSync(path.join(folder, name))]]));
    // Real handles of the origin-private file system, chosen through the
    // page's own button: only the browser's chooser is stood in for.
    await OfferHandles(page, archives);
    const contents = () => Stored(page);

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

    // A chosen file gone before it is read: its line says so.
    await page.evaluate(async () => (await navigator.storage.getDirectory()).removeEntry('sound.zip'));
    await page.click('#choose-button');
    const gone = await Results(page, 12);
    assert.equal(gone[11].line, 'Could not open: sound.zip');
    assert.match(gone[11].why, /^Why: not found/);

    assert.deepEqual(network.outside(server.url), []);
    assert.deepEqual(server.asked, ['/page.html']);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a dropped folder is walked as -r walks it, and repaired in place', async () => {
    const {page, errors} = await OpenPage(browser, server.url);
    const {files, cliLines} = DroppedFolder(folder);
    // The drop hands over the folder's real handle, as a drop in Chromium does.
    await PutFolder(page, 'Downloads', files);
    await page.evaluate(() => {
      const drop = new Event('drop', {cancelable: true});
      drop.dataTransfer = {items: [{kind: 'file', getAsFile: () => null,
                                    getAsFileSystemHandle: async () => window.folder}]};
      document.documentElement.dispatchEvent(drop);
    });
    const shown = await Results(page, 4);
    assert.deepEqual(shown.map((r) => r.line), cliLines);
    assert.deepEqual(shown.map((r) => r.line),
                     ['Signature2 not found: Downloads/a.ZIP', 'Patch OK: Downloads/b.zip',
                      'Patch OK: Downloads/sub/c.zip', 'Signature not found: Downloads/sub/d.zip']);
    const written = await StoredIn(page, 'Downloads');
    assert.deepEqual(written['b.zip'], sound);
    assert.deepEqual(written['sub/c.zip'], sound);
    assert.deepEqual(written['notes.txt'], Buffer.from(files['notes.txt']));
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a folder chosen: write access asked as it is chosen, nothing asked after', async () => {
    const {page, errors} = await OpenPage(browser, server.url);
    const {files, cliLines} = DroppedFolder(folder);
    await PutFolder(page, 'Chosen', files);
    for (const [checkOnly, mode, count] of [[true, 'read', 4], [false, 'readwrite', 8]]) {
      await page.evaluate((on) => {
        document.getElementById('check-only').checked = on;
        window.showDirectoryPicker = async (options) => {
          window.asked = options.mode;
          return window.folder;
        };
        window.asks = 0;
        new MutationObserver(() => { if (!document.getElementById('ask').hidden) ++window.asks; })
            .observe(document.getElementById('ask'), {attributes: true});
      }, checkOnly);
      await page.click('#folder-button');
      const shown = (await Results(page, count)).slice(count - 4);
      const lines = cliLines.map((line) => line.replace('Downloads/', 'Chosen/'));
      assert.deepEqual(shown.map((r) => r.line), checkOnly ?
          lines.map((line) => line.replace('Patch OK: ', 'Would patch: ')) : lines);
      assert.deepEqual(await page.evaluate(() => [window.asked, window.asks]), [mode, 0]);
    }
    assert.deepEqual((await StoredIn(page, 'Chosen'))['sub/c.zip'], sound);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('JSZip\'s archive of 70,000 entries: its new tail written in place, as the CLI writes it',
       async () => {
    const {page, errors} = await OpenPage(browser, server.url);
    const file = path.join(TempDir(), 'jszip.zip');
    const repaired = await JSZipArchive(file, 70000);
    // The archive into the origin-private file system, as one string: an
    // array of millions of numbers is slow to hand over.
    await page.evaluate(async (data) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const root = await navigator.storage.getDirectory();
      const handle = await root.getFileHandle('jszip.zip', {create: true});
      const writable = await handle.createWritable();
      await writable.write(bytes);
      await writable.close();
      window.showOpenFilePicker = async () => [handle];
    }, fs.readFileSync(file).toString('base64'));
    await page.click('#choose-button');
    const [shown] = await Results(page, 1);
    assert.equal(shown.line, 'Patch OK: jszip.zip');
    // The notice said what was written: a tail, not a byte.
    assert.match(await page.$eval('#writing-text', (e) => e.textContent),
                 /^Writing a new directory and end records \(3\.7 MiB\) after the end of jszip\.zip\. /);
    const digest = await page.evaluate(async () => {
      const root = await navigator.storage.getDirectory();
      const file = await (await root.getFileHandle('jszip.zip')).getFile();
      const hash = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
      await root.removeEntry('jszip.zip');
      return [file.size, [...new Uint8Array(hash)]];
    });
    assert.deepEqual(digest, [repaired.length,
                              [...crypto.createHash('sha256').update(repaired).digest()]]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a folder chosen through the file input is walked as -r walks it', async () => {
    const {page, errors} = await OpenPage(browser, pageUrl());
    const {cliLines, local} = DroppedFolder(folder);
    await (await page.$('#folder-input')).uploadFile(local);
    const shown = await Results(page, 4);
    assert.deepEqual(shown.map((r) => r.line), cliLines);
    assert.deepEqual(shown.map((r) => r.copy !== null), [false, true, true, false]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('every repaired copy saved into one folder, never over a file there', async () => {
    const {page, errors} = await OpenPage(browser, server.url);
    const large = LargeFaulty(path.join(TempDir(), 'large.zip'));
    const shown = await ChooseFiles(page, [...faulty.map((name) => path.join(folder, name)), large],
                                    faulty.length + 1);
    assert.ok(shown.every((result) => result.copy), JSON.stringify(shown));
    await PutFolder(page, 'Copies', {'onedrive.zip': [1, 2, 3]});
    await page.evaluate(() => { window.showDirectoryPicker = async () => window.folder; });
    await page.click('#save-all');
    await page.waitForFunction(
        () => /^4 of 4 repaired copies saved/.test(document.getElementById('saved').textContent),
        WAIT);
    const saved = await StoredIn(page, 'Copies');
    assert.deepEqual(Object.keys(saved).sort(),
                     ['both.zip', 'large.zip', 'onedrive (2).zip', 'onedrive.zip', 'size56.zip']);
    for (const name of ['both.zip', 'onedrive (2).zip', 'size56.zip'])
      assert.deepEqual(saved[name], sound, name);
    assert.deepEqual(saved['onedrive.zip'], Buffer.from([1, 2, 3]), 'the file there is kept');
    const copy = path.join(TempDir(), 'large.zip');
    fs.writeFileSync(copy, saved['large.zip']);
    assert.equal(spawnSync('unzip', ['-tq', copy]).status, 0, 'the copy made of slices tests clean');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('writing asks first: allowed, declined, or a copy instead', async () => {
    const {page, errors} = await OpenPage(browser, server.url);
    const bytes = [...fs.readFileSync(path.join(folder, 'onedrive.zip'))];
    for (const [answer, button, line, copy] of [
      ['granted', '#allow-button', 'Patch OK: a.zip', false],
      ['denied', '#allow-button', 'Write error 13: a.zip', false],
      ['granted', '#copy-button', 'Patch OK: a.zip', true],
    ]) {
      const before = await page.$$eval('#results li', (items) => items.length);
      await OfferHandles(page, {'a.zip': bytes}, answer);
      await page.click('#choose-button');
      await page.waitForFunction(() => !document.getElementById('ask').hidden, WAIT);
      // Keyboard alone: the ask has the focus on "Allow".
      assert.equal(await page.evaluate(() => document.activeElement.id), 'allow-button');
      if (button === '#allow-button') await page.keyboard.press('Enter');
      else await page.click(button);
      const shown = (await Results(page, before + 1)).at(-1);
      assert.equal(shown.line, line);
      assert.equal(shown.copy !== null, copy);
      if (answer === 'denied') assert.match(shown.why, /Permission denied/);
      const written = Buffer.from((await Stored(page))['a.zip'].bytes);
      assert.deepEqual(written, button === '#allow-button' && answer === 'granted' ? sound :
                                Buffer.from(bytes), `${answer} ${button}`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('an archive changed between its reading and the write is not written', async () => {
    const {page, errors} = await OpenPage(browser, server.url);
    const bytes = [...fs.readFileSync(path.join(folder, 'onedrive.zip'))];
    await OfferHandles(page, {'raced.zip': bytes}, 'granted');
    // Once allowed, the core reads the archive again, verifies the byte and
    // hands it over for the write; right then another program rewrites the
    // archive (the page's last look at the permission stands in for that
    // moment).
    const other = [...bytes.slice(0, -1), 7];
    await page.evaluate(async (other) => {
      const [handle] = await window.showOpenFilePicker();
      const query = handle.queryPermission;
      let allowed = false;
      const request = handle.requestPermission;
      handle.requestPermission = async (options) => { allowed = true; return request(options); };
      handle.queryPermission = async (options) => {
        if (allowed && !window.rewritten) {
          window.rewritten = true;
          const again = await (await navigator.storage.getDirectory()).getFileHandle('raced.zip');
          const writable = await again.createWritable();
          await writable.write(new Uint8Array(other));
          await writable.close();
        }
        return query(options);
      };
    }, other);
    await page.click('#choose-button');
    await page.waitForFunction(() => !document.getElementById('ask').hidden, WAIT);
    await page.keyboard.press('Enter');
    const [shown] = await Results(page, 1);
    assert.equal(await page.evaluate(() => window.rewritten), true);
    assert.equal(shown.line, 'Write error 116: raced.zip');
    assert.match(shown.why, /changed the file while zip64mend was repairing it, so nothing more was written/);
    assert.deepEqual((await Stored(page))['raced.zip'].bytes, other);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('while the browser copies the archive for the write, the page says so', async () => {
    const {page, errors} = await OpenPage(browser, server.url);
    await OfferHandles(page, {'slow.zip': [...fs.readFileSync(path.join(folder, 'both.zip'))]});
    // The browser's copy, held until the test lets it go.
    await page.evaluate(async () => {
      const [handle] = await window.showOpenFilePicker();
      const create = handle.createWritable.bind(handle);
      handle.createWritable = async (options) => {
        await new Promise((resolve) => { window.copied = resolve; });
        return create(options);
      };
    });
    await page.click('#choose-button');
    await page.waitForFunction(() => window.copied && !document.getElementById('writing').hidden,
                               WAIT);
    const said = await page.$eval('#writing-text', (text) => text.textContent);
    assert.match(said, /^Writing 2 bytes to slow\.zip\. Your browser first copies the whole archive \(315 bytes\) into a file beside it/);
    assert.match(said, /free space/);
    assert.equal(await page.$eval('#writing-progress', (bar) => bar.hasAttribute('value')), false);
    // The seconds go on while it waits.
    await page.waitForFunction(() => /\b[1-9]\d* s so far/.test(
        document.getElementById('writing-text').textContent), WAIT);
    await page.evaluate(() => window.copied());
    const [shown] = await Results(page, 1);
    assert.equal(shown.line, 'Patch OK: slow.zip');
    assert.equal(await page.$eval('#writing', (panel) => panel.hidden), true);
    assert.deepEqual(Buffer.from((await Stored(page))['slow.zip'].bytes), sound);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a name that would disguise or break a line shows escaped everywhere, saved as it is',
       async () => {
    const {page, errors} = await OpenPage(browser, server.url);
    const bytes = [...fs.readFileSync(path.join(folder, 'onedrive.zip'))];
    const [rtl, two] = ['invoice\u202Egpj.zip', 'two\u2028lines.zip'];
    const escaped = {[rtl]: 'invoice\\u202egpj.zip', [two]: 'two\\u2028lines.zip'};
    // Every status and notice the page gives, and each download's name.
    await page.evaluate(() => {
      window.said = [];
      for (const name of ['Say', 'SayLater']) {
        const say = window[name];
        window[name] = (...args) => { window.said.push(args.at(-1)); return say(...args); };
      }
      const notice = document.getElementById('writing-text');
      new MutationObserver(() => window.said.push(notice.textContent))
          .observe(notice, {childList: true, characterData: true, subtree: true});
      window.downloads = [];
      const click = HTMLAnchorElement.prototype.click;
      HTMLAnchorElement.prototype.click = function() {
        if (this.download) { window.downloads.push(this.download); return; }
        return click.call(this);
      };
    });
    const Raw = (text) => /[\u202E\u2028]/.test(text);

    // One archive: the question names it; a copy instead.
    await OfferHandles(page, {[rtl]: bytes}, 'granted');
    await page.click('#choose-button');
    await page.waitForFunction(() => !document.getElementById('ask').hidden, WAIT);
    for (const id of ['#ask-text', '#allow-button']) {
      const text = await page.$eval(id, (e) => e.textContent);
      assert.ok(text.includes(escaped[rtl]) && !Raw(text), text);
    }
    await page.click('#copy-button');
    const [copied] = await Results(page, 1);
    assert.equal(copied.line, `Patch OK: ${escaped[rtl]}`);
    const link = await page.$('#results a.save');
    const {name} = await page.accessibility.snapshot({root: link});
    for (const text of [copied.copy, name])
      assert.match(text, /^Save the repaired copy of invoice\\u202egpj\.zip \(/);
    await link.click();
    await page.waitForFunction(() => window.downloads.length === 1, WAIT);
    assert.deepEqual(await page.evaluate(() => window.downloads), [rtl]);
    await PutFolder(page, 'Named', {});
    await page.evaluate(() => { window.showDirectoryPicker = async () => window.folder; });
    await page.click('#save-all');
    await page.waitForFunction(
        () => /^1 of 1 repaired copies saved/.test(document.getElementById('saved').textContent),
        WAIT);
    assert.equal(await page.$eval('#saved', (e) => e.textContent),
                 `1 of 1 repaired copies saved in the folder Named: ${escaped[rtl]}.`);
    assert.deepEqual(Object.keys(await StoredIn(page, 'Named')), [rtl]);

    // Two archives written in place: the status as each is read and
    // written, and the notice while the browser copies it.
    await OfferHandles(page, {[two]: bytes, [rtl]: bytes}, 'granted');
    await page.click('#choose-button');
    await page.waitForFunction(() => !document.getElementById('ask').hidden, WAIT);
    await page.keyboard.press('Enter');
    const shown = (await Results(page, 3)).slice(1);
    assert.deepEqual(shown.map((result) => result.line),
                     [`Patch OK: ${escaped[two]}`, `Patch OK: ${escaped[rtl]}`]);
    const said = await page.evaluate(() => window.said);
    for (const expected of [`Reading ${escaped[rtl]} (`, `Writing to ${escaped[two]}…`,
                            `Writing to ${escaped[rtl]}…`, `Writing one byte to ${escaped[two]}. `,
                            `Writing one byte to ${escaped[rtl]}. `])
      assert.ok(said.some((text) => text.startsWith(expected)), `${expected} in ${said}`);
    assert.deepEqual(said.filter(Raw), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a copy of a file that changed after it was read is never handed out', async () => {
    const downloads = TempDir();
    const chosen = LargeFaulty(path.join(TempDir(), 'changing.zip'));
    const {page, errors} = await OpenPage(browser, pageUrl());
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
    const [shown] = await ChooseFiles(page, [chosen], 1);
    assert.equal(shown.line, 'Patch OK: changing.zip');
    // Another archive is renamed over the chosen one before the save.
    RenameOver(chosen, path.join(folder, 'size56.zip'));
    await page.click('#results a.save');
    await page.waitForFunction(Withdrawn, WAIT);
    assert.equal(await page.$('#results a.save'), null, 'the link is withdrawn');
    assert.deepEqual(fs.readdirSync(downloads), [], 'nothing was saved');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a dropped folder of 50 archives to repair: one question, 50 repairs', async () => {
    const {page, errors} = await OpenPage(browser, server.url);
    const bytes = [...fs.readFileSync(path.join(folder, 'onedrive.zip'))];
    await PutFolder(page, 'Fifty', Object.fromEntries(
        Array.from({length: 50}, (_, k) => [`${String(k).padStart(2, '0')}.zip`, bytes])));
    await page.evaluate(() => {
      const top = window.folder;
      // The folder's write access is the browser's to give, asked once.
      let state = 'prompt';
      window.requests = 0;
      top.queryPermission = async () => state;
      top.requestPermission = async () => { ++window.requests; return (state = 'granted'); };
      window.asks = 0;
      new MutationObserver(() => { if (!document.getElementById('ask').hidden) ++window.asks; })
          .observe(document.getElementById('ask'), {attributes: true});
      const drop = new Event('drop', {cancelable: true});
      drop.dataTransfer = {items: [{kind: 'file', getAsFile: () => null,
                                    getAsFileSystemHandle: async () => top}]};
      document.documentElement.dispatchEvent(drop);
    });
    await page.waitForFunction(() => !document.getElementById('ask').hidden, WAIT);
    assert.match(await page.$eval('#allow-button', (b) => b.textContent),
                 /^Allow writing to the 50 archives$/);
    await page.keyboard.press('Enter');
    const shown = await Results(page, 50);
    assert.ok(shown.every((r, k) => r.line === `Patch OK: Fifty/${String(k).padStart(2, '0')}.zip`),
              shown.map((r) => r.line).join('\n'));
    assert.deepEqual(await page.evaluate(() => [window.asks, window.requests]), [1, 1]);
    assert.equal(await page.$eval('#summary', (e) => e.textContent), '50 repaired.');
    assert.equal(await page.$eval('#count', (e) => e.textContent),
                 '50 patched, 0 without the fault, 0 failed');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a walk of 10,000 files shows how far it is before its first line', async () => {
    const {page, errors} = await OpenPage(browser, pageUrl());
    await page.evaluate((bytes) => {
      window.seen = [];
      for (const place of ['status', 'summary']) {
        const said = document.getElementById(place);
        new MutationObserver(() => window.seen.push(
            [said.textContent, document.querySelectorAll('#results li').length]))
            .observe(said, {childList: true, characterData: true, subtree: true});
      }
      // Entries as a drop gives them (real ones come only from a real drop):
      // 100 folders of 100 files, one archive in each; listed as slowly as
      // a share lists them.
      const file = (name) => ({isFile: true, isDirectory: false, name,
                               file(ok) { ok(new File([new Uint8Array(bytes)], name)); }});
      const folder = (name, children) => ({
        isFile: false, isDirectory: true, name,
        createReader() {
          const batches = [children, []];
          return {readEntries(ok) { setTimeout(() => ok(batches.shift()), 2); }};
        },
      });
      const folders = [];
      for (let f = 0; f < 100; ++f) {
        const files = [file(`a${f}.zip`)];
        for (let k = 1; k < 100; ++k) files.push(file(`n${k}.txt`));
        folders.push(folder(`f${String(f).padStart(3, '0')}`, files));
      }
      const drop = new Event('drop', {cancelable: true});
      drop.dataTransfer = {items: [{kind: 'file', getAsFile: () => null,
                                    webkitGetAsEntry: () => folder('Share', folders)}]};
      document.documentElement.dispatchEvent(drop);
    }, [...fs.readFileSync(path.join(folder, 'sound.zip'))]);
    const shown = await Results(page, 100);
    assert.equal(shown.length, 100);
    const seen = await page.evaluate(() => window.seen);
    const first = seen.findIndex(([text]) => /^Looking through what was chosen: [\d,]+ files/.test(text));
    assert.ok(first >= 0 && seen[first][1] === 0, JSON.stringify(seen.slice(0, 5)));
    assert.ok(seen.some(([text]) => /^\d+ of [\d,]+( so far)?: /.test(text)),
              `no "N of M" while repairing: ${JSON.stringify(seen.slice(-3))}`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('keyboard alone, labelled, a live region, 200% zoom, light and dark', async () => {
    const {page} = await OpenPage(browser, pageUrl());
    // 200% zoom of a 1280-pixel window.
    await page.setViewport({width: 640, height: 800, deviceScaleFactor: 2});
    const order = [];
    for (let k = 0; k < 3; ++k) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(order, ['choose-button', 'folder-button', 'check-only']);
    await page.keyboard.press('Space');
    assert.equal(await page.$eval('#check-only', (box) => box.checked), true);
    const tree = await page.accessibility.snapshot();
    const named = [];
    const walk = (node) => { named.push(`${node.role}: ${node.name}`); node.children?.forEach(walk); };
    walk(tree);
    assert.ok(named.includes('button: Choose archives…'), named);
    assert.ok(named.includes('button: Choose a folder…'), named);
    assert.ok(named.some((n) => n.startsWith('checkbox: Check only: ')), named);
    // The results keep their list's semantics; the summary is announced.
    assert.equal(await page.$eval('#results', (list) => list.getAttribute('role')), null);
    assert.ok(named.some((n) => n.startsWith('list: Results')), named);
    assert.deepEqual(await page.$eval('#summary', (summary) => [summary.getAttribute('role'),
                                                                summary.getAttribute('aria-live')]),
                     ['status', 'polite']);

    // A long name wraps: nothing scrolls sideways at 640 pixels.
    const long = path.join(TempDir(), `${'OneDrive_2026-12-14_'.repeat(10)}.zip`);
    fs.copyFileSync(path.join(folder, 'onedrive.zip'), long);
    await ChooseFiles(page, [long], 1);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <=
                                        document.documentElement.clientWidth));

    // Both schemes: text and result lines well apart from their background.
    for (const scheme of ['light', 'dark']) {
      await page.emulateMediaFeatures([{name: 'prefers-color-scheme', value: scheme}]);
      const contrasts = await page.evaluate(() => {
        const luminance = (color) => {
          const [r, g, b] = color.match(/[\d.]+/g).slice(0, 3).map((c) => {
            const v = c / 255;
            return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
          });
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const ratio = (a, b) => {
          const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
          return (x + 0.05) / (y + 0.05);
        };
        const background = getComputedStyle(document.body).backgroundColor;
        return ['body', '#results .headline', '#results .line', '.detail', 'button',
                '#copy-button'].map((selector) => {
          const element = document.querySelector(selector);
          const style = getComputedStyle(element);
          const behind = selector === 'button' ? style.backgroundColor : background;
          // The first choice filled, the second outlined: they look apart.
          if (selector === '#copy-button') element.hidden = false;
          return [selector, ratio(style.color, behind), background];
        });
      });
      for (const [selector, ratio] of contrasts) assert.ok(ratio >= 4.5, `${scheme} ${selector} ${ratio}`);
      if (scheme === 'dark') assert.match(contrasts[0][2], /rgb\(2\d, 2\d, 2\d\)/);
    }
    await page.close();
  });
});
