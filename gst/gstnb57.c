/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The nb57 GStreamer plug-in: the encoder and decoder elements.
 * Build-tree use: GST_PLUGIN_PATH=build/release/gst gst-inspect-1.0 nb57
 */
#include <gst/gst.h>

#include "gstnb57dec.h"
#include "gstnb57enc.h"

#ifndef PACKAGE
#define PACKAGE "nb57"
#endif

static gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "nb57enc", GST_RANK_PRIMARY, GST_TYPE_NB57_ENC) &&
         gst_element_register(plugin, "nb57dec", GST_RANK_PRIMARY, GST_TYPE_NB57_DEC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, nb57, "nb57 2400 bit/s speech codec", plugin_init,
                  NB57_GST_VERSION, "Apache 2.0", "nb57", "nb57 project")
