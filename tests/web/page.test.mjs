// SPDX-License-Identifier: Apache-2.0
// The page in Chromium (the system's, driven by playwright-core): a fixture
// through the file input, the decoded samples against the golden encoding
// and the native tool's decoding, the warp slider, a screenshot.
import assert from 'node:assert/strict';
import {spawn, execFileSync} from 'node:child_process';
import {existsSync, mkdirSync} from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {chromium} from 'playwright-core';

import {fixture, fnv1a, goldenTable, int16FromBytes, requireFile, root, runTool, site} from './support.mjs';

const golden = goldenTable();
const screenshot = path.resolve(process.env.NB57_SCREENSHOT ?? path.join(root, 'tests/web/out/page.png'));
const hex = (h) => '0x' + h.toString(16).padStart(16, '0');

function chromiumPath() {
  if (process.env.CHROMIUM) return requireFile(process.env.CHROMIUM, 'CHROMIUM names no file');
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], {encoding: 'utf8'}).trim();
    } catch {
      // not on PATH
    }
  }
  throw new Error('no chromium on PATH: install it (scripts/install-deps.sh web) or set CHROMIUM');
}

function startServer() {
  const server = spawn(process.execPath, [path.join(root, 'web/serve.mjs'), site, '0'],
                       {stdio: ['ignore', 'pipe', 'inherit']});
  return new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (d) => {
      text += d;
      const m = /http:\/\/127\.0\.0\.1:\d+\//.exec(text);
      if (m) resolve({server, url: m[0]});
    });
    server.on('exit', (code) => reject(new Error(`the server exited (${code})`)));
  });
}

// 16-bit mono WAV around `samples` at `rate`.
function wav(samples, rate = 8000) {
  const out = Buffer.alloc(44 + samples.length * 2);
  out.write('RIFF', 0);
  out.writeUInt32LE(36 + samples.length * 2, 4);
  out.write('WAVEfmt ', 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(2 * rate, 28);
  out.writeUInt16LE(2, 32);
  out.writeUInt16LE(16, 34);
  out.write('data', 36);
  out.writeUInt32LE(samples.length * 2, 40);
  samples.forEach((s, i) => out.writeInt16LE(s, 44 + 2 * i));
  return out;
}

const rawOf = (samples) => Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);

describe('the page in Chromium', () => {
  let server;
  let browser;
  let page;
  const errors = [];

  before(async () => {
    requireFile(path.join(site, 'index.html'), 'build the web preset first (make web-build)');
    let url;
    ({server, url} = await startServer());
    // No time limits: a loaded machine is slow, not wrong (the test runner's
    // own timeout, when one is set, ends a page that never gets there).
    browser = await chromium.launch({
      timeout: 0,
      executablePath: chromiumPath(),
      headless: true,
      args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
             '--no-first-run', '--autoplay-policy=no-user-gesture-required',
             // A stand-in microphone (a tone), allowed without asking.
             '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
    });
    page = await browser.newPage({viewport: {width: 1040, height: 1000}});
    page.setDefaultTimeout(0);
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
    });
    await page.goto(url);
    await page.waitForSelector('#status[data-state=ready]', {timeout: 0});
  });

  after(async () => {
    await browser?.close();
    server?.kill();
  });

  async function feed(name, buffer) {
    await page.setInputFiles('#file', {name, mimeType: 'application/octet-stream', buffer});
    await page.waitForFunction((n) => {
      const s = document.getElementById('status');
      return (s.dataset.state === 'decoded' && window.nb57page.name === n) || s.dataset.state === 'error';
    }, name, {timeout: 0});
    assert.equal(await page.getAttribute('#status', 'data-state'), 'decoded', await page.textContent('#status'));
    return {
      bits: Uint8Array.from(await page.evaluate(() => Array.from(window.nb57page.bits))),
      decoded: Int16Array.from(await page.evaluate(() => Array.from(window.nb57page.decoded))),
    };
  }

  function toolDecode(bits, warp) {
    const [raw] = runTool(['decode', '--raw', '--warp', String(warp), 'in.n57', 'out.raw'], {'in.n57': bits},
                          ['out.raw']);
    return int16FromBytes(raw);
  }

  test('a raw fixture encodes to the golden bytes and decodes as the tool does; the warp slider re-decodes', async () => {
    const samples = fixture('speech_low', {whole: true});
    const {bits, decoded} = await feed('speech_low.raw', rawOf(samples));
    assert.equal(hex(fnv1a(bits)), hex(golden.get('speech_low/encode').hash));
    const expected = toolDecode(bits, 1.0);
    assert.equal(decoded.length, golden.get('speech_low/decode warp 1.0').length);
    assert.equal(hex(fnv1a(decoded)), hex(golden.get('speech_low/decode warp 1.0').hash));
    assert.equal(hex(fnv1a(decoded)), hex(fnv1a(expected)));
    assert.match(await page.textContent('#sizes'), /2400 bit\/s coded/);
    assert.match(await page.textContent('#sizes'), new RegExp(`${bits.length.toLocaleString("en")} bytes: ${bits.length / 7} frames`));

    // Four steps right on the slider: 1x -> 2x.
    await page.focus('#warp');
    for (let i = 0; i < 4; ++i) await page.keyboard.press('ArrowRight');
    await page.waitForSelector('body[data-warp="2"]', {timeout: 0});
    assert.equal(await page.textContent('#warp-value'), '2.00x');
    const slow = Int16Array.from(await page.evaluate(() => Array.from(window.nb57page.decoded)));
    assert.equal(slow.length, 2 * decoded.length);
    assert.equal(hex(fnv1a(slow)), hex(fnv1a(toolDecode(bits, 2.0))));

    mkdirSync(path.dirname(screenshot), {recursive: true});
    await page.screenshot({path: screenshot, fullPage: true});
    assert.ok(existsSync(screenshot));

    // And back to the left end: 0.2x.
    for (let i = 0; i < 13; ++i) await page.keyboard.press('ArrowLeft');
    await page.waitForSelector('body[data-warp="0.2"]', {timeout: 0});
    const fast = Int16Array.from(await page.evaluate(() => Array.from(window.nb57page.decoded)));
    assert.equal(hex(fnv1a(fast)), hex(fnv1a(toolDecode(bits, 0.2))));
  });

  test('a WAV goes through Web Audio at 8 kHz unchanged; a .n57 plays as it is', async () => {
    const samples = fixture('speech_high', {whole: true});
    const {bits} = await feed('speech_high.wav', wav(samples));
    assert.equal(hex(fnv1a(bits)), hex(golden.get('speech_high/encode').hash));
    await page.evaluate(() => {
      const w = document.getElementById('warp');
      w.value = '9';  // back to 1x for the next file
      w.dispatchEvent(new Event('change'));
    });

    // At 16 kHz the browser resamples it: about as many frames, decoded as the tool decodes them.
    const doubled = Int16Array.from({length: 2 * samples.length}, (_, i) => samples[i >> 1]);
    const resampled = await feed('speech_high_16k.wav', wav(doubled, 16000));
    assert.ok(Math.abs(resampled.bits.length - bits.length) <= 7, `${resampled.bits.length} bytes`);
    assert.equal(hex(fnv1a(resampled.decoded)), hex(fnv1a(toolDecode(resampled.bits, 1.0))));

    const coded = await feed('talk.n57', Buffer.from(bits));
    assert.deepEqual(coded.bits, bits);
    assert.equal(hex(fnv1a(coded.decoded)), hex(fnv1a(toolDecode(bits, 1.0))));
    assert.equal(await page.getAttribute('#download', 'aria-disabled'), 'true');
  });

  test('a recording from the microphone is resampled to 8 kHz, coded and decoded as the tool does', async () => {
    await page.click('#record');
    await page.waitForSelector('#status[data-state=recording]', {timeout: 0});
    await page.waitForTimeout(1500);
    await page.click('#record');
    await page.waitForFunction(() => window.nb57page.source?.kind === 'microphone' &&
                               document.getElementById('status').dataset.state === 'decoded', null, {timeout: 0});
    const {seconds, rate} = await page.evaluate(() => window.nb57page.source);
    const bits = Uint8Array.from(await page.evaluate(() => Array.from(window.nb57page.bits)));
    const decoded = Int16Array.from(await page.evaluate(() => Array.from(window.nb57page.decoded)));
    // However long the recording took (a loaded machine may stretch it), the
    // coded length follows from what was captured.
    assert.ok(seconds > 0, `recorded ${seconds} s`);
    const captured = Math.round(seconds * rate);  // samples at the device rate
    assert.equal(bits.length, Math.ceil(Math.ceil((captured * 8000) / rate) / 180) * 7);
    const warp = await page.evaluate(() => window.nb57page.warp);
    assert.equal(hex(fnv1a(decoded)), hex(fnv1a(toolDecode(bits, warp))));
  });

  test('a file shows its own sample rate; the decoded WAV downloads as the tool writes it; .nb57 opens', async () => {
    const samples = fixture('speech_high', {whole: true});
    // 22050 Hz: not the rate of any audio context the page could have made.
    const at22k = Int16Array.from({length: Math.floor((samples.length * 22050) / 8000)},
                                  (_, i) => samples[Math.floor((i * 8000) / 22050)]);
    const {bits, decoded} = await feed('speech_22k.wav', wav(at22k, 22050));
    const sizes = await page.textContent('#sizes');
    assert.match(sizes, /^\s*Original file.*bytes\), 22050 Hz, 1 ch/, sizes);
    const downloaded = Uint8Array.from(await page.evaluate(async () => {
      const r = await fetch(document.getElementById('download-wav').href);
      return Array.from(new Uint8Array(await r.arrayBuffer()));
    }));
    const [toolWav] = runTool(['decode', 'in.n57', 'out.wav'], {'in.n57': bits}, ['out.wav']);
    assert.equal(downloaded.length, 44 + 2 * decoded.length);
    assert.deepEqual(downloaded, toolWav);
    assert.equal(await page.getAttribute('#download-wav', 'download'), 'speech_22k-decoded.wav');

    // A .nb57 file: its header read, exactly its samples decoded, as the tool does.
    const [headed] = runTool(['encode', '--raw', 'in.raw', 'out.nb57'], {'in.raw': rawOf(samples.subarray(0, 4001))},
                             ['out.nb57']);
    const opened = await feed('talk.nb57', Buffer.from(headed));
    const [expected] = runTool(['decode', '--raw', 'in.nb57', 'out.raw'], {'in.nb57': headed}, ['out.raw']);
    assert.equal(opened.decoded.length, 4001);
    assert.equal(hex(fnv1a(opened.decoded)), hex(fnv1a(int16FromBytes(expected))));
    assert.match(await page.textContent('#sizes'), / 23 frames of 54 bits/);
  });

  test('a file the browser cannot decode is reported, and the page keeps working', async () => {
    await page.setInputFiles('#file', {name: 'noise.ogg', mimeType: 'audio/ogg', buffer: Buffer.from('not audio')});
    await page.waitForSelector('#status[data-state=error]', {timeout: 0});
    assert.match(await page.textContent('#status'), /Could not open noise\.ogg/);
    await feed('speech_low.raw', rawOf(fixture('speech_low', {whole: true})));
    assert.deepEqual(errors, []);
  });
});
