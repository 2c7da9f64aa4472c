// The page in Debian's firefox-esr, driven by puppeteer-core over WebDriver
// BiDi: a browser that cannot write to a chosen file. From file:// each
// archive gets the CLI's line and reason, and the repaired copies it offers
// save byte-identical to the writer's archive.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {setTimeout as sleep} from 'node:timers/promises';
import {after, describe, test} from 'node:test';

import {ChooseFiles, CliLines, Firefox, MakeFixtures, OpenPage, pageUrl, TempDir,
        WAIT} from './harness.mjs';

const folder = TempDir();
const {names, sound} = MakeFixtures(folder);
const faulty = ['size56.zip', 'onedrive.zip', 'both.zip'];
const downloads = TempDir();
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
      if (cli.reason) assert.equal(shown[k].why, `Why: ${cli.reason}`, names[k]);

    const links = await page.$$('#results a.save');
    assert.equal(links.length, faulty.length);
    for (const [k, name] of faulty.entries()) {
      await links[k].click();
      assert.deepEqual(await Saved(name, sound.length), sound, name);
      fs.renameSync(path.join(downloads, name), path.join(downloads, `${name}.checked`));
    }
    assert.deepEqual(network.outside(pageUrl()), []);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
