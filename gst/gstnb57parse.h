// SPDX-License-Identifier: Apache-2.0
/* nb57parse: frames both nb57 file forms (.n57 raw, .nb57 with a header). */
#ifndef GST_NB57_PARSE_H
#define GST_NB57_PARSE_H

#include <gst/base/gstbaseparse.h>
#include <gst/gst.h>

#include "nb57/file.h"

G_BEGIN_DECLS

#define GST_TYPE_NB57_PARSE (gst_nb57_parse_get_type())
G_DECLARE_FINAL_TYPE(GstNb57Parse, gst_nb57_parse, GST, NB57_PARSE, GstBaseParse)

/* What the start of the stream turned out to be. */
typedef enum { NB57_FORM_UNKNOWN, NB57_FORM_RAW, NB57_FORM_HEADED } GstNb57Form;

struct _GstNb57Parse {
  GstBaseParse parent;
  GstNb57Form form;
  guint64 dataOffset;  /* byte offset of the first frame */
  guint64 sampleCount; /* the header's count, or CODEC_FILE_UNKNOWN_SAMPLES */
  guint64 frameLimit;  /* frames the header admits (G_MAXUINT64 when not counted) */
  gboolean capsSent;
  gboolean durationSet;
};

/* Registers the typefinders: the headed form by its magic, the raw form by
 * its .n57 extension (it has no signature). */
gboolean gst_nb57_typefind_register(GstPlugin* plugin);

G_END_DECLS

#endif
