// SPDX-License-Identifier: Apache-2.0
// The page's picture of what the codec sent, frame by frame (rows of
// nb57.frames()): the spectral envelope that the LSFs and the residual
// energy describe, the pitch track of the voiced frames, and the voicing
// probability.

const RATE = 8000;
const BINS = 128;            // envelope points from 0 to 4000 Hz
const LEVEL_RANGE = 60;      // dB from the loudest envelope point (full brightness) to black
const PITCH_MIN = 50;        // Hz, pitch panel bottom (log scale)
const PITCH_MAX = 500;

// Power response 1 / |A(e^jw)|^2 of the prediction filter whose line spectral
// frequencies (Hz, ascending, an even count) are `lsf`, at BINS frequencies.
export function envelope(lsf) {
  const p = lsf.length;
  // A(z) = (P(z) + Q(z)) / 2 with P = (1 + 1/z) prod over odd-numbered
  // frequencies and Q = (1 - 1/z) prod over even-numbered ones of
  // (1 - 2 cos w / z + 1/z^2).
  let P = [1, 1];
  let Q = [1, -1];
  for (let i = 0; i < p; ++i) {
    const c = -2 * Math.cos((2 * Math.PI * lsf[i]) / RATE);
    if (i % 2 === 0) P = multiply(P, [1, c, 1]);
    else Q = multiply(Q, [1, c, 1]);
  }
  const a = new Float64Array(p + 1);
  for (let k = 0; k <= p; ++k) a[k] = 0.5 * (P[k] + Q[k]);
  const out = new Float64Array(BINS);
  for (let b = 0; b < BINS; ++b) {
    const w = (Math.PI * (b + 0.5)) / BINS;
    let re = 0;
    let im = 0;
    for (let k = 0; k <= p; ++k) {
      re += a[k] * Math.cos(w * k);
      im -= a[k] * Math.sin(w * k);
    }
    out[b] = 1 / Math.max(re * re + im * im, 1e-12);
  }
  return out;
}

function multiply(x, y) {
  const out = new Array(x.length + y.length - 1).fill(0);
  for (let i = 0; i < x.length; ++i) for (let j = 0; j < y.length; ++j) out[i + j] += x[i] * y[j];
  return out;
}

// A dark-to-bright colour ramp, t in 0..1.
function colour(t) {
  const u = Math.min(1, Math.max(0, t));
  const r = Math.round(255 * Math.min(1, 1.6 * u));
  const g = Math.round(255 * Math.max(0, Math.min(1, 1.6 * u - 0.45)));
  const b = Math.round(255 * Math.max(0, Math.min(1, 0.55 - 1.2 * Math.abs(u - 0.3)) + Math.max(0, 2.2 * u - 1.4)));
  return [r, g, Math.min(255, b)];
}

export function drawFrames(canvas, rows) {
  const ctx = canvas.getContext('2d');
  const W = canvas.width;
  const H = canvas.height;
  ctx.fillStyle = '#10141a';
  ctx.fillRect(0, 0, W, H);
  if (rows.length === 0) return;

  const left = 54;
  const right = 12;
  const plotW = W - left - right;
  const specTop = 10;
  const specH = Math.round(H * 0.56);
  const pitchTop = specTop + specH + 12;
  const pitchH = Math.round(H * 0.22);
  const voiceTop = pitchTop + pitchH + 10;
  const voiceH = H - voiceTop - 26;
  const seconds = (rows.length * 180) / RATE;
  const xOf = (frame) => left + (frame / rows.length) * plotW;

  // Envelope: one column per frame, level in dBFS of the envelope power
  // resEnergy / |A|^2 against a full-scale sample.
  const image = ctx.createImageData(plotW, specH);
  const columns = rows.map((r) => {
    const env = envelope(r.lsf);
    return Array.from(env, (g) => 10 * Math.log10(Math.max((r.resEnergy * g) / (32768 * 32768), 1e-14)));
  });
  const top = Math.max(...columns.map((c) => Math.max(...c)));
  for (let x = 0; x < plotW; ++x) {
    const col = columns[Math.min(rows.length - 1, Math.floor((x / plotW) * rows.length))];
    for (let y = 0; y < specH; ++y) {
      const bin = Math.min(BINS - 1, Math.floor(((specH - 1 - y) / specH) * BINS));
      const [r, g, b] = colour((col[bin] - (top - LEVEL_RANGE)) / LEVEL_RANGE);
      const at = 4 * (y * plotW + x);
      image.data[at] = r;
      image.data[at + 1] = g;
      image.data[at + 2] = b;
      image.data[at + 3] = 255;
    }
  }
  ctx.putImageData(image, left, specTop);

  // Pitch of the voiced frames, log frequency.
  ctx.strokeStyle = '#2a313b';
  ctx.strokeRect(left + 0.5, pitchTop + 0.5, plotW - 1, pitchH - 1);
  const yPitch = (hz) => pitchTop + pitchH * (1 - Math.log(hz / PITCH_MIN) / Math.log(PITCH_MAX / PITCH_MIN));
  ctx.fillStyle = '#7ee787';
  for (const r of rows) {
    if (!r.voiced) continue;
    const hz = Math.min(PITCH_MAX, Math.max(PITCH_MIN, r.pitchHz));
    ctx.fillRect(xOf(r.frame), yPitch(hz) - 1.5, Math.max(2, plotW / rows.length), 3);
  }

  // Voicing probability as bars.
  ctx.fillStyle = '#58a6ff';
  for (const r of rows) {
    const h = r.pv * voiceH;
    ctx.fillRect(xOf(r.frame), voiceTop + voiceH - h, Math.max(1, plotW / rows.length), h);
  }
  ctx.strokeRect(left + 0.5, voiceTop + 0.5, plotW - 1, voiceH - 1);

  // Axes and labels.
  ctx.fillStyle = '#c9d1d9';
  ctx.font = '12px system-ui, sans-serif';
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (const hz of [0, 1000, 2000, 3000, 4000]) ctx.fillText(`${hz / 1000}k`, left - 6, specTop + specH * (1 - hz / 4000));
  for (const hz of [50, 100, 200, 500]) ctx.fillText(`${hz}`, left - 6, yPitch(hz));
  ctx.fillText('pv 1', left - 6, voiceTop + 6);
  ctx.fillText('0', left - 6, voiceTop + voiceH - 4);
  ctx.save();
  ctx.translate(12, specTop + specH / 2);
  ctx.rotate(-Math.PI / 2);
  ctx.textAlign = 'center';
  ctx.fillText('envelope, Hz', 0, 0);
  ctx.restore();
  ctx.save();
  ctx.translate(12, pitchTop + pitchH / 2);
  ctx.rotate(-Math.PI / 2);
  ctx.textAlign = 'center';
  ctx.fillText('pitch, Hz', 0, 0);
  ctx.restore();
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  const step = seconds > 20 ? 5 : seconds > 8 ? 2 : seconds > 3 ? 0.5 : 0.25;
  for (let t = 0; t <= seconds + 1e-9; t += step) {
    const x = left + (t / seconds) * plotW;
    ctx.fillText(`${+t.toFixed(2)} s`, Math.min(x, W - 24), H - 18);
  }
}
