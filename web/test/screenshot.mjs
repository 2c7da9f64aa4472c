// The README's pictures of the page, light and dark, after a batch in
// chromium: docs/page.png and docs/page-dark.png.
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {ChooseFiles, Chromium, MakeFixtures, OpenPage, pageUrl, TempDir} from './harness.mjs';

const docs = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'docs');
const folder = TempDir();
MakeFixtures(folder);
const shown = [['onedrive.zip', 'OneDrive_1_14-12-2026.zip'], ['both.zip', 'photos-2016.zip'],
               ['sound.zip', 'already-repaired.zip'], ['signin.zip', 'Documents.zip']];
for (const [from, to] of shown) fs.copyFileSync(path.join(folder, from), path.join(folder, to));

const {browser, skip} = await Chromium();
if (skip) throw new Error(skip);
for (const [scheme, file] of [['light', 'page.png'], ['dark', 'page-dark.png']]) {
  const {page} = await OpenPage(browser, pageUrl());
  await page.setViewport({width: 900, height: 1200});
  await page.emulateMediaFeatures([{name: 'prefers-color-scheme', value: scheme}]);
  await ChooseFiles(page, shown.map(([, to]) => path.join(folder, to)), shown.length);
  await page.screenshot({path: path.join(docs, file), fullPage: true});
  await page.close();
}
await browser.close();
