// SPDX-License-Identifier: Apache-2.0
/* nb57enc: 16-bit mono PCM at 8000 Hz to nb57 frames (7 bytes per 180 samples). */
#ifndef GST_NB57_ENC_H
#define GST_NB57_ENC_H

#include <gst/audio/gstaudioencoder.h>
#include <gst/gst.h>

#include "nb57/codec.h"

G_BEGIN_DECLS

#define GST_TYPE_NB57_ENC (gst_nb57_enc_get_type())
G_DECLARE_FINAL_TYPE(GstNb57Enc, gst_nb57_enc, GST, NB57_ENC, GstAudioEncoder)

struct _GstNb57Enc {
  GstAudioEncoder parent;
  CodecHandle* codec; /* owned, from start to stop */
  gboolean dtx;        /* silence suppression on */
  guint hangover;      /* inactive frames still sent after speech */
  guint interval;      /* one inactive frame in this many is sent as an update */
  guint inactiveRun;   /* inactive frames since the last active one */
  gboolean suppressed; /* frames were left out since the last one sent */
  guint64 framesIn;    /* frames encoded */
  guint64 framesOut;   /* frames sent */
};

G_END_DECLS

#endif
