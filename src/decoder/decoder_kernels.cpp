// SPDX-License-Identifier: Apache-2.0
#include "decoder/decoder_kernels.h"

#include "decoder/harmonic_synthesis.h"
#include "decoder/spectral_envelope.h"
#if NB57_X86_KERNELS
#include "decoder/x86/decoder_x86.h"
#endif
#if NB57_ARM_KERNELS
#include "decoder/arm/decoder_arm.h"
#endif

namespace nb57 {

void decoder_kernels_fill(DecoderKernels* kernels, SimdLevel level) {
  // The plain forms fill every entry first, so the table is complete whatever the level or build.
  dsp_kernels_fill(&kernels->dsp, level);
  kernels->waveformLines = waveform_lines_plain;
  kernels->waveformReadOut = waveform_read_out_plain;
  kernels->convertSamples = convert_samples_plain;
  kernels->phaseIndices = random_phase_indices;
  kernels->resampleQuads = resample_quads_plain;
  kernels->clampSamples = clamp_samples_plain;
#if NB57_X86_KERNELS
  // Levels are tested from narrow to wide without else: at kAvx2 both x86 blocks run, and the
  // later fill overwrites what it provides. An entry that a fill does not set keeps the earlier
  // form; the NEON envelope fill, for one, replaces just resampleQuads and clampSamples. Reversing
  // the blocks would let narrower forms win.
  if (level >= SimdLevel::kSse) {
    harmonic_synthesis_fill_sse2(kernels);
    spectral_envelope_fill_sse2(kernels);
  }
  if (level >= SimdLevel::kAvx2) {
    harmonic_synthesis_fill_avx2(kernels);
    spectral_envelope_fill_avx2(kernels);
  }
#endif
#if NB57_ARM_KERNELS
  if (level >= SimdLevel::kNeon) {
    harmonic_synthesis_fill_neon(kernels);
    spectral_envelope_fill_neon(kernels);
  }
#endif
}

void decoder_kernels_choose(DecoderKernels* kernels) { decoder_kernels_fill(kernels, simd_level()); }

}  // namespace nb57
