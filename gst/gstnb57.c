/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The nb57 GStreamer plug-in: the encoder, decoder and parser elements, the
 * typefinders of the two file forms, and the RTP payloader and depayloader.
 * Build-tree use: GST_PLUGIN_PATH=build/release/gst gst-inspect-1.0 nb57
 */
#include <gst/gst.h>

#include "gstnb57dec.h"
#include "gstnb57enc.h"
#include "gstnb57parse.h"
#include "gstrtpnb57depay.h"
#include "gstrtpnb57pay.h"

#ifndef PACKAGE
#define PACKAGE "nb57"
#endif

static gboolean plugin_init(GstPlugin* plugin) {
  /* The parser ranks above the decoder, so that decodebin puts it first. */
  return gst_element_register(plugin, "nb57enc", GST_RANK_PRIMARY, GST_TYPE_NB57_ENC) &&
         gst_element_register(plugin, "nb57dec", GST_RANK_PRIMARY, GST_TYPE_NB57_DEC) &&
         gst_element_register(plugin, "nb57parse", GST_RANK_PRIMARY + 1, GST_TYPE_NB57_PARSE) &&
         gst_element_register(plugin, "rtpnb57pay", GST_RANK_SECONDARY, GST_TYPE_RTP_NB57_PAY) &&
         gst_element_register(plugin, "rtpnb57depay", GST_RANK_SECONDARY, GST_TYPE_RTP_NB57_DEPAY) &&
         gst_nb57_typefind_register(plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, nb57, "nb57 2400 bit/s speech codec", plugin_init,
                  NB57_GST_VERSION, "Apache 2.0", "nb57", "nb57 project")
