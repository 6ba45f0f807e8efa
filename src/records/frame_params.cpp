// SPDX-License-Identifier: Apache-2.0
#include "records/frame_params.h"

#include "base/alloc.h"

namespace nb57 {

int frame_params_create(FrameParams** out, ProbeRegistry* registry) {
  // Handed to the caller before any check, so that after a failure frame_params_destroy can reach
  // whatever was made.
  FrameParams* f = mem_alloc_array<FrameParams>(1);
  *out = f;
  if (f == nullptr) return 1;
  // A failure returns at once and frees nothing here; the arrays made so far stay attached to the
  // record.
  if ((f->amplitudes = mem_alloc_array<float>(kMaxHarmonics)) == nullptr) return 1;
  if ((f->lsf = mem_alloc_array<float>(kLpcOrder)) == nullptr) return 1;
  // One entry more than the order, because a0 is stored too: 11 for order 10.
  if ((f->lpcPoly = mem_alloc_array<float>(kLpcOrder + 1)) == nullptr) return 1;
  if ((f->lpc = mem_alloc_array<float>(kLpcOrder)) == nullptr) return 1;
  if (registry != nullptr) {
    // Announcements are best effort: a monitoring view that could not be
    // made does not stop the codec.
    probe_variable_array(registry, f->amplitudes, PROBE_FLOAT, kMaxHarmonics, "amplitudes");
    probe_variable_constant(registry, kLpcOrder, "lpc order");
    probe_variable_array(registry, f->lpc, PROBE_FLOAT, kLpcOrder, "lpc");
    probe_variable_element(registry, &f->pv, PROBE_FLOAT, "pv");
    probe_variable_element(registry, &f->pitch, PROBE_FLOAT, "pitch");
    probe_variable_element(registry, &f->resEnergy, PROBE_FLOAT, "resEnergy");
  }
  return 0;
}

int frame_params_destroy(FrameParams** slot) {
  FrameParams* f = *slot;
  // Also the path of a second call on the same slot, which the first call left null.
  if (f == nullptr) return 0;
  // The arrays go before the record, since their pointers are read from it.
  mem_release(f->amplitudes);
  mem_release(f->lsf);
  mem_release(f->lpcPoly);
  mem_release(f->lpc);
  mem_free(f);
  *slot = nullptr;
  return 0;
}

}  // namespace nb57
