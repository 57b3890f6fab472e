// The web page quorlings.html in Debian's headless Chromium, opened from
// file:// and driven through its test hooks (the ids of its inputs, buttons
// and downloads, and document.body.dataset.state), against the command-line
// tool on the same inputs: the downloads byte for byte (lossy recordings:
// the contents, as quorlings-inspect diff compares them), the messages of
// a failed run line for line, the loading screen pixel for pixel.
//
//   node page_test.mjs PAGE TOOLS_DIR SAMPLE_DIR WORK_DIR
//
// TOOLS_DIR holds quorlings-extract, quorlings-inspect and quorlings-render;
// WORK_DIR gets the fixtures, the command line's outputs and the page's
// screenshots at 1200 and 360 pixels wide.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const [pageFile, toolsDir, sampleDir, workDir] = process.argv.slice(2).map((p) => path.resolve(p));
const fixtures = path.join(workDir, 'fixtures');
fs.rmSync(workDir, { recursive: true, force: true });
fs.mkdirSync(fixtures, { recursive: true });

function run(program, args, options = {}) {
  const result = spawnSync(path.join(toolsDir, program), args, { encoding: 'utf8', ...options });
  if (result.error) throw result.error;
  return result;
}

// --- Fixtures -----------------------------------------------------------------

fs.copyFileSync(path.join(sampleDir, 'side_a.tap'), path.join(fixtures, 'side_a.tap'));
fs.copyFileSync(path.join(sampleDir, 'side_b.tap'), path.join(fixtures, 'side_b.tap'));
const renditions = [
  ['side_a.wav', 'side_a.tap', []],
  ['side_b.wav', 'side_b.tap', ['--noise-snr', '30', '--invert']],
  ['side_a.flac', 'side_a.tap', []],
  ['side_b.flac', 'side_b.tap', ['--channels', '2', '--signal-channel', '2']],
  ['side_a.ogg', 'side_a.tap', []],
  ['side_b.ogg', 'side_b.tap', []],
];
for (const [out, tap, options] of renditions) {
  const r = run('quorlings-render', [...options, path.join(fixtures, tap), path.join(fixtures, out)]);
  assert.equal(r.status, 0, `quorlings-render ${out}: ${r.stderr}`);
}

// Side B with a dropout in its fourth file: 40 pulses of 2040 cycles (one
// byte each, 255 units of 8 cycles) from pulse 210,006 of the TAP image.
function spoiledSideB() {
  const bytes = fs.readFileSync(path.join(fixtures, 'side_b.tap'));
  let at = 20;
  for (let pulse = 0; pulse < 210006; ++pulse) at += bytes[at] === 0 ? 4 : 1;
  for (let k = 0; k < 40; ++k) {
    assert.notEqual(bytes[at], 0);
    bytes[at++] = 255;
  }
  return bytes;
}
fs.mkdirSync(path.join(fixtures, 'dump'));
fs.copyFileSync(path.join(fixtures, 'side_a.tap'), path.join(fixtures, 'dump', 'side_a.tap'));
fs.writeFileSync(path.join(fixtures, 'spoiled_b.tap'), spoiledSideB());
fs.writeFileSync(path.join(fixtures, 'notes.wav'), 'These are my notes about the cassette, not a recording.\n'.repeat(40));
fs.writeFileSync(path.join(fixtures, 'empty.wav'), '');
// A recording cut short: its header still declares the whole side.
fs.writeFileSync(path.join(fixtures, 'cut_b.wav'), fs.readFileSync(path.join(fixtures, 'side_b.wav')).subarray(0, 3000000));

// --- The command line's results ---------------------------------------------------

// What the tool printed, without the progress display's rewritten line.
function messageLines(stderr) {
  return stderr.split('\n').map((line) => line.slice(line.lastIndexOf('\r') + 1))
    .filter((line) => !/^\S.*\s\d{1,3}%$/.test(line));
}

function commandLine(row, outDir) {
  fs.mkdirSync(outDir, { recursive: true });
  // Run among the fixtures with bare names, as the page names its files.
  const r = run('quorlings-extract', [...row.args, row.a, row.b, outDir], { cwd: fixtures });
  return { status: r.status, lines: messageLines(r.stderr), dir: outDir };
}

// --- The cases ------------------------------------------------------------------------

const rows = [
  { name: 'TAP images', a: 'side_a.tap', b: 'side_b.tap', args: [], expect: 'identical', screenshots: true },
  { name: 'TAP images, sides swapped', a: 'side_b.tap', b: 'side_a.tap', args: [], expect: 'identical' },
  { name: 'WAV 16-bit, side B noisy and inverted', a: 'side_a.wav', b: 'side_b.wav', args: [], expect: 'identical',
    converted: true },
  { name: 'FLAC, side B stereo on channel 2', a: 'side_a.flac', b: 'side_b.flac', args: ['--speed', 'auto'],
    expect: 'identical' },
  { name: 'Ogg Vorbis (lossy)', a: 'side_a.ogg', b: 'side_b.ogg', args: [], expect: 'same contents' },
  { name: 'spoiled side B', a: 'side_a.tap', b: 'spoiled_b.tap', args: [], expect: 'failed', advice: true },
  { name: 'spoiled side B, salvage', a: 'side_a.tap', b: 'spoiled_b.tap', args: ['--salvage'], expect: 'salvaged',
    advice: true, screenshots: true },
  // The command line names libsndfile here, the page the browser's decoders.
  { name: 'text file named .wav', a: 'notes.wav', b: 'side_b.tap', args: [], expect: 'failed',
    message: /^error: side A: notes\.wav is not a recording that this browser decodes$/m, ownMessage: true },
  { name: 'empty file', a: 'side_a.tap', b: 'empty.wav', args: [], expect: 'failed', message: /empty\.wav: the file is empty/ },
  { name: 'WAV cut short', a: 'side_a.tap', b: 'cut_b.wav', args: [], expect: 'failed', message: /cut_b\.wav: the file is cut short/ },
];

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync'],
});
const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
const page = await context.newPage();
const requests = [];
page.on('request', (request) => requests.push(request.url()));
const pageErrors = [];
page.on('pageerror', (error) => pageErrors.push(String(error)));
await page.goto(pathToFileURL(pageFile).href);
assert.equal(await page.evaluate(() => document.body.dataset.state), 'idle');

async function setOptions(args) {
  await page.setChecked('#salvage', args.includes('--salvage'));
  await page.selectOption('#speed-mode', args.includes('auto') ? 'auto' : 'recorded');
}

async function download(id) {
  return page.evaluate(async (linkId) => {
    const link = document.getElementById(linkId);
    if (!link) return null;
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode(...bytes.subarray(i, i + 32768));
    return btoa(text);
  }, id).then((b64) => (b64 === null ? null : Buffer.from(b64, 'base64')));
}

function sameBytes(got, file, what) {
  assert.ok(got, `${what}: no download`);
  assert.ok(Buffer.compare(got, fs.readFileSync(file)) === 0, `${what}: the download differs from ${file}`);
}

// The canvas against quorlings-inspect screen's PNG, decoded by the browser.
async function sameScreen(png) {
  const differing = await page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const scratch = new OffscreenCanvas(image.width, image.height);
    const drawn = scratch.getContext('2d');
    drawn.drawImage(image, 0, 0);
    const expected = drawn.getImageData(0, 0, image.width, image.height).data;
    const canvas = document.getElementById('screen');
    if (canvas.width !== image.width || canvas.height !== image.height) return -1;
    const shown = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let count = 0;
    for (let i = 0; i < shown.length; ++i) count += shown[i] !== expected[i];
    return count;
  }, fs.readFileSync(png).toString('base64'));
  assert.equal(differing, 0, 'the canvas differs from quorlings-inspect screen');
}

let failures = 0;
for (const [index, row] of rows.entries()) {
  const started = Date.now();
  try {
    const cli = commandLine(row, path.join(workDir, `cli-${index}`));
    await setOptions(row.args);
    await page.setInputFiles('#side-a', path.join(fixtures, row.a));
    await page.setInputFiles('#side-b', path.join(fixtures, row.b));
    await page.click('#extract');
    await page.waitForFunction(() => ['done', 'failed'].includes(document.body.dataset.state), null,
      { timeout: 180000 });
    const state = await page.evaluate(() => document.body.dataset.state);
    const messages = (await page.textContent('#messages')).split('\n');
    const expected = cli.lines.filter((line) => !line.startsWith('wrote '));
    const shown = messages.filter((line) => !line.startsWith('wrote '));
    if (row.expect === 'identical' || row.expect === 'same contents') {
      assert.equal(cli.status, 0, `the command line failed: ${cli.lines.join('\n')}`);
      assert.equal(state, 'done', `state ${state}: ${messages.join('\n')}`);
      const outDir = path.join(workDir, `page-${index}`);
      fs.mkdirSync(outDir);
      fs.writeFileSync(path.join(outDir, 'quorlings_tape.bin'), await download('download-tape'));
      fs.writeFileSync(path.join(outDir, 'quorlings_loader.bin'), await download('download-loader'));
      if (row.expect === 'identical') {
        sameBytes(fs.readFileSync(path.join(outDir, 'quorlings_tape.bin')), path.join(cli.dir, 'quorlings_tape.bin'), 'tape file');
        sameBytes(fs.readFileSync(path.join(outDir, 'quorlings_loader.bin')), path.join(cli.dir, 'quorlings_loader.bin'), 'loader file');
        assert.deepEqual(shown, expected, 'the messages differ from the command line\'s');
      } else {
        const diff = run('quorlings-inspect', ['diff', cli.dir, outDir]);
        assert.equal(diff.status, 0, `quorlings-inspect diff: ${diff.stdout}${diff.stderr}`);
      }
      if (index === 0) {
        // File 3's load begins at side-B pulse 191,038, 1:03.2 into the
        // side (as the diagnosis of a failed load states it).
        const third = await page.textContent('#files-body tr:nth-child(4)');
        assert.match(third, /191038\s*1:03$/);
      }
      if (row.converted) {
        for (const [side, file] of [['a', row.a], ['b', row.b]]) {
          const tap = path.join(workDir, `convert-${index}-${side}.tap`);
          assert.equal(run('quorlings-inspect', ['convert', path.join(fixtures, file), tap]).status, 0);
          sameBytes(await download(`download-tap-${side}`), tap, `side ${side.toUpperCase()} as a TAP image`);
        }
      }
      const png = path.join(workDir, `screen-${index}.png`);
      assert.equal(run('quorlings-inspect', ['screen', cli.dir, png]).status, 0);
      await sameScreen(png);
      if (row.screenshots) {
        await page.screenshot({ path: path.join(workDir, 'page-1200.png'), fullPage: true });
        await page.setViewportSize({ width: 360, height: 780 });
        await page.screenshot({ path: path.join(workDir, 'page-360.png'), fullPage: true });
        await page.setViewportSize({ width: 1200, height: 900 });
      }
    } else {
      assert.notEqual(cli.status, 0);
      assert.equal(state, 'failed', `state ${state}: ${messages.join('\n')}`);
      if (!row.ownMessage) assert.deepEqual(shown, expected, 'the messages differ from the command line\'s');
      if (row.message) assert.match(messages.join('\n'), row.message);
      if (row.advice) {
        const stretch = cli.lines.map((line) => /re-record side B from (\S+) to (\S+)/.exec(line)).find((m) => m);
        assert.ok(stretch, 'the command line gave no stretch to record again');
        const advice = await page.textContent('#advice');
        assert.ok(await page.isVisible('#advice') && advice.includes(`from ${stretch[1]} to ${stretch[2]}`),
          `advice shown: ${advice}`);
      }
      if (row.screenshots) await page.screenshot({ path: path.join(workDir, 'page-failed-1200.png'), fullPage: true });
      if (row.expect === 'salvaged') {
        assert.equal(cli.status, 4);
        sameBytes(await download('download-partial'), path.join(cli.dir, 'quorlings_tape.partial.bin'), 'partial tape file');
        sameBytes(await download('download-loader'), path.join(cli.dir, 'quorlings_loader.bin'), 'loader file');
        assert.match(await page.textContent('#files'), /missing/);
      } else {
        assert.equal(await page.$('#download-tape'), null, 'a failed run offers a tape file');
      }
    }
    console.log(`ok      ${row.name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  } catch (error) {
    ++failures;
    console.log(`FAILED  ${row.name}\n${error.stack || error}`);
    if (page.isClosed()) break;
    await page.screenshot({ path: path.join(workDir, `failed-${index}.png`), fullPage: true }).catch(() => {});
  }
}

// Cancel: a run stopped at once leaves the page idle and offers nothing.
try {
  await setOptions([]);
  await page.setInputFiles('#side-a', path.join(fixtures, 'side_a.wav'));
  await page.setInputFiles('#side-b', path.join(fixtures, 'side_b.wav'));
  await page.click('#extract');
  await page.click('#cancel');
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'idle');
  assert.equal(await page.$('#download-tape'), null);
  console.log('ok      cancel');
} catch (error) {
  ++failures;
  console.log(`FAILED  cancel\n${error.stack || error}`);
}

const foreign = requests.filter((url) => !url.startsWith('file:') && !url.startsWith('blob:') && !url.startsWith('data:'));
if (foreign.length > 0 || pageErrors.length > 0) {
  ++failures;
  console.log(`FAILED  the page requested ${foreign.join(', ') || 'nothing foreign'}; errors: ${pageErrors.join('; ') || 'none'}`);
}
await browser.close();
console.log(failures === 0 ? `all ${rows.length + 1} cases passed` : `${failures} case(s) failed`);
process.exit(failures === 0 ? 0 : 1);
