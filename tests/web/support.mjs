// SPDX-License-Identifier: Apache-2.0
// Shared by the module and page tests: where things are, the golden table,
// the native tool, FNV-1a 64 as the golden test computes it.
import {execFileSync} from 'node:child_process';
import {randomInt} from 'node:crypto';
import {existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const site = path.resolve(process.env.NB57_WEB_SITE ?? path.join(root, 'build/web/site'));
export const checkCore = path.resolve(process.env.NB57_WEB_CHECK ?? path.join(root, 'build/web/check/nb57_check_node.cjs'));
export const tool = path.resolve(process.env.NB57_TOOL ?? path.join(root, 'build/release/tools/nb57'));

export const FIXTURES = ['speech_low', 'speech_high'];

export function requireFile(file, hint) {
  if (!existsSync(file)) throw new Error(`${file} is missing: ${hint}`);
  return file;
}

// FNV-1a 64 over bytes; Int16Array samples are hashed as 16-bit little-endian.
export function fnv1a(data) {
  const bytes = data instanceof Int16Array ? int16Bytes(data) : data;
  let h = 0xcbf29ce484222325n;
  for (const b of bytes) {
    h ^= BigInt(b);
    h = (h * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return h;
}

function int16Bytes(samples) {
  const out = new Uint8Array(samples.length * 2);
  const view = new DataView(out.buffer);
  samples.forEach((s, i) => view.setInt16(2 * i, s, true));
  return out;
}

// The golden table, read from the native test so that both hold to one copy:
// name -> {length, hash}.
export function goldenTable() {
  const text = readFileSync(path.join(root, 'tests/golden/golden_test.cpp'), 'utf8');
  const table = new Map();
  for (const m of text.matchAll(/\{"([^"]+)", (\d+), 0x([0-9a-f]{16})ull\}/g)) {
    table.set(m[1], {length: Number(m[2]), hash: BigInt('0x' + m[3])});
  }
  if (table.size < 16) throw new Error(`golden table: found ${table.size} entries`);
  return table;
}

// A fixture's samples; `whole` keeps whole frames only, as the golden table does.
export function fixture(name, {whole = false} = {}) {
  const raw = readFileSync(path.join(root, 'tests/data', `${name}.raw`));
  const count = whole ? Math.floor(raw.length / 360) * 180 : raw.length >> 1;
  const samples = new Int16Array(count);
  for (let i = 0; i < count; ++i) samples[i] = raw.readInt16LE(2 * i);
  return samples;
}

export function fixtureBytes(name) {
  return new Uint8Array(readFileSync(path.join(root, 'tests/data', `${name}.raw`)));
}

// Runs the native nb57 tool on files in a scratch folder: `inputs` maps file
// names to contents; returns the named output files' contents.
export function runTool(args, inputs, outputs) {
  requireFile(tool, 'build the native tool first (make build), or set NB57_TOOL');
  const dir = mkdtempSync(path.join(tmpdir(), 'nb57-web-'));
  try {
    for (const [name, data] of Object.entries(inputs)) writeFileSync(path.join(dir, name), data);
    execFileSync(tool, ['--quiet', ...args], {cwd: dir, stdio: ['ignore', 'pipe', 'pipe']});
    return outputs.map((name) => new Uint8Array(readFileSync(path.join(dir, name))));
  } finally {
    rmSync(dir, {recursive: true, force: true});
  }
}

export function toolText(args, inputs) {
  requireFile(tool, 'build the native tool first (make build), or set NB57_TOOL');
  const dir = mkdtempSync(path.join(tmpdir(), 'nb57-web-'));
  try {
    for (const [name, data] of Object.entries(inputs)) writeFileSync(path.join(dir, name), data);
    return execFileSync(tool, ['--quiet', ...args], {cwd: dir, encoding: 'utf8'});
  } finally {
    rmSync(dir, {recursive: true, force: true});
  }
}

export function int16FromBytes(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = new Int16Array(bytes.byteLength >> 1);
  for (let i = 0; i < out.length; ++i) out[i] = view.getInt16(2 * i, true);
  return out;
}

// A seeded generator (mulberry32); tests print their seed.
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function testSeed() {
  const seed = process.env.NB57_TEST_SEED ? Number(process.env.NB57_TEST_SEED) : randomInt(1, 1000000);
  console.log(`seed ${seed} (set NB57_TEST_SEED to reproduce)`);
  return seed;
}
