// SPDX-License-Identifier: Apache-2.0
// Speed of the WebAssembly build in Node: encodes and decodes (warp 1.0) the
// long speech fixture, best of 15 runs, per frame and against real time.
//   node bench/web_speed.mjs [build/web/site]
import {readFileSync} from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const site = path.resolve(process.argv[2] ?? path.join(root, 'build/web/site'));
const nb57 = await import(path.join(site, 'nb57.js'));

const raw = readFileSync(path.join(root, 'tests/data/speech_low.raw'));
const samples = new Int16Array(Math.floor(raw.length / 360) * 180);
for (let i = 0; i < samples.length; ++i) samples[i] = raw.readInt16LE(2 * i);
const frames = samples.length / nb57.FRAME_SAMPLES;
const seconds = samples.length / nb57.SAMPLE_RATE;

let encode = Infinity;
let decode = Infinity;
for (let run = 0; run < 15; ++run) {
  const t0 = performance.now();
  const bits = nb57.encode(samples);
  const t1 = performance.now();
  nb57.decode(bits);
  const t2 = performance.now();
  encode = Math.min(encode, (t1 - t0) / 1000);
  decode = Math.min(decode, (t2 - t1) / 1000);
}
const line = (what, s) => `${what}: ${((s / frames) * 1e6).toFixed(1)} us/frame, ${(seconds / s).toFixed(0)}x real time`;
console.log(`nb57 ${nb57.version} in WebAssembly, Node ${process.version}, ${frames} frames`);
console.log(line('encode', encode));
console.log(line('decode', decode));
