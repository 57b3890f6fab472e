// The web page against the command-line tool on the bundled sample
// cassettes (clean, worn, interrupt-driven, busy): N alternated runs of
// each (the tool, then the page, then the tool ...), medians of the
// tool's wall time, of the page's extraction inside its worker, and of
// the page from the click to the downloads (with the fresh module
// instance); then the page's size.
//
//   node page_bench.mjs PAGE TOOLS_DIR SAMPLE_DIR [N]
//
// Runs with the browser driver that tests/web/run.sh installs (see
// bench/page_bench.sh).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [pageFile, toolsDir, sampleDir] = process.argv.slice(2, 5).map((p) => path.resolve(p));
const runs = Number(process.argv[5] || 5);
const cassettes = [['clean', ''], ['worn', 'worn'], ['irq', 'irq'], ['busy', 'busy']];
const out = fs.mkdtempSync(path.join(os.tmpdir(), 'page-bench-'));

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync'],
});
const page = await browser.newPage();
await page.goto(pathToFileURL(pageFile).href);

console.log('cassette   tool (s)   page extraction (s)   ratio   page click to done (s)   ratio');
for (const [name, dir] of cassettes) {
  const sideA = path.join(sampleDir, dir, 'side_a.tap');
  const sideB = path.join(sampleDir, dir, 'side_b.tap');
  const tool = [];
  const inWorker = [];
  const wholePage = [];
  for (let i = 0; i < runs; ++i) {
    const started = process.hrtime.bigint();
    const r = spawnSync(path.join(toolsDir, 'quorlings-extract'), [sideA, sideB, out]);
    tool.push(Number(process.hrtime.bigint() - started) / 1e9);
    if (r.status !== 0) throw new Error(`quorlings-extract failed on ${name}`);
    await page.setInputFiles('#side-a', sideA);
    await page.setInputFiles('#side-b', sideB);
    const clicked = process.hrtime.bigint();
    await page.click('#extract');
    await page.waitForFunction(() => ['done', 'failed'].includes(document.body.dataset.state), null,
      { timeout: 300000, polling: 10 });
    wholePage.push(Number(process.hrtime.bigint() - clicked) / 1e9);
    if (await page.evaluate(() => document.body.dataset.state) !== 'done') throw new Error(`the page failed on ${name}`);
    inWorker.push(Number(await page.evaluate(() => document.body.dataset.seconds)));
  }
  const t = median(tool);
  const w = median(inWorker);
  const p = median(wholePage);
  console.log(`${name.padEnd(8)} ${t.toFixed(3).padStart(8)}   ${w.toFixed(3).padStart(19)}   ${(w / t).toFixed(2).padStart(5)}x` +
    `   ${p.toFixed(3).padStart(22)}   ${(p / t).toFixed(2).padStart(5)}x`);
}
await browser.close();
fs.rmSync(out, { recursive: true, force: true });
const size = fs.statSync(pageFile).size;
console.log(`page ${path.basename(pageFile)}: ${size} bytes (${(size / 1024).toFixed(0)} KiB)`);
