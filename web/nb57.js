// SPDX-License-Identifier: Apache-2.0
// nb57 in JavaScript: the 2400 bit/s speech codec compiled to WebAssembly.
// An ES module for browsers and Node (18 or later):
//
//   import * as nb57 from './nb57.js';
//   const bytes = nb57.encode(samples, 44100);        // Float32Array -1..1 or Int16Array -> Uint8Array
//   const pcm = nb57.decode(bytes, {warp: 2.0});      // Int16Array at 8000 Hz, twice as long
//   const rows = nb57.frames(bytes);                  // what each frame carries, in units
//
// Everything runs locally; the module loads its WebAssembly once, at import.
// Encoded data is the .n57 format: headerless 7-byte frames of 54 bits, one
// per 180 samples (22.5 ms) at 8000 Hz. Decoding gives exactly the samples
// the nb57 tool gives for the same bytes, warp factor and comfort-noise
// requests.

const isNode = typeof process !== 'undefined' && process.versions != null && process.versions.node != null &&
               typeof window === 'undefined';

async function loadCore() {
  if (isNode) {
    const {createRequire} = await import('node:module');
    const require = createRequire(import.meta.url);
    return require('./nb57_core_node.cjs')();
  }
  const {default: createNb57Core} = await import('./nb57_core.js');
  return createNb57Core();
}

const core = await loadCore();

/** Samples per frame, at 8000 Hz. */
export const FRAME_SAMPLES = 180;
/** Bytes per coded frame in a .n57 file (54 bits used). */
export const FRAME_BYTES = 7;
/** Bits per coded frame. */
export const FRAME_BITS = 54;
/** The codec's sample rate in Hz. */
export const SAMPLE_RATE = 8000;
/** Coded bit rate, bits per second (the file holds 56 bits per frame: 2488.9 bit/s). */
export const BIT_RATE = 2400;
/** Warp factor bounds: output duration over input duration. */
export const WARP_MIN = 0.2;
export const WARP_MAX = 5.0;
/** The most frames of concealment pending at once (60 s): a longer gap is a discontinuity. */
export const MAX_CONCEALED_FRAMES = 2666;
/** The codec's version text. */
export const version = core.UTF8ToString(core._nb57w_version());

const CODEC_OK = 0;
const CHUNK_SAMPLES = FRAME_SAMPLES * 256;  // output samples per call into the decoder
const ENCODE_FRAMES = 4096;                 // frames per call into the encoder (bounds its memory)

function statusError(what, status) {
  return new Error(`nb57: ${what}: ${core.UTF8ToString(core._nb57w_status_text(status))} (${status})`);
}

// A block of WebAssembly memory for the length of one call.
function withBlock(bytes, fn) {
  const ptr = core._malloc(Math.max(bytes, 1));
  if (ptr === 0) throw new Error('nb57: out of memory');
  try {
    return fn(ptr);
  } finally {
    core._free(ptr);
  }
}

function toBytes(data, what) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError(`nb57: ${what} must be a Uint8Array, an ArrayBuffer or a typed-array view`);
}

// Float samples (full scale 1.0) to 16-bit as the nb57 tool does it: scaled by
// 32768 in single precision, rounded half to even, clipped.
function floatToInt16(x) {
  const v = Math.fround(Math.fround(x) * 32768);
  if (Number.isNaN(v)) return 0;
  const f = Math.floor(v);
  const d = v - f;
  let r = d < 0.5 ? f : d > 0.5 ? f + 1 : (f % 2 === 0 ? f : f + 1);
  if (r < -32768) r = -32768;
  if (r > 32767) r = 32767;
  return r;
}

function checkSamples(samples) {
  if (samples instanceof Int16Array || samples instanceof Float32Array || samples instanceof Float64Array) return;
  throw new TypeError('nb57: samples must be an Int16Array, or a Float32Array or Float64Array in -1..1');
}

function checkRate(sampleRate) {
  if (typeof sampleRate !== 'number' || !Number.isInteger(sampleRate) || sampleRate < 1000 || sampleRate > 384000) {
    throw new RangeError(`nb57: sample rate must be a whole number of Hz from 1000 to 384000 (got ${sampleRate})`);
  }
}

// The warp factor as the codec holds it (single precision), checked against
// its bounds as the codec checks them.
function checkWarp(warp) {
  if (typeof warp !== 'number') throw new TypeError(`nb57: warp factor must be a number (got ${typeof warp})`);
  const w = Math.fround(warp);
  if (!(w >= Math.fround(WARP_MIN) && w <= Math.fround(WARP_MAX))) {
    throw new RangeError(`nb57: warp factor must be from ${WARP_MIN} to ${WARP_MAX} (got ${warp})`);
  }
  return w;
}

function checkCount(n, what) {
  if (typeof n !== 'number' || !Number.isInteger(n) || n < 0 || n > 0x7fffffff) {
    throw new RangeError(`nb57: ${what} must be a whole number from 0 to 2147483647 (got ${n})`);
  }
  return n;
}

function concat(parts, Type) {
  let total = 0;
  for (const p of parts) total += p.length;
  const out = new Type(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// ---- the two file forms ----------------------------------------------------
// A .n57 file is frames only; a .nb57 file has a header first (magic, exact
// sample count, KEY=value comments; doc/file-format.md). The magic's first
// seven bytes cannot be a frame the encoder writes, so seven bytes tell.

const FILE_MAGIC = Uint8Array.of(0x4e, 0x42, 0x35, 0x37, 0x0d, 0x0a, 0xc7, 0x1a);
const FILE_SHORT = 6180;
const FILE_VERSION = 6182;
const MOST_TAIL = Math.floor(179 * 5) + 2;  // the largest cut: 179 samples of padding at warp 5

function startsHeaded(bytes) {
  for (let i = 0; i < FRAME_BYTES; ++i) if (bytes[i] !== FILE_MAGIC[i]) return false;
  return true;
}

// Reads the header at the start of `bytes`: null while more bytes are needed
// (unless `ended`), else {headerBytes, sampleCount (null unknown), comments}.
function readHeader(bytes, ended) {
  return withBlock(bytes.length + 48, (ptr) => {
    const outPtr = (ptr + bytes.length + 7) & ~7;
    core.HEAPU8.set(bytes, ptr);
    const status = core._nb57w_file_header(ptr, bytes.length, outPtr);
    const out = new Float64Array(core.HEAPU8.buffer, outPtr, 5).slice();
    if (status === FILE_SHORT) {
      if (!ended) return null;
      throw new Error(`nb57: the file header is cut short (${bytes.length} of ${out[3]} bytes)`);
    }
    if (status === FILE_VERSION) {
      throw new Error(`nb57: file header version ${out[4]} is newer than this module reads (1)`);
    }
    if (status !== CODEC_OK) throw statusError('damaged file header', status);
    const comments = [];
    const decoder = new TextDecoder('utf-8');
    for (let i = 0; i < out[2]; ++i) {
      core._nb57w_file_comment(ptr, bytes.length, i, outPtr);
      const [at, length] = new Uint32Array(core.HEAPU8.buffer, outPtr, 2);
      comments.push(decoder.decode(core.HEAPU8.slice(ptr + at, ptr + at + length)));
    }
    return {headerBytes: out[0], sampleCount: out[1] < 0 ? null : out[1], comments};
  });
}

// Sorts the input of a decoder into frame bytes: raw bytes pass as they come;
// a headed input's header is kept (this.header) and only the frames its count
// gives pass.
class FileForm {
  constructor() {
    this.head = null;      // the first bytes, until the form is known
    this.decided = false;
    this.header = null;
    this.limit = Infinity;  // frame bytes the header admits
    this.passed = 0;
  }

  take(bytes, ended = false) {
    if (!this.decided) {
      const head = this.head ? concat([this.head, bytes], Uint8Array) : bytes;
      if (head.length < FRAME_BYTES && !ended) {
        this.head = head.slice();
        return new Uint8Array(0);
      }
      if (head.length < FRAME_BYTES || !startsHeaded(head)) {
        this.decided = true;
        this.head = null;
        return this.pass(head);
      }
      const header = readHeader(head, ended);
      if (header === null) {
        this.head = head.slice();
        return new Uint8Array(0);
      }
      this.decided = true;
      this.head = null;
      this.header = header;
      if (header.sampleCount !== null) this.limit = Math.ceil(header.sampleCount / FRAME_SAMPLES) * FRAME_BYTES;
      return this.pass(head.subarray(header.headerBytes));
    }
    return this.pass(bytes);
  }

  pass(bytes) {
    const n = Math.min(bytes.length, this.limit - this.passed);
    this.passed += n;
    return bytes.subarray(0, n);
  }

  // A headed input with a count: its output is held back and cut at the end.
  get counted() {
    return this.header !== null && this.header.sampleCount !== null;
  }

  // Samples to cut at `warp` once the input has ended.
  tailCut(warp) {
    if (!this.counted || this.passed !== this.limit) return 0;
    return core._nb57w_file_tail_cut(this.header.sampleCount, warp);
  }
}

/**
 * The header of a .nb57 file: {sampleCount (null when the writer could not
 * know it), comments: ["KEY=value", ...]}, or null for raw frames (.n57).
 * Throws for a damaged header.
 */
export function header(data) {
  const form = new FileForm();
  form.take(toBytes(data, 'data'), true);
  return form.header === null ? null : {sampleCount: form.header.sampleCount, comments: form.header.comments};
}

// Frees what a streaming object holds if it is collected without end()/free().
const finalizer = typeof FinalizationRegistry === 'function' ? new FinalizationRegistry((free) => free()) : null;

/**
 * Band-limited resampling to 8000 Hz (or any rate) by windowed sinc
 * interpolation: a Kaiser window (beta 8) over 16 zero crossings of the
 * lower of the two Nyquist frequencies on each side, cut off at 95 % of it,
 * each phase's taps normalised to a gain of exactly 1. Streams: push() any
 * amount, end() for the tail. N input samples give ceil(N * outRate / inRate).
 */
export class Resampler {
  constructor(inRate, outRate = SAMPLE_RATE) {
    checkRate(inRate);
    checkRate(outRate);
    const g = gcd(inRate, outRate);
    this.step = inRate / g;      // input samples per output sample = step / phases
    this.phases = outRate / g;
    const scale = Math.min(1, outRate / inRate);
    this.cutoff = 0.95 * scale;  // relative to the input's Nyquist frequency
    this.half = Math.ceil(16 / scale);  // input samples on each side of an output point
    this.tables = new Map();
    this.buffer = new Float64Array(0);  // input from index `base` on
    this.base = 0;
    this.received = 0;
    this.next = 0;               // index of the next output sample
  }

  // Taps for output points at fraction p / phases past an input sample.
  taps(p) {
    let t = this.tables.get(p);
    if (t) return t;
    const n = 2 * this.half + 1;
    t = new Float64Array(n);
    const frac = p / this.phases;
    let sum = 0;
    for (let i = 0; i < n; ++i) {
      const x = i - this.half - frac;  // input index minus output position
      const u = x / (this.half + 1);
      const w = Math.abs(u) >= 1 ? 0 : besselI0(8 * Math.sqrt(1 - u * u)) / besselI0(8);
      const a = Math.PI * this.cutoff * x;
      t[i] = (a === 0 ? 1 : Math.sin(a) / a) * w;
      sum += t[i];
    }
    for (let i = 0; i < n; ++i) t[i] /= sum;
    this.tables.set(p, t);
    return t;
  }

  push(samples, final = false) {
    const merged = new Float64Array(this.buffer.length + samples.length);
    merged.set(this.buffer);
    merged.set(samples, this.buffer.length);
    this.buffer = merged;
    this.received += samples.length;
    const out = [];
    for (;;) {
      const num = this.next * this.step;  // output position in input samples, times `phases`
      const pos = Math.floor(num / this.phases);
      if (pos >= this.received) break;
      if (!final && pos + this.half >= this.received) break;
      const t = this.taps(num - pos * this.phases);
      let acc = 0;
      for (let i = 0; i < t.length; ++i) {
        const k = pos - this.half + i - this.base;
        if (k >= 0 && k < this.buffer.length) acc += this.buffer[k] * t[i];
      }
      out.push(acc);
      this.next += 1;
    }
    // Keep what the next output point still needs.
    const keepFrom = Math.floor((this.next * this.step) / this.phases) - this.half;
    if (keepFrom > this.base) {
      const drop = Math.min(keepFrom - this.base, this.buffer.length);
      this.buffer = this.buffer.slice(drop);
      this.base += drop;
    }
    return Float64Array.from(out);
  }

  end() {
    return this.push(new Float64Array(0), true);
  }
}

function gcd(a, b) {
  while (b !== 0) [a, b] = [b, a % b];
  return a;
}

function besselI0(x) {
  let sum = 1;
  let term = 1;
  const q = (x * x) / 4;
  for (let k = 1; k < 64; ++k) {
    term *= q / (k * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

/**
 * Streaming encoder: takes any number of samples at a time and gives the
 * whole frames they complete. end() pads a last partial frame with silence,
 * as the nb57 tool does (N samples give ceil(N / 180) frames at 8000 Hz), and
 * releases the codec; free() releases it without output.
 */
export class Encoder {
  constructor({sampleRate = SAMPLE_RATE} = {}) {
    checkRate(sampleRate);
    this.sampleRate = sampleRate;
    this.resampler = sampleRate === SAMPLE_RATE ? null : new Resampler(sampleRate, SAMPLE_RATE);
    this.pending = new Int16Array(FRAME_SAMPLES);
    this.fill = 0;
    this.ptr = core._nb57w_encoder_create();
    if (this.ptr === 0) throw new Error('nb57: out of memory');
    const ptr = this.ptr;
    this.token = {};
    if (finalizer) finalizer.register(this, () => core._nb57w_encoder_destroy(ptr), this.token);
  }

  /** Samples (Int16Array, or Float32Array/Float64Array in -1..1) -> Uint8Array of whole frames. */
  encode(samples) {
    checkSamples(samples);
    this.live();
    let pcm;
    if (this.resampler) {
      const x = samples instanceof Int16Array ? Float64Array.from(samples, (s) => s / 32768) : samples;
      pcm = int16From(this.resampler.push(x));
    } else {
      pcm = samples instanceof Int16Array ? samples : int16From(samples);
    }
    return this.frames(pcm);
  }

  /** The last frame (the rest padded with silence), if samples are pending; releases the codec. */
  end() {
    this.live();
    const parts = [];
    if (this.resampler) parts.push(this.frames(int16From(this.resampler.end())));
    if (this.fill > 0) {
      this.pending.fill(0, this.fill);
      this.fill = FRAME_SAMPLES;
      parts.push(this.block(new Int16Array(0)));
    }
    this.free();
    return concat(parts, Uint8Array);
  }

  /** Releases the codec without output. */
  free() {
    if (this.ptr === 0) return;
    core._nb57w_encoder_destroy(this.ptr);
    this.ptr = 0;
    if (finalizer) finalizer.unregister(this.token);
  }

  live() {
    if (this.ptr === 0) throw new Error('nb57: this encoder has ended');
  }

  frames(pcm) {
    const step = ENCODE_FRAMES * FRAME_SAMPLES;
    if (pcm.length <= step) return this.block(pcm);
    const parts = [];
    for (let at = 0; at < pcm.length; at += step) parts.push(this.block(pcm.subarray(at, at + step)));
    return concat(parts, Uint8Array);
  }

  block(pcm) {
    const total = this.fill + pcm.length;
    const count = Math.floor(total / FRAME_SAMPLES);
    if (count === 0) {
      this.pending.set(pcm, this.fill);
      this.fill = total;
      return new Uint8Array(0);
    }
    const used = count * FRAME_SAMPLES - this.fill;  // samples of pcm in whole frames
    const pcmBytes = count * FRAME_SAMPLES * 2;
    const out = withBlock(pcmBytes + count * FRAME_BYTES, (ptr) => {
      const heap16 = new Int16Array(core.HEAPU8.buffer, ptr, count * FRAME_SAMPLES);
      heap16.set(this.pending.subarray(0, this.fill));
      heap16.set(pcm.subarray(0, used), this.fill);
      const status = core._nb57w_encode_frames(this.ptr, ptr, count, ptr + pcmBytes);
      if (status !== CODEC_OK) throw statusError('encode', status);
      return core.HEAPU8.slice(ptr + pcmBytes, ptr + pcmBytes + count * FRAME_BYTES);
    });
    const rest = pcm.length - used;
    this.pending.set(pcm.subarray(used), 0);
    this.fill = rest;
    return out;
  }
}

function int16From(floats) {
  const out = new Int16Array(floats.length);
  for (let i = 0; i < floats.length; ++i) out[i] = floatToInt16(floats[i]);
  return out;
}

/**
 * Encodes samples at `sampleRate` (resampled to 8000 Hz when it differs) into
 * .n57 bytes. Int16Array samples are taken as they are; Float32Array and
 * Float64Array are full scale at 1.0 and are rounded and clipped to 16 bits.
 */
export function encode(samples, sampleRate = SAMPLE_RATE) {
  const enc = new Encoder({sampleRate});
  try {
    return concat([enc.encode(samples), enc.end()], Uint8Array);
  } finally {
    enc.free();
  }
}

/**
 * Streaming decoder: takes .n57 bytes in any amounts and gives the samples
 * they decode to (Int16Array, 8000 Hz). `warp` (0.2..5.0, settable at any
 * time) stretches or compresses time at the same pitch; comfortNoise(count)
 * asks for comfort noise at the next output frame and conceal(count) reports
 * frames lost. Bytes that are not yet a whole frame wait for the next call;
 * end() drops them and releases the codec.
 */
export class Decoder {
  constructor({warp = 1.0} = {}) {
    const w = checkWarp(warp);
    this.ptr = core._nb57w_decoder_create();
    if (this.ptr === 0) throw new Error('nb57: out of memory');
    const ptr = this.ptr;
    this.token = {};
    if (finalizer) finalizer.register(this, () => core._nb57w_decoder_destroy(ptr), this.token);
    core._nb57w_decoder_set_warp(this.ptr, w);
    this.held = new Uint8Array(0);  // bytes not yet taken by the decoder
    this.outputFrames = 0;          // 180-sample frames handed out so far
    this.form = new FileForm();
    this.tail = new Int16Array(0);  // a headed input's last samples, held back for the cut
  }

  /** The .nb57 header once the input has shown one (see header()), else null. */
  get header() {
    const h = this.form.header;
    return h === null ? null : {sampleCount: h.sampleCount, comments: h.comments};
  }

  /** The warp factor, as the codec holds it (single precision). */
  get warp() {
    this.live();
    return core._nb57w_decoder_warp(this.ptr);
  }

  set warp(value) {
    const w = checkWarp(value);
    this.live();
    core._nb57w_decoder_set_warp(this.ptr, w);
  }

  /**
   * At the next output frame, repeats the last output frame `count` times and
   * then plays one comfort-noise frame in place of the next input frame (the
   * "Comfort noise frames" preference of the decoding stream), replacing
   * what is still pending; at most MAX_CONCEALED_FRAMES. 0 cancels.
   */
  comfortNoise(count) {
    checkCount(count, 'comfort-noise frames');
    this.live();
    core._nb57w_decoder_set_comfort(this.ptr, count);
  }

  /**
   * Reports `count` frames lost before the next input: from the next output
   * frame each is concealed in `mode`: 'comfort' (the default) as
   * comfortNoise() does it; 'repeat' decodes the last frame that arrived
   * again in place of each, 3 dB lower each time, with comfort noise from
   * the fifth lost frame in a row, swallowing no frame that arrives. Added
   * to what is pending, up to MAX_CONCEALED_FRAMES in all (a longer gap is
   * a discontinuity). Returns the frames that will be concealed; the
   * samples come from the next decode().
   */
  conceal(count, mode = 'comfort') {
    if (!Number.isSafeInteger(count) || count < 0) {
      throw new RangeError(`nb57: lost frames must be a whole number >= 0 (got ${count})`);
    }
    const modes = {comfort: 0, repeat: 1};
    if (!Object.hasOwn(modes, mode)) throw new RangeError(`nb57: mode must be 'comfort' or 'repeat' (got ${mode})`);
    this.live();
    return core._nb57w_decoder_conceal(this.ptr, count, modes[mode]);
  }

  /** Bytes held for the next call (a partial frame). */
  get pendingBytes() {
    return this.ptr === 0 ? 0 : this.held.length + core._nb57w_decoder_held(this.ptr);
  }

  /** .n57 or .nb57 bytes -> the samples they complete. */
  decode(data) {
    this.live();
    return this.holdTail(this.run(this.form.take(toBytes(data, 'data')), Infinity));
  }

  /**
   * Ends the stream: drops a partial frame and releases the codec. Returns
   * the samples still held (a .nb57 input's last ones, less the padding its
   * sample count reveals, scaled by the warp).
   */
  end() {
    this.live();
    const rest = this.holdTail(this.run(this.form.take(new Uint8Array(0), true), Infinity));
    const held = this.tail;
    const cut = Math.min(this.form.tailCut(this.warp), held.length);
    this.free();
    return concat([rest, held.subarray(0, held.length - cut)], Int16Array);
  }

  holdTail(samples) {
    if (!this.form.counted) return samples;
    const all = concat([this.tail, samples], Int16Array);
    const pass = Math.max(0, all.length - MOST_TAIL);
    this.tail = all.slice(pass);
    return all.subarray(0, pass);
  }

  /** Releases the codec. */
  free() {
    if (this.ptr === 0) return;
    core._nb57w_decoder_destroy(this.ptr);
    this.ptr = 0;
    this.held = new Uint8Array(0);
    if (finalizer) finalizer.unregister(this.token);
  }

  live() {
    if (this.ptr === 0) throw new Error('nb57: this decoder has ended');
  }

  // Decodes what `data` and the held bytes allow, stopping after `maxFrames`
  // output frames or when the decoder needs bytes it does not have.
  run(data, maxFrames) {
    this.live();
    const input = this.held.length ? concat([this.held, data], Uint8Array) : data;
    const parts = [];
    let offset = 0;
    let frames = 0;
    withBlock(input.length + 4 + CHUNK_SAMPLES * 2, (ptr) => {
      const inPtr = ptr;
      const consumedPtr = ptr + ((input.length + 3) & ~3);
      const outPtr = consumedPtr + 4;
      core.HEAPU8.set(input, inPtr);
      while (frames < maxFrames) {
        const capacity = Math.min(CHUNK_SAMPLES, (maxFrames - frames) * FRAME_SAMPLES);
        const got = core._nb57w_decoder_run(this.ptr, inPtr + offset, input.length - offset, consumedPtr, outPtr,
                                            capacity);
        if (got < 0) throw new Error('nb57: decoder refused its arguments');
        offset += new Uint32Array(core.HEAPU8.buffer, consumedPtr, 1)[0];
        if (got > 0) parts.push(new Int16Array(core.HEAPU8.buffer, outPtr, got).slice());
        frames += got / FRAME_SAMPLES;
        if (core._nb57w_decoder_starved(this.ptr)) break;
      }
    });
    this.outputFrames += frames;
    this.held = input.slice(offset);
    return concat(parts, Int16Array);
  }
}

function comfortRequests(list) {
  if (list == null) return [];
  if (!Array.isArray(list)) throw new TypeError('nb57: comfortNoise must be an array of [at, count] or {at, count}');
  const requests = list.map((r) => {
    const at = Array.isArray(r) ? r[0] : r?.at;
    const count = Array.isArray(r) ? r[1] : r?.count;
    if (!Number.isSafeInteger(at) || at < 0) {
      throw new RangeError(`nb57: comfort-noise output frame must be a whole number >= 0 (got ${at})`);
    }
    return {at, count: checkCount(count, 'comfort-noise frames')};
  });
  return requests.sort((a, b) => a.at - b.at);  // stable: later requests at one frame win, as in the tool
}

// What the first bytes say the data is, as `nb57 decode` judges them, or
// null: coded speech has no header, so another format's signature gives it
// away.
function foreignSignature(b) {
  const at = (offset, text) =>
    b.length >= offset + text.length && [...text].every((c, i) => b[offset + i] === c.charCodeAt(0));
  if (at(0, 'RIFF')) return at(8, 'WAVE') ? 'a WAV file (RIFF/WAVE)' : 'a RIFF file';
  if (at(0, 'RF64')) return 'an RF64 (WAV) file';
  if (at(0, 'fLaC')) return 'a FLAC file';
  if (at(0, 'OggS')) return 'an Ogg file (Vorbis, Opus or FLAC)';
  if (at(0, 'ID3') && b.length >= 4 && b[3] >= 2 && b[3] <= 4) return 'an MP3 file (ID3 tag)';
  if (at(0, 'FORM')) return at(8, 'AIFF') || at(8, 'AIFC') ? 'an AIFF file' : 'an IFF file';
  if (at(0, '.snd')) return 'an AU file';
  if (at(0, 'caff')) return 'a CAF file';
  return null;
}

// Throws what `nb57 decode` refuses: another format's signature, or more
// than one frame in 16 with bits 54-55 (the top two bits of its last byte)
// set, which the encoder never writes.
function checkCoded(b) {
  const what = foreignSignature(b);
  if (what !== null) throw new Error(`this looks like ${what}, not coded speech; {force: true} decodes it anyway`);
  let spare = 0;
  for (let f = 0; (f + 1) * FRAME_BYTES <= b.length; ++f) {
    if ((b[f * FRAME_BYTES + FRAME_BYTES - 1] & 0xc0) !== 0) ++spare;
    if (spare * 16 > f + 1) {
      throw new Error(`not coded speech: ${spare} of the first ${f + 1} frames have bits 54-55 set, ` +
                      'which the encoder never writes; {force: true} decodes it anyway');
    }
  }
}

/**
 * Decodes .n57 or .nb57 bytes to Int16Array samples at 8000 Hz (a .nb57
 * file's header is read, and the padding its sample count reveals is cut,
 * scaled by the warp).
 * options.warp: 0.2..5.0 (default 1.0), output duration over input duration.
 * options.comfortNoise: requests [at, count] (or {at, count}): when the
 * output reaches frame `at` (180-sample frames from 0), the last frame is
 * repeated `count` times and one comfort-noise frame replaces the next input
 * frame, exactly as `nb57 decode --comfort-noise AT:COUNT`. Requests past the
 * end of the output are not applied. Trailing bytes short of a frame are not
 * decoded. Data that `nb57 decode` refuses (another format's signature, or
 * more than one frame in 16 with bits 54-55 set) throws an Error unless
 * options.force is true.
 */
export function decode(data, {warp = 1.0, comfortNoise = [], force = false} = {}) {
  const raw = toBytes(data, 'data');
  // The headed form's header is checked by its reader; raw frames as `nb57 decode` judges them.
  if (!force && !(raw.length >= FRAME_BYTES && startsHeaded(raw))) checkCoded(raw);
  const form = new FileForm();
  const bytes = form.take(raw, true);
  const requests = comfortRequests(comfortNoise);
  const dec = new Decoder({warp});
  try {
    const parts = [];
    let input = bytes;
    for (const r of requests) {
      if (r.at > dec.outputFrames) {
        parts.push(dec.run(input, r.at - dec.outputFrames));
        input = new Uint8Array(0);
        if (dec.outputFrames < r.at) break;  // the output ended first
      }
      dec.comfortNoise(r.count);
    }
    parts.push(dec.run(input, Infinity));
    const all = concat(parts, Int16Array);
    return all.subarray(0, all.length - Math.min(form.tailCut(dec.warp), all.length));
  } finally {
    dec.free();
  }
}

/** Number of line spectral frequencies per frame. */
export const LSF_COUNT = 10;

/**
 * What each whole frame of .n57 bytes carries, as the decoder reads it: an
 * array of {frame, time (s), voiced, pv (0..1), pitch (period in samples at
 * 8000 Hz, 16..125), pitchHz, resEnergy (LPC residual energy per sample, in
 * 16-bit sample units squared), levelDbfs, lsf (10 frequencies in Hz,
 * ascending), indices: {voicing, pitch, energy, lsf (10), spare}}.
 */
export function frames(data) {
  const bytes = new FileForm().take(toBytes(data, 'data'), true);
  const count = Math.floor(bytes.length / FRAME_BYTES);
  const width = core._nb57w_frame_row_length();
  const rowBytes = width * 8;
  return withBlock(count * (FRAME_BYTES + rowBytes) + 8, (ptr) => {
    const rowsPtr = (ptr + count * FRAME_BYTES + 7) & ~7;
    core.HEAPU8.set(bytes.subarray(0, count * FRAME_BYTES), ptr);
    const status = core._nb57w_frames(ptr, count, rowsPtr);
    if (status !== CODEC_OK) throw statusError('frames', status);
    const all = new Float64Array(core.HEAPU8.buffer, rowsPtr, count * width);
    const rows = new Array(count);
    for (let i = 0; i < count; ++i) {
      const r = all.subarray(i * width, (i + 1) * width);
      const n = LSF_COUNT;
      rows[i] = {
        frame: i,
        time: (i * FRAME_SAMPLES) / SAMPLE_RATE,
        voiced: r[0] !== 0,
        pv: r[1],
        pitch: r[2],
        pitchHz: r[3],
        resEnergy: r[4],
        levelDbfs: r[5],
        lsf: Array.from(r.subarray(6, 6 + n)),
        indices: {voicing: r[6 + n], pitch: r[7 + n], energy: r[8 + n],
                  lsf: Array.from(r.subarray(9 + n, 9 + 2 * n)), spare: r[9 + 2 * n]},
      };
    }
    return rows;
  });
}
