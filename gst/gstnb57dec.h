// SPDX-License-Identifier: Apache-2.0
/* nb57dec: nb57 frames to 16-bit mono PCM at 8000 Hz, with time warp and comfort noise. */
#ifndef GST_NB57_DEC_H
#define GST_NB57_DEC_H

#include <gst/audio/gstaudiodecoder.h>
#include <gst/gst.h>

#include "nb57/codec.h"
#include "nb57/stream_decoder.h"

G_BEGIN_DECLS

#define GST_TYPE_NB57_DEC (gst_nb57_dec_get_type())
G_DECLARE_FINAL_TYPE(GstNb57Dec, gst_nb57_dec, GST, NB57_DEC, GstAudioDecoder)

struct _GstNb57Dec {
  GstAudioDecoder parent;
  CodecStreamDecoder* stream; /* owned, from start to stop */
  gfloat warp;            /* property "warp"; read under the object lock */
  gint concealMode;       /* property "conceal" (a CodecConcealMode); read under the object lock */
  gint comfortPending;    /* comfort-noise frames asked for, taken before the next frame */
  GstClockTime outBase;   /* output time of the first sample, or NONE before any output */
  guint64 outSamples;     /* samples pushed since the start or the last flush */
  GstClockTime nextPts;   /* where the input after the last frame should start, or NONE */
};

G_END_DECLS

#endif
