// The page in Debian's WebKitGTK, Safari's engine, opened from disk as a
// Mac user opens it from Downloads: each archive gets the CLI's line and
// reason, though this engine's worker may not read the chosen files (the
// page reads for it), and the repaired copies are the writer's archive
// byte for byte; a copy of a file that changed is never handed out.
import assert from 'node:assert/strict';
import path from 'node:path';
import {after, describe, test} from 'node:test';

import {By} from 'selenium-webdriver';

import {AssertWhy, CliLines, CopyTail, InflatedFixtures, Inflating, LargeFaulty, MakeFixtures,
        pageUrl, RenameOver, ResultsAreIn, ShownResults, TempDir, WAIT, WebKit, Withdrawn} from './harness.mjs';

const folder = TempDir();
const {names, sound} = MakeFixtures(folder);
const inflated = InflatedFixtures();
const launched = await WebKit();

// Waits in the page until `condition(...args)` holds.
async function WaitFor(browser, condition, ...args) {
  await browser.wait(async () => browser.executeScript(
      `return (${condition})(...arguments)`, ...args), WAIT.timeout);
}

async function Open(browser) {
  await browser.get(pageUrl());
  await WaitFor(browser, () => document.getElementById('status').textContent === 'Ready.');
}

async function Choose(browser, files, count) {
  await browser.findElement(By.id('file-input')).sendKeys(files.join('\n'));
  await WaitFor(browser, ResultsAreIn, count);
  return browser.executeScript(`return (${ShownResults})()`);
}

describe('WebKitGTK', {skip: launched.skip}, () => {
  const {browser} = launched;
  after(() => launched.close());

  test('from file://, the CLI\'s lines and reasons, and copies identical to the writer\'s', async () => {
    await Open(browser);
    const shown = await Choose(browser, names.map((name) => path.join(folder, name)), names.length);
    const expected = CliLines(folder, names);
    assert.deepEqual(shown.map((result) => result.line), expected.map((cli) => cli.line));
    for (const [k, cli] of expected.entries()) {
      if (cli.reason) AssertWhy(shown[k], cli, names[k]);
      assert.equal(shown[k].copy !== null, cli.line.startsWith('Patch OK: '), names[k]);
    }
    // The copies' bytes as a save would write them (the page's own Blob
    // of each; MiniBrowser's downloads cannot be driven from here).
    const copies = await browser.executeAsyncScript((done) => {
      Promise.all([...archives.values()].filter((archive) => archive.copy).map(
          async (archive) => [...new Uint8Array(await CopyBlob(archive).arrayBuffer())]))
          .then(done);
    });
    const repaired = expected.filter((cli) => cli.line.startsWith('Patch OK'));
    assert.equal(copies.length, repaired.length);
    copies.forEach((copy, k) => assert.deepEqual(Buffer.from(copy), repaired[k].bytes));
  });

  test('a deflated entry past 4 GiB is inflated by the browser: repaired as the CLI repairs it',
       async () => {
    const {folder: from, names: chosen, cli, size, appended} = inflated;
    await Open(browser);
    const shown = await Choose(browser, chosen.map((name) => path.join(from, name)), chosen.length);
    assert.deepEqual(shown.map((result) => result.line), cli.map(({line}) => line));
    for (const [k, {reason}] of cli.entries()) assert.ok(shown[k].why.includes(reason), chosen[k]);
    assert.equal(await browser.executeAsyncScript(
        `(${CopyTail})(arguments[0]).then(arguments[1])`, size), appended);
  });

  test('Stop ends the inflating: its line says so, nothing is written', async () => {
    await Open(browser);
    await browser.findElement(By.id('file-input'))
        .sendKeys(path.join(inflated.folder, 'zeros.zip'));
    await WaitFor(browser, Inflating);
    await browser.findElement(By.id('stop-inflating')).click();
    await WaitFor(browser, ResultsAreIn, 1);
    const [shown] = await browser.executeScript(`return (${ShownResults})()`);
    assert.equal(shown.line, 'Signature not found: zeros.zip');
    assert.match(shown.why, /^Why: stopped before it was repaired: .* inflating entry 1 to count its size had reached [\d,]+ bytes/);
    assert.equal(shown.copy, null);
  });

  test('a copy of a file that changed after it was read is never handed out', async () => {
    await Open(browser);
    const chosen = LargeFaulty(path.join(TempDir(), 'changing.zip'));
    const [shown] = await Choose(browser, [chosen], 1);
    assert.equal(shown.line, 'Patch OK: changing.zip');
    RenameOver(chosen, path.join(folder, 'size56.zip'));
    await browser.findElement(By.css('#results a.save')).click();
    await WaitFor(browser, Withdrawn);
    assert.equal((await browser.findElements(By.css('#results a.save'))).length, 0);
  });
});
