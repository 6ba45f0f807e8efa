// SPDX-License-Identifier: Apache-2.0
// The parts of the handle layer that the encoder's and the decoder's
// operations share: handle creation, the handle check, the FrameIO checks.
#pragma once

#include <cstdint>

#include "nb57/codec.h"

namespace nb57 {

// Steps common to both creations: null address -> CODEC_ERR_NULL; the
// zero-filled handle (failure: *out null, CODEC_ERR_NO_MEMORY); identity
// fields and role; the probe registry. When only the registry fails, the
// handle stays in *out and CODEC_ERR_NO_MEMORY is returned: the caller runs
// its own destroy on it.
CodecStatus handle_begin(CodecHandle** out, std::uint8_t role);

// CODEC_ERR_BAD_HANDLE for a null or dead handle, then `wrong_role` when the
// role differs; CODEC_OK otherwise.
CodecStatus handle_check(const CodecHandle* handle, std::uint8_t role, CodecStatus wrong_role);

// The FrameIO checks in their fixed order (6170, 6130, 6125, 6145, 6150,
// 6135, 6140); CODEC_OK when all pass.
CodecStatus frame_io_check(const FrameIO* io);

// First steps of a destroy: magic = 0, then the registry goes with
// everything announced in it (before any state is released).
void handle_retire(CodecHandle* handle);
// Last step of a destroy: frees the handle and clears *slot.
void handle_free(CodecHandle** slot);

}  // namespace nb57
