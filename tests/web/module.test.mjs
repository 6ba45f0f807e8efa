// SPDX-License-Identifier: Apache-2.0
// The WebAssembly build against the native one: the golden hashes, and the
// native tool's own outputs for the same inputs, warps and comfort noise.
import assert from 'node:assert/strict';
import {createRequire} from 'node:module';
import path from 'node:path';
import {describe, test} from 'node:test';

import {checkCore, FIXTURES, fixture, fixtureBytes, fnv1a, goldenTable, int16FromBytes, requireFile, root, runTool,
        seededRandom, site, testSeed, toolText} from './support.mjs';

requireFile(path.join(site, 'nb57.js'), 'build the web preset first (make web-build)');
const nb57 = await import(path.join(site, 'nb57.js'));
const golden = goldenTable();

const hex = (h) => '0x' + h.toString(16).padStart(16, '0');

function wholeFrameBits(name) {
  return nb57.encode(fixture(name, {whole: true}));
}

function toolDecode(bits, args) {
  const [raw] = runTool(['decode', '--raw', ...args, 'in.n57', 'out.raw'], {'in.n57': bits}, ['out.raw']);
  return int16FromBytes(raw);
}

describe('golden hashes', () => {
  for (const name of FIXTURES) {
    test(`${name}: whole frames encode to the golden bytes, from Int16Array and from floats`, () => {
      const samples = fixture(name, {whole: true});
      const g = golden.get(`${name}/encode`);
      for (const input of [samples, Float32Array.from(samples, (s) => s / 32768),
                           Float64Array.from(samples, (s) => s / 32768)]) {
        const bits = nb57.encode(input);
        assert.equal(bits.length, g.length);
        assert.equal(hex(fnv1a(bits)), hex(g.hash), input.constructor.name);
      }
    });
  }

  test('the golden decoding loop in WebAssembly gives every golden decode hash', async () => {
    const core = await createRequire(import.meta.url)(requireFile(checkCore, 'build the web preset first'))();
    const decodes = [...golden.keys()].filter((k) => k.includes('/decode'));
    assert.ok(decodes.length >= 14, `${decodes.length} decode rows`);
    for (const key of decodes) {
      const [name, what] = key.split('/');
      const warp = Number(/warp ([0-9.]+)/.exec(what)[1]);
      const bits = wholeFrameBits(name);
      const cap = bits.length / 7 * 180 * 6;
      const inPtr = core._malloc(bits.length);
      const outPtr = core._malloc(cap * 2);
      core.HEAPU8.set(bits, inPtr);
      const n = core._nb57w_check_ring_decode(inPtr, bits.length, warp, what.includes('comfort') ? 1 : 0, outPtr, cap);
      const out = new Int16Array(core.HEAPU8.buffer, outPtr, Math.max(n, 0)).slice();
      core._free(inPtr);
      core._free(outPtr);
      const g = golden.get(key);
      assert.equal(n, g.length, key);
      assert.equal(hex(fnv1a(out)), hex(g.hash), key);
    }
  });

  test('the module\'s own decode gives the golden decode hashes at every warp', () => {
    const decodes = [...golden.keys()].filter((k) => k.includes('/decode') && !k.includes('comfort'));
    assert.ok(decodes.length >= 12, `${decodes.length} decode rows`);
    for (const key of decodes) {
      const [name, what] = key.split('/');
      const warp = Number(/warp ([0-9.]+)/.exec(what)[1]);
      const out = nb57.decode(wholeFrameBits(name), {warp});
      const g = golden.get(key);
      assert.equal(out.length, g.length, key);
      assert.equal(hex(fnv1a(out)), hex(g.hash), key);
    }
  });
});

describe('the same as the native tool', () => {
  test('a fixture that is not a whole number of frames encodes as the tool encodes it (last block padded)', () => {
    for (const name of FIXTURES) {
      const raw = fixtureBytes(name);
      assert.notEqual(raw.length % 360, 0, 'the fixture should end in a partial frame');
      const [expected] = runTool(['encode', '--raw', 'in.raw', 'out.n57'], {'in.raw': raw}, ['out.n57']);
      const bits = nb57.encode(fixture(name));
      assert.equal(bits.length, Math.ceil(raw.length / 360) * 7);
      assert.deepEqual(bits, expected, name);
    }
  });

  const cases = [
    {warp: 1.0}, {warp: 0.2}, {warp: 0.3}, {warp: 0.5}, {warp: 0.75}, {warp: 1.5}, {warp: 2.0}, {warp: 3.3},
    {warp: 5.0},
    {warp: 1.0, comfortNoise: [[40, 2], [100, 3], [10, 1]]},
    {warp: 1.0, comfortNoise: [[0, 2], [60, 1], [60, 4], [100000, 1]]},
    {warp: 0.5, comfortNoise: [[20, 2], [21, 1]]},
    {warp: 2.5, comfortNoise: [[33, 3]]},
  ];
  for (const name of FIXTURES) {
    test(`${name}: decode gives the tool's samples at every warp and with comfort noise`, () => {
      const bits = nb57.encode(fixture(name));
      for (const c of cases) {
        const args = ['--warp', String(c.warp)];
        for (const [at, count] of c.comfortNoise ?? []) args.push('--comfort-noise', `${at}:${count}`);
        const expected = toolDecode(bits, args);
        const got = nb57.decode(bits, c);
        assert.equal(got.length, expected.length, JSON.stringify(c));
        assert.ok(got.every((s, i) => s === expected[i]), `samples differ: ${JSON.stringify(c)}`);
      }
    });
  }

  test('trailing bytes short of a frame are not decoded', () => {
    const bits = wholeFrameBits('speech_high');
    const tail = new Uint8Array(bits.length + 5);
    tail.set(bits);
    tail.fill(0xff, bits.length);
    assert.deepEqual(nb57.decode(tail, {warp: 1.5}), nb57.decode(bits, {warp: 1.5}));
  });
});

describe('streaming', () => {
  test('a long input (more than one encoder call) encodes as the tool encodes it', () => {
    const one = fixture('speech_low');
    const long = new Int16Array(one.length * 22);  // about 4200 frames
    for (let k = 0; k < 22; ++k) long.set(one, k * one.length);
    const [expected] = runTool(['encode', '--raw', 'in.raw', 'out.n57'], {'in.raw': Buffer.from(long.buffer)}, ['out.n57']);
    assert.deepEqual(nb57.encode(long), expected);
  });

  test('an Encoder and a Decoder fed in random chunks give the one-shot results', () => {
    const random = seededRandom(testSeed());
    const samples = fixture('speech_low');
    const enc = new nb57.Encoder();
    const parts = [];
    for (let at = 0; at < samples.length;) {
      const n = Math.min(samples.length - at, Math.floor(random() * 700));
      parts.push(enc.encode(samples.subarray(at, at + n)));
      at += n;
    }
    parts.push(enc.end());
    const bits = concat(parts, Uint8Array);
    assert.deepEqual(bits, nb57.encode(samples));

    for (const warp of [0.3, 1.0, 2.7]) {
      const dec = new nb57.Decoder({warp});
      const out = [];
      for (let at = 0; at < bits.length;) {
        const n = Math.min(bits.length - at, Math.floor(random() * 40));
        out.push(dec.decode(bits.subarray(at, at + n)));
        at += n;
      }
      assert.equal(dec.pendingBytes, 0);
      out.push(dec.end());
      assert.deepEqual(concat(out, Int16Array), nb57.decode(bits, {warp}), `warp ${warp}`);
    }
  });

  for (const warp of [0.2, 1.0, 5.0]) {
    test(`warp ${warp}: streamed comfort noise and lost frames give the tool's samples`, () => {
      // Comfort noise before the first frame and from output frame 8; three
      // frames lost after input frame 100, concealed where the decoder
      // reached the gap. The tool gets the input without the lost frames
      // and the concealment as a request at that output frame.
      const random = seededRandom(testSeed());
      const bits = wholeFrameBits('speech_low');
      const frames = [];
      for (let f = 0; f * 7 < bits.length; ++f) frames.push(bits.subarray(7 * f, 7 * f + 7));
      const pieces = (data, out) => {
        for (let at = 0; at < data.length;) {
          const n = Math.min(data.length - at, Math.floor(random() * 41));
          out.push(dec.decode(data.subarray(at, at + n)));
          at += n;
        }
      };
      const dec = new nb57.Decoder({warp});
      dec.comfortNoise(3);
      const out = [];
      let fed = 0;
      // Frame by frame until one gives samples and `frames` are out: no
      // dropped frame then lies between the last output and what comes next.
      const untilOutput = (outFrames) => {
        do {
          out.push(dec.decode(frames[fed]));
          fed += 1;
        } while (out[out.length - 1].length === 0 || dec.outputFrames < outFrames);
      };
      untilOutput(8);
      const atMiddle = dec.outputFrames;
      dec.comfortNoise(2);
      const loseAfter = 100;
      const lost = 3;
      pieces(concat(frames.slice(fed, loseAfter), Uint8Array), out);
      fed = loseAfter;
      untilOutput(0);
      const at = dec.outputFrames;
      assert.equal(dec.conceal(lost), lost);
      pieces(concat(frames.slice(fed + lost), Uint8Array), out);
      out.push(dec.end());
      const kept = concat([...frames.slice(0, fed), ...frames.slice(fed + lost)], Uint8Array);
      const expected = toolDecode(kept, ['--warp', String(warp), '--comfort-noise', '0:3', '--comfort-noise',
                                         `${atMiddle}:2`, '--comfort-noise', `${at}:${lost}`]);
      const got = concat(out, Int16Array);
      assert.equal(got.length, expected.length);
      assert.ok(got.every((s, i) => s === expected[i]), `samples differ at warp ${warp}`);
    });
  }

  test("conceal(n, 'repeat') gives the tool's --conceal repeat samples", () => {
    // The tool's frame-loss draws: splitmix64, one draw per frame.
    let state = 7n;
    const mask = (1n << 64n) - 1n;
    const chance = (p) => {
      state = (state + 0x9E3779B97F4A7C15n) & mask;
      let z = state;
      z = ((z ^ (z >> 30n)) * 0xBF58476D1CE4E5B9n) & mask;
      z = ((z ^ (z >> 27n)) * 0x94D049BB133111EBn) & mask;
      z ^= z >> 31n;
      return Number(z >> 11n) * 2 ** -53 < p;
    };
    const bits = wholeFrameBits('speech_low');
    for (const warp of [1.0, 2.0]) {
      state = 7n;
      const dec = new nb57.Decoder({warp});
      const out = [];
      let lost = 0;
      for (let f = 0; f * 7 < bits.length; ++f) {
        if (chance(0.2)) {
          assert.equal(dec.conceal(1, 'repeat'), 1);
          lost += 1;
        } else {
          out.push(dec.decode(bits.subarray(7 * f, 7 * f + 7)));
        }
      }
      out.push(dec.end());
      assert.ok(lost > 10);
      const expected = toolDecode(bits, ['--warp', String(warp), '--frame-loss', '0.2:7', '--conceal', 'repeat']);
      const got = concat(out, Int16Array);
      assert.equal(got.length, expected.length);
      assert.ok(got.every((s, i) => s === expected[i]), `samples differ at warp ${warp}`);
    }
    assert.throws(() => new nb57.Decoder().conceal(1, 'silence'), RangeError);
  });

  test('concealment is bounded: a gap longer than MAX_CONCEALED_FRAMES is a discontinuity', () => {
    const bits = wholeFrameBits('speech_low');
    const frames = bits.length / 7;
    assert.equal(nb57.MAX_CONCEALED_FRAMES, 2666);
    const long = nb57.decode(bits, {comfortNoise: [[10, 2 ** 31 - 1]]});
    assert.equal(long.length, (frames + nb57.MAX_CONCEALED_FRAMES) * 180);
    const dec = new nb57.Decoder();
    const first = dec.decode(bits.subarray(0, 70));
    assert.equal(dec.conceal(Number.MAX_SAFE_INTEGER), nb57.MAX_CONCEALED_FRAMES);
    assert.equal(dec.conceal(1), 0);
    const rest = dec.decode(bits.subarray(70));
    dec.end();
    assert.equal(first.length + rest.length, (frames + nb57.MAX_CONCEALED_FRAMES) * 180);
    assert.throws(() => new nb57.Decoder().conceal(-1), RangeError);
    assert.throws(() => new nb57.Decoder().conceal(1.5), RangeError);
  });

  test('comfortNoise() between frames acts as a request at that output frame; warp can change between calls', () => {
    const bits = wholeFrameBits('speech_high');
    const dec = new nb57.Decoder();
    const out = [];
    for (let f = 0; f * 7 < bits.length; ++f) {
      if (f === 30) dec.comfortNoise(2);
      out.push(dec.decode(bits.subarray(7 * f, 7 * f + 7)));
    }
    assert.deepEqual(concat(out, Int16Array), nb57.decode(bits, {comfortNoise: [[30, 2]]}));

    const half = 7 * 60;
    const changing = new nb57.Decoder({warp: 2.0});
    const first = changing.decode(bits.subarray(0, half));
    changing.warp = 0.5;
    assert.equal(changing.warp, 0.5);
    const second = changing.decode(bits.subarray(half));
    changing.end();
    assert.equal(first.length, 60 * 2 * 180);
    // From the change on every other frame is dropped, starting with a kept one.
    assert.equal(second.length, Math.ceil((bits.length - half) / 7 / 2) * 180);
  });

  test('a Resampler fed in chunks gives its one-shot output', () => {
    const random = seededRandom(testSeed());
    const x = Float64Array.from({length: 44100}, () => random() * 2 - 1);
    const once = new nb57.Resampler(44100);
    const whole = concat([once.push(x), once.end()], Float64Array);
    const chunked = new nb57.Resampler(44100);
    const parts = [];
    for (let at = 0; at < x.length;) {
      const n = Math.min(x.length - at, Math.floor(random() * 3000));
      parts.push(chunked.push(x.subarray(at, at + n)));
      at += n;
    }
    parts.push(chunked.end());
    assert.deepEqual(concat(parts, Float64Array), whole);
  });
});

describe('resampling', () => {
  // A tone well inside both bands comes through at its amplitude and phase;
  // N input samples give ceil(N * 8000 / rate).
  for (const rate of [44100, 48000, 11025, 6000]) {
    test(`${rate} Hz to 8000 Hz`, () => {
      const n = rate;  // one second
      const tone = (t) => 0.5 * Math.sin(2 * Math.PI * 1000 * t + 0.3);
      const x = Float64Array.from({length: n}, (_, i) => tone(i / rate));
      const r = new nb57.Resampler(rate);
      const y = concat([r.push(x), r.end()], Float64Array);
      assert.equal(y.length, Math.ceil((n * 8000) / rate));
      let worst = 0;
      for (let k = 200; k < y.length - 200; ++k) worst = Math.max(worst, Math.abs(y[k] - tone(k / 8000)));
      assert.ok(worst < 1e-3, `worst error ${worst}`);
    });
  }

  test('a tone above 4 kHz is removed', () => {
    const x = Float64Array.from({length: 48000}, (_, i) => 0.5 * Math.sin((2 * Math.PI * 6000 * i) / 48000));
    const r = new nb57.Resampler(48000);
    const y = concat([r.push(x), r.end()], Float64Array);
    const rms = Math.sqrt(y.slice(200, -200).reduce((a, v) => a + v * v, 0) / (y.length - 400));
    assert.ok(rms < 1e-3, `rms ${rms}`);
  });

  test('encode at another rate resamples, then codes ceil(samples / 180) frames', () => {
    const x = Float32Array.from({length: 22050}, (_, i) => 0.3 * Math.sin((2 * Math.PI * 220 * i) / 22050));
    const bits = nb57.encode(x, 22050);
    assert.equal(bits.length, Math.ceil(Math.ceil((22050 * 8000) / 22050) / 180) * 7);
  });
});

describe('frames', () => {
  test("frames() holds the values and indices of the tool's inspect --csv", () => {
    const bits = nb57.encode(fixture('speech_low'));
    const rows = nb57.frames(bits);
    const csv = toolText(['inspect', '--csv', 'in.n57'], {'in.n57': bits}).trim().split('\n');
    const head = csv[0].split(',');
    assert.equal(rows.length, csv.length - 1);
    assert.equal(rows.length, bits.length / 7);
    // The CSV rounds each value to the digits it prints: compare to half a unit of the last one.
    const near = (a, text, what) => {
      const m = /\.(\d+)/.exec(text);
      const tol = /e/i.test(text) ? 5e-6 * Math.abs(Number(text)) : 0.5 * 10 ** -(m ? m[1].length : 0) * 1.0001;
      assert.ok(Math.abs(a - Number(text)) <= tol, `${what}: ${a} vs ${text}`);
    };
    for (let i = 0; i < rows.length; ++i) {
      const c = Object.fromEntries(csv[i + 1].split(',').map((v, k) => [head[k], v]));
      const r = rows[i];
      assert.equal(r.frame, Number(c.frame));
      near(r.time, c.time_s, 'time');
      assert.equal(r.voiced ? 1 : 0, Number(c.voiced));
      for (const [key, col] of [['pv', 'pv'], ['pitch', 'pitch'], ['pitchHz', 'pitch_hz'], ['resEnergy', 'res_energy'],
                                ['levelDbfs', 'level_dbfs']]) {
        near(r[key], c[col], `frame ${i} ${key}`);
      }
      for (let k = 0; k < 10; ++k) {
        near(r.lsf[k], c[`lsf${k + 1}`], `frame ${i} lsf${k + 1}`);
        assert.equal(r.indices.lsf[k], Number(c[`lsf_index${k + 1}`]));
      }
      assert.equal(r.indices.voicing, Number(c.voicing_index));
      assert.equal(r.indices.pitch, Number(c.pitch_index));
      assert.equal(r.indices.energy, Number(c.energy_index));
      assert.equal(r.indices.spare, 0);
    }
  });

  test('frames() ignores a partial frame and reports the spare bits', () => {
    const bits = wholeFrameBits('speech_high').slice(0, 7 * 3 + 4);
    const spare = bits.slice();
    spare[6] |= 0xe0;  // bits 53..55 of frame 0
    assert.equal(nb57.frames(bits).length, 3);
    assert.equal(nb57.frames(spare)[0].indices.spare, 7);
    assert.deepEqual(nb57.frames(spare)[1], nb57.frames(bits)[1]);
  });
});

describe('bad input', () => {
  const bits = new Uint8Array(70);
  const cases = [
    ['warp below 0.2', () => nb57.decode(bits, {warp: 0.19}), RangeError],
    ['warp above 5', () => nb57.decode(bits, {warp: 5.01}), RangeError],
    ['warp NaN', () => nb57.decode(bits, {warp: NaN}), RangeError],
    ['warp as text', () => nb57.decode(bits, {warp: '2'}), TypeError],
    ['Decoder warp setter', () => { new nb57.Decoder().warp = 7; }, RangeError],
    ['data not bytes', () => nb57.decode([1, 2, 3]), TypeError],
    ['samples of the wrong type', () => nb57.encode(new Uint8Array(360)), TypeError],
    ['samples as a plain array', () => nb57.encode([0, 0]), TypeError],
    ['sample rate 0', () => nb57.encode(new Int16Array(10), 0), RangeError],
    ['fractional sample rate', () => nb57.encode(new Int16Array(10), 44100.5), RangeError],
    ['comfort noise not a list', () => nb57.decode(bits, {comfortNoise: 3}), TypeError],
    ['comfort noise negative frame', () => nb57.decode(bits, {comfortNoise: [[-1, 2]]}), RangeError],
    ['comfort noise count too large', () => nb57.decode(bits, {comfortNoise: [[1, 2 ** 31]]}), RangeError],
    ['Decoder comfortNoise(1.5)', () => new nb57.Decoder().comfortNoise(1.5), RangeError],
  ];
  for (const [what, fn, type] of cases) {
    test(what, () => assert.throws(fn, type));
  }

  test('data that nb57 decode refuses is refused unless force', () => {
    const random = seededRandom(testSeed());
    const noise = Uint8Array.from({length: 7 * 100}, () => Math.floor(random() * 256));
    const wav = new Uint8Array(7 * 20);
    wav.set([...'RIFF\0\0\0\0WAVE'].map((c) => c.charCodeAt(0)));
    const spare = wholeFrameBits('speech_high').slice();
    for (let f = 0; f < spare.length / 7; f += 8) spare[7 * f + 6] |= 0x40;  // bit 54 in 1 frame of 8
    for (const [what, data] of [['random bytes', noise], ['a WAV header', wav], ['spare bits', spare]]) {
      assert.throws(() => nb57.decode(data), /coded speech/, what);
      assert.equal(nb57.decode(data, {force: true}).length > 0, true, what);
    }
    // A frame well into the input, no more than one in 16: still decoded.
    const few = wholeFrameBits('speech_high').slice();
    few[7 * 20 + 6] |= 0x80;
    assert.equal(nb57.decode(few).length > 0, true);
  });

  test('warp bounds are accepted; an ended encoder or decoder refuses more work', () => {
    assert.equal(nb57.decode(bits, {warp: 0.2}).length > 0, true);
    assert.equal(nb57.decode(bits, {warp: 5.0}).length, 10 * 5 * 180);
    const enc = new nb57.Encoder();
    enc.end();
    assert.throws(() => enc.encode(new Int16Array(180)), /ended/);
    const dec = new nb57.Decoder();
    dec.end();
    assert.throws(() => dec.decode(bits), /ended/);
  });

  test('floats outside -1..1 clip, and NaN codes as silence', () => {
    const loud = nb57.encode(Float32Array.from({length: 720}, (_, i) => (i % 2 ? 4 : -4)));
    const clipped = nb57.encode(Int16Array.from({length: 720}, (_, i) => (i % 2 ? 32767 : -32768)));
    assert.deepEqual(loud, clipped);
    assert.deepEqual(nb57.encode(new Float32Array(360).fill(NaN)), nb57.encode(new Int16Array(360)));
  });
});

function concat(parts, Type) {
  const out = new Type(parts.reduce((a, p) => a + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

describe("the page's envelope plot", () => {
  test('1 / |A|^2 from the line spectral frequencies equals it from the polynomial they came from', async () => {
    const {envelope} = await import(path.join(root, 'web/plot.js'));
    // A stable 10th-order A(z) from reflection coefficients, its LSFs found
    // as the sign changes of P and Q on a fine grid of the unit circle.
    let a = [1];
    for (const k of [0.9, -0.7, 0.5, -0.3, 0.6, -0.2, 0.4, -0.5, 0.3, -0.1]) {
      const b = [...a, 0];
      for (let i = 1; i < a.length; ++i) b[i] = a[i] + k * a[a.length - i];
      b[a.length] = k;
      a = b;
    }
    const p = a.length - 1;
    const ext = [...a, 0];
    const P = ext.map((v, i) => v + ext[p + 1 - i]);
    const Q = ext.map((v, i) => v - ext[p + 1 - i]);
    const onCircle = (C, w, cos) => C.reduce((s, c, k) => s + c * (cos ? Math.cos : Math.sin)(w * ((p + 1) / 2 - k)), 0);
    const lsf = [];
    for (const [C, cos] of [[P, true], [Q, false]]) {
      const n = 200000;
      let prev = onCircle(C, Math.PI / n, cos);
      for (let i = 2; i < n; ++i) {
        const v = onCircle(C, (Math.PI * i) / n, cos);
        if (Math.sign(v) !== Math.sign(prev)) lsf.push((((i - 0.5) / n) * 8000) / 2);
        prev = v;
      }
    }
    lsf.sort((x, y) => x - y);
    assert.equal(lsf.length, 10);
    const env = envelope(lsf);
    for (let b = 0; b < env.length; ++b) {
      const w = (Math.PI * (b + 0.5)) / env.length;
      let re = 0;
      let im = 0;
      for (let k = 0; k <= p; ++k) {
        re += a[k] * Math.cos(w * k);
        im -= a[k] * Math.sin(w * k);
      }
      assert.ok(Math.abs(env[b] * (re * re + im * im) - 1) < 1e-3, `bin ${b}`);
    }
  });
});

describe('the .nb57 form', () => {
  const samples = fixture('speech_low');
  const pcm = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  const [headed, raw] = runTool(['encode', '--raw', '--comment', 'TITLE=Zw\u00f6lf', 'in.raw', 'out.nb57'],
                                {'in.raw': pcm}, ['out.nb57', 'in.raw']);
  const [rawCoded] = runTool(['encode', '--raw', 'in.raw', 'out.n57'], {'in.raw': raw}, ['out.n57']);

  test('decode gives the tool\'s samples, exactly the input\'s length, at every warp', () => {
    for (const warp of [1, 2, 0.5]) {
      const [out] = runTool(['decode', '--raw', '--warp', String(warp), 'in.nb57', 'out.raw'], {'in.nb57': headed},
                            ['out.raw']);
      const got = nb57.decode(headed, {warp});
      assert.deepEqual(got, int16FromBytes(out), `warp ${warp}`);
      if (warp === 1) assert.equal(got.length, samples.length);
    }
    assert.deepEqual(nb57.decode(headed), nb57.decode(rawCoded).subarray(0, samples.length));
  });

  test('a streaming Decoder in small pieces gives the same, and the header', () => {
    const dec = new nb57.Decoder();
    const parts = [];
    for (let i = 0; i < headed.length; i += 5) parts.push(dec.decode(headed.subarray(i, i + 5)));
    assert.deepEqual(dec.header, {sampleCount: samples.length, comments: ['TITLE=Zw\u00f6lf']});
    parts.push(dec.end());
    const joined = new Int16Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      joined.set(p, at);
      at += p.length;
    }
    assert.deepEqual(joined, nb57.decode(headed));
  });

  test('header, frames, and damaged headers', () => {
    assert.equal(nb57.header(rawCoded), null);
    assert.equal(nb57.frames(headed).length, nb57.frames(rawCoded).length);
    assert.throws(() => nb57.decode(headed.subarray(0, 30)), /cut short/);
    const newer = headed.slice();
    newer[8] = 2;
    assert.throws(() => nb57.decode(newer), /version 2/);
  });
});
