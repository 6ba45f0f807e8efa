// SPDX-License-Identifier: Apache-2.0
// The page: speech in, 2400 bit/s out, all in this browser.
//
// Audio files are decoded by Web Audio straight to 8 kHz: decodeAudioData on
// an OfflineAudioContext running at 8000 Hz resamples with the browser's own
// resampler, and the channels are then averaged. Microphone input is captured
// at the audio device's rate and resampled by the module's Resampler.
// Raw .raw/.pcm files are taken as 16-bit little-endian mono at 8 kHz, and
// .n57 and .nb57 files are decoded as they are. The rate shown for a file is
// its own, read from its header (Web Audio hands back every file at the
// rate of the context that decoded it).
import * as nb57 from './nb57.js';
import {drawFrames} from './plot.js';

const WARPS = [0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 3.5, 4, 4.5, 5];

const $ = (id) => document.getElementById(id);
const status = $('status');
const warpInput = $('warp');

// What the page holds; `window.nb57page` shows it to the browser test.
const state = {
  name: '',
  source: null,       // {kind: 'audio'|'raw'|'n57'|'microphone', bytes, rate, channels, seconds}
  original: null,     // AudioBuffer of the original, for playback
  bits: null,         // the .n57 bytes
  decoded: null,      // Int16Array at 8 kHz, at `warp`
  warp: 1,
  rows: [],
};
window.nb57page = state;

let audio = null;     // AudioContext, made on the first click that plays
let playing = [];
let recorder = null;

function setStatus(text, kind) {
  status.textContent = text;
  status.dataset.state = kind;
}

function audioContext() {
  if (audio === null) audio = new AudioContext();
  if (audio.state === 'suspended') audio.resume();
  return audio;
}

function baseName(name) {
  return name.replace(/\.[^./]*$/, '') || 'speech';
}

// ---- input -------------------------------------------------------------

async function samplesOfAudioFile(bytes) {
  const ctx = new OfflineAudioContext(1, 1, nb57.SAMPLE_RATE);
  const buffer = await ctx.decodeAudioData(bytes.slice(0));
  const mono = new Float32Array(buffer.length);
  for (let c = 0; c < buffer.numberOfChannels; ++c) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < mono.length; ++i) mono[i] += data[i];
  }
  if (buffer.numberOfChannels > 1) for (let i = 0; i < mono.length; ++i) mono[i] /= buffer.numberOfChannels;
  return {samples: mono, channels: buffer.numberOfChannels};
}

// The sample rate a file's own header gives (WAV, FLAC, Ogg Vorbis, Ogg
// Opus, MP3), or null when the format is not one of those.
function fileSampleRate(bytes) {
  const b = new Uint8Array(bytes);
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const tag = (at, text) => at + text.length <= b.length && [...text].every((c, i) => b[at + i] === c.charCodeAt(0));
  if (tag(0, 'RIFF') && tag(8, 'WAVE')) {
    for (let at = 12; at + 8 <= b.length;) {
      const size = v.getUint32(at + 4, true);
      if (tag(at, 'fmt ') && at + 16 <= b.length) return v.getUint32(at + 12, true);
      at += 8 + size + (size & 1);
    }
    return null;
  }
  if (tag(0, 'fLaC') && b.length >= 21) return (b[18] << 12) | (b[19] << 4) | (b[20] >> 4);
  if (tag(0, 'OggS') && b.length > 27) {
    const packet = 27 + b[26];
    if (tag(packet, '\x01vorbis') && packet + 16 <= b.length) return v.getUint32(packet + 12, true);
    if (tag(packet, 'OpusHead') && packet + 16 <= b.length) return v.getUint32(packet + 12, true) || 48000;
    return null;
  }
  let at = 0;
  if (tag(0, 'ID3') && b.length >= 10) at = 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]);
  if (at + 4 <= b.length && b[at] === 0xff && (b[at + 1] & 0xe0) === 0xe0) {
    const version = (b[at + 1] >> 3) & 3;  // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
    const index = (b[at + 2] >> 2) & 3;
    const base = [11025, 12000, 8000][index];
    if (version === 1 || base === undefined) return null;
    return version === 3 ? base * 4 : version === 2 ? base * 2 : base;
  }
  return null;
}

// A 16-bit mono WAV of `samples`, with the 44-byte header the tool writes.
function wavBytes(samples, rate = nb57.SAMPLE_RATE) {
  const out = new Uint8Array(44 + 2 * samples.length);
  const v = new DataView(out.buffer);
  const text = (at, t) => [...t].forEach((c, i) => { out[at + i] = c.charCodeAt(0); });
  text(0, 'RIFF');
  v.setUint32(4, 36 + 2 * samples.length, true);
  text(8, 'WAVEfmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, 2 * rate, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  text(36, 'data');
  v.setUint32(40, 2 * samples.length, true);
  for (let i = 0; i < samples.length; ++i) v.setInt16(44 + 2 * i, samples[i], true);
  return out;
}

async function originalForPlayback(bytes) {
  try {
    return await audioContext().decodeAudioData(bytes.slice(0));
  } catch {
    return null;
  }
}

function int16Buffer(samples, rate = nb57.SAMPLE_RATE) {
  const ctx = audio ?? new OfflineAudioContext(1, 1, rate);
  const buffer = ctx.createBuffer(1, Math.max(samples.length, 1), rate);
  const data = buffer.getChannelData(0);
  for (let i = 0; i < samples.length; ++i) data[i] = samples[i] / 32768;
  return buffer;
}

async function openFile(file) {
  stop();
  setStatus(`Reading ${file.name}...`, 'working');
  try {
    const bytes = await file.arrayBuffer();
    const lower = file.name.toLowerCase();
    state.name = file.name;
    if (lower.endsWith('.n57') || lower.endsWith('.nb57')) {
      useCoded(new Uint8Array(bytes), {kind: 'n57', bytes: bytes.byteLength});
    } else if (lower.endsWith('.raw') || lower.endsWith('.pcm')) {
      const view = new DataView(bytes);
      const samples = new Int16Array(bytes.byteLength >> 1);
      for (let i = 0; i < samples.length; ++i) samples[i] = view.getInt16(2 * i, true);
      state.original = int16Buffer(samples);
      useSpeech(samples, {kind: 'raw', bytes: bytes.byteLength, rate: nb57.SAMPLE_RATE, channels: 1,
                          seconds: samples.length / nb57.SAMPLE_RATE});
    } else {
      const {samples, channels} = await samplesOfAudioFile(bytes);
      state.original = await originalForPlayback(bytes);
      useSpeech(samples, {kind: 'audio', bytes: bytes.byteLength, rate: fileSampleRate(bytes), channels,
                          seconds: samples.length / nb57.SAMPLE_RATE});
    }
  } catch (e) {
    setStatus(`Could not open ${file.name}: ${e.message ?? e}`, 'error');
  }
}

// Speech at 8 kHz (Int16Array or Float32Array) -> .n57, then decoded.
function useSpeech(samples, source) {
  setStatus('Encoding...', 'working');
  const bits = nb57.encode(samples, nb57.SAMPLE_RATE);
  useCoded(bits, source);
}

function useCoded(bits, source) {
  state.source = source;
  state.bits = bits;
  if (source.kind === 'n57') state.original = null;
  try {
    state.rows = nb57.frames(bits);
  } catch {
    state.rows = [];
  }
  const link = $('download');
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([bits], {type: 'application/octet-stream'}));
  link.download = `${baseName(state.name)}.n57`;
  link.setAttribute('aria-disabled', source.kind === 'n57' ? 'true' : 'false');
  $('listen').hidden = false;
  $('plot').hidden = false;
  $('play-original').disabled = state.original === null;
  $('play-both').disabled = state.original === null;
  drawFrames($('frames'), state.rows);
  decodeAt(state.warp);
}

function decodeAt(warp) {
  state.warp = warp;
  state.decoded = nb57.decode(state.bits, {warp});
  const wav = $('download-wav');
  if (wav.href) URL.revokeObjectURL(wav.href);
  wav.href = URL.createObjectURL(new Blob([wavBytes(state.decoded)], {type: 'audio/wav'}));
  wav.download = `${baseName(state.name)}-decoded${warp === 1 ? '' : `-${warp}x`}.wav`;
  showSizes();
  document.body.dataset.warp = String(warp);
  setStatus(`Decoded ${state.name} at ${warp.toFixed(2)}x: ${state.decoded.length} samples`, 'decoded');
}

// ---- sizes ---------------------------------------------------------------

function bytesText(n) {
  if (n >= 1e6) return `${(n / 1e6).toFixed(2)} MB (${n.toLocaleString('en')} bytes)`;
  if (n >= 1e4) return `${(n / 1e3).toFixed(1)} kB (${n.toLocaleString('en')} bytes)`;
  return `${n.toLocaleString('en')} bytes`;
}

function showSizes() {
  const s = state.source;
  const frames = state.rows.length;  // a .nb57 file's header is not a frame
  const seconds = (frames * nb57.FRAME_SAMPLES) / nb57.SAMPLE_RATE;
  const pcmBytes = frames * nb57.FRAME_SAMPLES * 2;
  const fileRate = (nb57.FRAME_BYTES * 8 * nb57.SAMPLE_RATE) / nb57.FRAME_SAMPLES;
  const rows = [];
  if (s.kind !== 'n57') {
    const what = s.kind === 'microphone' ? 'Recorded' : 'Original file';
    const detail = [s.rate ? `${s.rate} Hz` : null, s.channels ? `${s.channels} ch` : null,
                    `${s.seconds.toFixed(2)} s`].filter(Boolean).join(', ');
    rows.push([what, s.bytes ? `${bytesText(s.bytes)}, ${detail}` : detail]);
    rows.push(['As 8 kHz 16-bit PCM', `${bytesText(pcmBytes)}, 128 kbit/s`]);
  }
  rows.push(['Coded (.n57)', `${bytesText(state.bits.length)}: ${frames} frames of 54 bits in 7 bytes, ` +
             `${seconds.toFixed(2)} s`]);
  rows.push(['Bit rate', `${nb57.BIT_RATE} bit/s coded (${fileRate.toFixed(1)} bit/s as stored), ` +
             `${(128000 / fileRate).toFixed(1)} times smaller than 8 kHz PCM`]);
  rows.push([`Decoded at ${state.warp}x`, `${state.decoded.length.toLocaleString('en')} samples, ` +
             `${(state.decoded.length / nb57.SAMPLE_RATE).toFixed(2)} s`]);
  const body = $('sizes').tBodies[0];
  body.replaceChildren(...rows.map(([k, v]) => {
    const tr = document.createElement('tr');
    const th = document.createElement('th');
    const td = document.createElement('td');
    th.textContent = k;
    td.textContent = v;
    tr.append(th, td);
    return tr;
  }));
}

// ---- playback ------------------------------------------------------------

function stop() {
  for (const node of playing) {
    try {
      node.stop();
    } catch {
      // already ended
    }
  }
  playing = [];
}

function play(buffers) {
  stop();
  const ctx = audioContext();
  let at = ctx.currentTime + 0.05;
  for (const buffer of buffers) {
    if (buffer === null) continue;
    const node = ctx.createBufferSource();
    node.buffer = buffer;
    node.connect(ctx.destination);
    node.start(at);
    at += buffer.duration + 0.4;
    playing.push(node);
  }
}

const codedBuffer = () => int16Buffer(state.decoded);

$('play-both').addEventListener('click', () => play([state.original, codedBuffer()]));
$('play-original').addEventListener('click', () => play([state.original]));
$('play-coded').addEventListener('click', () => play([codedBuffer()]));
$('stop').addEventListener('click', stop);

function warpOfSlider() {
  return WARPS[Number(warpInput.value)] ?? 1;
}

warpInput.addEventListener('input', () => {
  $('warp-value').textContent = `${warpOfSlider().toFixed(2)}x`;
});
warpInput.addEventListener('change', () => {
  if (state.bits === null) return;
  decodeAt(warpOfSlider());
  if (audio !== null) play([codedBuffer()]);
});

// ---- files and the microphone --------------------------------------------

$('file').addEventListener('change', (e) => {
  const file = e.target.files[0];
  if (file) openFile(file);
});

const drop = $('drop');
for (const type of ['dragenter', 'dragover']) {
  document.addEventListener(type, (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
}
document.addEventListener('dragleave', () => drop.classList.remove('over'));
document.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  const file = e.dataTransfer.files[0];
  if (file) openFile(file);
});

async function startRecording() {
  const ctx = audioContext();
  const stream = await navigator.mediaDevices.getUserMedia({audio: {channelCount: 1, echoCancellation: false,
                                                                    noiseSuppression: false, autoGainControl: false}});
  await ctx.audioWorklet.addModule('recorder-worklet.js');
  const input = ctx.createMediaStreamSource(stream);
  const node = new AudioWorkletNode(ctx, 'nb57-recorder');
  const chunks = [];
  node.port.onmessage = (e) => chunks.push(e.data);
  input.connect(node);
  recorder = {stream, input, node, chunks, rate: ctx.sampleRate};
  $('record').textContent = 'Stop recording';
  $('record').classList.add('recording');
  setStatus('Recording... speak, then press Stop recording.', 'recording');
}

function stopRecording() {
  const r = recorder;
  recorder = null;
  r.input.disconnect();
  r.node.port.onmessage = null;
  for (const track of r.stream.getTracks()) track.stop();
  $('record').textContent = 'Record from the microphone';
  $('record').classList.remove('recording');
  const length = r.chunks.reduce((n, c) => n + c.length, 0);
  const samples = new Float32Array(length);
  let at = 0;
  for (const c of r.chunks) {
    samples.set(c, at);
    at += c.length;
  }
  state.name = 'recording';
  state.original = audioContext().createBuffer(1, Math.max(length, 1), r.rate);
  state.original.getChannelData(0).set(samples);
  const resampler = new nb57.Resampler(r.rate, nb57.SAMPLE_RATE);
  const parts = [resampler.push(samples), resampler.end()];
  const at8k = new Float32Array(parts[0].length + parts[1].length);
  at8k.set(parts[0]);
  at8k.set(parts[1], parts[0].length);
  useSpeech(at8k, {kind: 'microphone', rate: r.rate, channels: 1, seconds: length / r.rate});
}

$('record').addEventListener('click', async () => {
  try {
    if (recorder === null) await startRecording();
    else stopRecording();
  } catch (e) {
    recorder = null;
    setStatus(`The microphone is not available: ${e.message ?? e}`, 'error');
  }
});

setStatus(`Ready: codec ${nb57.version}, running in WebAssembly. Nothing leaves this page.`, 'ready');
