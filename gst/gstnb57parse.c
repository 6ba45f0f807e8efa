/* SPDX-License-Identifier: Apache-2.0 */
/*
 * nb57parse: cuts an nb57 byte stream into 7-byte frames.
 *
 * Both file forms are taken and told apart by their first bytes: the headed
 * form (.nb57, application/x-nb57) starts with the magic of nb57/file.h,
 * the raw form (.n57, audio/x-nb57) with a frame. A header is read with the
 * library's own reader and not passed on: its KEY=value comments become
 * tags, its sample count the duration, and only the frames it counts are
 * passed; the last of them carries a GstAudioClippingMeta with the padding
 * (in samples at 8000 Hz) that nb57dec drops. Each frame gets its time (22.5
 * ms a frame from the first), and byte and time positions convert both
 * ways, so that seeking lands on a frame boundary.
 */
#include "gstnb57parse.h"

#include <gst/audio/audio.h>
#include <gst/tag/tag.h>
#include <string.h>

GST_DEBUG_CATEGORY_STATIC(gst_nb57_parse_debug);
#define GST_CAT_DEFAULT gst_nb57_parse_debug

#define NB57_CAPS_FRAMED "audio/x-nb57, rate = (int) 8000, channels = (int) 1, framed = (boolean) true"

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("application/x-nb57; audio/x-nb57"));

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(NB57_CAPS_FRAMED));

G_DEFINE_TYPE(GstNb57Parse, gst_nb57_parse, GST_TYPE_BASE_PARSE)

static GstClockTime frame_time(guint64 frames) {
  return gst_util_uint64_scale_int(frames * NB57_FRAME_SAMPLES, GST_SECOND, NB57_SAMPLE_RATE);
}

static void reset(GstNb57Parse* self) {
  self->form = NB57_FORM_UNKNOWN;
  self->dataOffset = 0;
  self->sampleCount = CODEC_FILE_UNKNOWN_SAMPLES;
  self->frameLimit = G_MAXUINT64;
  self->capsSent = FALSE;
  self->durationSet = FALSE;
}

static gboolean gst_nb57_parse_start(GstBaseParse* parse) {
  GstNb57Parse* self = GST_NB57_PARSE(parse);
  reset(self);
  gst_base_parse_set_min_frame_size(parse, NB57_FRAME_BYTES);
  gst_base_parse_set_has_timing_info(parse, FALSE);
  gst_base_parse_set_syncable(parse, TRUE);
  gst_base_parse_set_average_bitrate(parse, 2400);
  return TRUE;
}

static gboolean gst_nb57_parse_stop(GstBaseParse* parse) {
  reset(GST_NB57_PARSE(parse));
  return TRUE;
}

/* The comments as tags (Vorbis comment names: TITLE, ARTIST, ...), with the codec. */
static void post_tags(GstNb57Parse* self, const guint8* header, gsize size, const CodecFileHeader* h) {
  GstTagList* tags = gst_tag_list_new(GST_TAG_AUDIO_CODEC, "nb57 2400 bit/s speech", GST_TAG_BITRATE, 2400, NULL);
  for (guint32 i = 0; i < h->commentCount; ++i) {
    const guint8* text = NULL;
    guint32 length = 0;
    if (codec_file_comment(header, size, i, &text, &length) != CODEC_OK) continue;
    if (codec_file_check_comment(text, length) != CODEC_OK) {
      GST_WARNING_OBJECT(self, "comment %u is not KEY=value in UTF-8; left out", i);
      continue;
    }
    gchar* comment = g_strndup((const gchar*)text, length);
    gchar* eq = strchr(comment, '=');
    *eq = '\0';
    gst_vorbis_tag_add(tags, comment, eq + 1);
    g_free(comment);
  }
  gst_base_parse_merge_tags(GST_BASE_PARSE(self), tags, GST_TAG_MERGE_REPLACE);
  gst_tag_list_unref(tags);
}

/* Reads the header at the start of `data`. Returns GST_FLOW_OK with *skip set
 * to its length once it is all there, GST_FLOW_OK with *skip 0 after asking
 * for more, or an error. */
static GstFlowReturn read_header(GstNb57Parse* self, const guint8* data, gsize size, gboolean draining, gint* skip) {
  GstBaseParse* parse = GST_BASE_PARSE(self);
  CodecFileHeader h;
  size_t needed = 0;
  const CodecStatus status = codec_file_read_header(data, size, &h, &needed);
  if (status == CODEC_ERR_FILE_SHORT && !draining) {
    gst_base_parse_set_min_frame_size(parse, (guint)needed);
    *skip = 0;
    return GST_FLOW_OK;
  }
  if (status != CODEC_OK) {
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("Damaged nb57 file header"),
                      ("%s (%u)", status == CODEC_ERR_FILE_SHORT ? "the stream ends inside the header"
                                                                 : codec_status_text(status),
                       (unsigned)status));
    return GST_FLOW_ERROR;
  }
  self->form = NB57_FORM_HEADED;
  self->dataOffset = h.headerBytes;
  self->sampleCount = h.sampleCount;
  self->frameLimit = codec_file_frame_count(h.sampleCount);
  post_tags(self, data, size, &h);
  if (h.sampleCount != CODEC_FILE_UNKNOWN_SAMPLES) {
    gst_base_parse_set_duration(parse, GST_FORMAT_TIME,
                                gst_util_uint64_scale_int(h.sampleCount, GST_SECOND, NB57_SAMPLE_RATE), 0);
    self->durationSet = TRUE;
  }
  gst_base_parse_set_min_frame_size(parse, NB57_FRAME_BYTES);
  *skip = (gint)h.headerBytes;
  return GST_FLOW_OK;
}

/* Without a count the duration follows from the stream's length in bytes. */
static void estimate_duration(GstNb57Parse* self) {
  if (self->durationSet) return;
  self->durationSet = TRUE;
  gint64 bytes = 0;
  if (!gst_pad_peer_query_duration(GST_BASE_PARSE_SINK_PAD(self), GST_FORMAT_BYTES, &bytes) || bytes <= 0) return;
  if ((guint64)bytes < self->dataOffset) return;
  const guint64 frames = ((guint64)bytes - self->dataOffset) / NB57_FRAME_BYTES;
  gst_base_parse_set_duration(GST_BASE_PARSE(self), GST_FORMAT_TIME, frame_time(frames), 0);
}

static GstFlowReturn gst_nb57_parse_handle_frame(GstBaseParse* parse, GstBaseParseFrame* frame, gint* skipsize) {
  GstNb57Parse* self = GST_NB57_PARSE(parse);
  const gboolean draining = GST_BASE_PARSE_DRAINING(parse);
  GstMapInfo map;
  if (!gst_buffer_map(frame->buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  GstFlowReturn ret = GST_FLOW_OK;
  *skipsize = 0;

  if (self->form == NB57_FORM_UNKNOWN && frame->offset == 0) {
    /* The magic's first 7 bytes cannot be a frame the encoder writes. */
    if (map.size >= NB57_FRAME_BYTES && memcmp(map.data, CODEC_FILE_MAGIC, NB57_FRAME_BYTES) == 0) {
      ret = read_header(self, map.data, map.size, draining, skipsize);
      gst_buffer_unmap(frame->buffer, &map);
      return ret;
    }
    self->form = NB57_FORM_RAW;
  } else if (self->form == NB57_FORM_UNKNOWN) {
    self->form = NB57_FORM_RAW; /* started mid-stream: frames from here */
  }

  if (!self->capsSent) {
    GstCaps* caps = gst_caps_from_string(NB57_CAPS_FRAMED);
    gst_pad_set_caps(GST_BASE_PARSE_SRC_PAD(parse), caps);
    gst_caps_unref(caps);
    self->capsSent = TRUE;
    if (self->form == NB57_FORM_RAW) {
      GstTagList* tags =
          gst_tag_list_new(GST_TAG_AUDIO_CODEC, "nb57 2400 bit/s speech", GST_TAG_BITRATE, 2400, NULL);
      gst_base_parse_merge_tags(parse, tags, GST_TAG_MERGE_REPLACE);
      gst_tag_list_unref(tags);
    }
  }
  estimate_duration(self);

  const guint64 at = frame->offset >= self->dataOffset ? frame->offset - self->dataOffset : 0;
  const guint64 misaligned = at % NB57_FRAME_BYTES;
  const guint64 index = at / NB57_FRAME_BYTES;
  if (frame->offset < self->dataOffset) {
    *skipsize = (gint)MIN(self->dataOffset - frame->offset, (guint64)G_MAXINT);
  } else if (misaligned != 0) {
    *skipsize = (gint)(NB57_FRAME_BYTES - misaligned);
  } else if (index >= self->frameLimit || map.size < NB57_FRAME_BYTES) {
    /* Past the frames a header counts, or a piece short of a frame at the end. */
    *skipsize = (gint)map.size;
  } else {
    GstBuffer* out = gst_buffer_copy_region(frame->buffer, GST_BUFFER_COPY_ALL, 0, NB57_FRAME_BYTES);
    GST_BUFFER_PTS(out) = frame_time(index);
    GST_BUFFER_DTS(out) = GST_BUFFER_PTS(out);
    GST_BUFFER_DURATION(out) = frame_time(index + 1) - frame_time(index);
    GST_BUFFER_OFFSET(out) = index * NB57_FRAME_SAMPLES;
    GST_BUFFER_OFFSET_END(out) = (index + 1) * NB57_FRAME_SAMPLES;
    if (self->frameLimit != G_MAXUINT64 && index + 1 == self->frameLimit) {
      const guint64 padding = self->frameLimit * NB57_FRAME_SAMPLES - self->sampleCount;
      if (padding > 0) gst_buffer_add_audio_clipping_meta(out, GST_FORMAT_DEFAULT, 0, padding);
    }
    frame->out_buffer = out;
    gst_buffer_unmap(frame->buffer, &map);
    return gst_base_parse_finish_frame(parse, frame, NB57_FRAME_BYTES);
  }
  gst_buffer_unmap(frame->buffer, &map);
  return ret;
}

/* Bytes and time: whole frames from the first frame's offset. */
static gboolean gst_nb57_parse_convert(GstBaseParse* parse, GstFormat src_format, gint64 src_value,
                                       GstFormat dest_format, gint64* dest_value) {
  GstNb57Parse* self = GST_NB57_PARSE(parse);
  if (src_format == dest_format) {
    *dest_value = src_value;
    return TRUE;
  }
  if (src_value < 0) return FALSE;
  if (src_format == GST_FORMAT_BYTES && dest_format == GST_FORMAT_TIME) {
    const guint64 bytes = (guint64)src_value > self->dataOffset ? (guint64)src_value - self->dataOffset : 0;
    *dest_value = (gint64)frame_time(bytes / NB57_FRAME_BYTES);
    return TRUE;
  }
  if (src_format == GST_FORMAT_TIME && dest_format == GST_FORMAT_BYTES) {
    const guint64 frames = gst_util_uint64_scale((guint64)src_value, NB57_SAMPLE_RATE,
                                                 (guint64)NB57_FRAME_SAMPLES * GST_SECOND);
    *dest_value = (gint64)(self->dataOffset + frames * NB57_FRAME_BYTES);
    return TRUE;
  }
  return gst_base_parse_convert_default(parse, src_format, src_value, dest_format, dest_value);
}

static void gst_nb57_parse_class_init(GstNb57ParseClass* klass) {
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseParseClass* parse_class = GST_BASE_PARSE_CLASS(klass);
  parse_class->start = GST_DEBUG_FUNCPTR(gst_nb57_parse_start);
  parse_class->stop = GST_DEBUG_FUNCPTR(gst_nb57_parse_stop);
  parse_class->handle_frame = GST_DEBUG_FUNCPTR(gst_nb57_parse_handle_frame);
  parse_class->convert = GST_DEBUG_FUNCPTR(gst_nb57_parse_convert);
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "nb57 parser", "Codec/Parser/Audio",
                                        "Frames nb57 speech files (.n57 frames only, .nb57 with a header): caps, "
                                        "duration, seeking and tags",
                                        "nb57 developers");
  GST_DEBUG_CATEGORY_INIT(gst_nb57_parse_debug, "nb57parse", 0, "nb57 parser");
}

static void gst_nb57_parse_init(GstNb57Parse* self) {
  reset(self);
  GST_PAD_SET_ACCEPT_INTERSECT(GST_BASE_PARSE_SINK_PAD(self));
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_BASE_PARSE_SINK_PAD(self));
}

/* ---- typefinding ---------------------------------------------------------- */

static void find_headed(GstTypeFind* tf, gpointer user) {
  (void)user;
  const guint8* data = gst_type_find_peek(tf, 0, CODEC_FILE_MAGIC_BYTES);
  if (data != NULL && codec_file_has_magic(data, CODEC_FILE_MAGIC_BYTES)) {
    gst_type_find_suggest_empty_simple(tf, GST_TYPE_FIND_MAXIMUM, "application/x-nb57");
  }
}

gboolean gst_nb57_typefind_register(GstPlugin* plugin) {
  GstCaps* headed = gst_caps_new_empty_simple("application/x-nb57");
  GstCaps* raw = gst_caps_from_string("audio/x-nb57, rate = (int) 8000, channels = (int) 1");
  /* The raw form has no signature: a factory without a function is matched
   * by the file's extension once no content typefinder knew the data. */
  const gboolean ok = gst_type_find_register(plugin, "application/x-nb57", GST_RANK_PRIMARY, find_headed, "nb57",
                                             headed, NULL, NULL) &&
                      gst_type_find_register(plugin, "audio/x-nb57", GST_RANK_MARGINAL, NULL, "n57", raw, NULL,
                                             NULL);
  gst_caps_unref(headed);
  gst_caps_unref(raw);
  return ok;
}
